/*
 * Tool descriptions pair a static name and description with a fields template and a const run.
 * fields names each argument to a visitor `f`, binding it to the member that run reads afterwards.
 * Tools that derive from a store request type and declare no fields here rely on that base for
 * their arguments. Each run takes the store and returns a JSON value, often by passing the store's
 * answer through render.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/SessionTracking.h"
#include "core/store/StoreRequests.h"
#include "mcp/ToolArguments.h"
#include "mcp/ToolHandler.h"

// The tools that register, read and put away plans, and the tracking and
// reporting-check tools.
namespace marlowick::MarlowickMCP {

// The version of these tools' contract that health reports.
inline constexpr std::int64_t kToolProtocolVersion = 3;

// Takes no arguments and reads nothing from the store.
struct Health {
  static constexpr std::string_view name = "health";
  static constexpr std::string_view description =
      "Read protocol and supported capabilities; this alone is not agent reporting verification";

  // An empty visitor pass: no argument is bound, so the tool reads none.
  template <class Fields>
  void fields(Fields&) {}
  boost::json::value run(QuorinStore& store) const;
};

// The request base supplies both the arguments and the value passed to the store.
struct VerifyReporting : VerifyReportingRequest {
  static constexpr std::string_view name = "verify_reporting";
  static constexpr std::string_view description =
      "After completing the app-generated test checklist, verify reporting for this exact client/session and "
      "challenge";

  boost::json::value run(QuorinStore& store) const;
};

// GitHub plans come in through this request type; ListLocalPlans below leaves them out.
struct RegisterPlan : GitHubPlanRequest {
  static constexpr std::string_view name = "register_plan";
  static constexpr std::string_view description =
      "Register or update a Marlowick-ready GitHub issue plan. Plan directly as one-to-one persistent todos; each "
      "todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check";

  boost::json::value run(QuorinStore& store) const;
};

// Passed whole to registerLocal; the retry key in the description is a field of the request base.
struct RegisterLocalPlan : LocalPlanRequest {
  static constexpr std::string_view name = "register_local_plan";
  static constexpr std::string_view description =
      "Register or retrieve a Marlowick-ready local plan without GitHub. Plan directly as one-to-one persistent "
      "todos; each todo needs a stable id, one imperative description, and a concrete pass/fail acceptance check. "
      "creationRequestKey makes retries idempotent";

  boost::json::value run(QuorinStore& store) const;
};

struct ListLocalPlans {
  static constexpr std::string_view name = "list_local_plans";
  static constexpr std::string_view description =
      "List persistent local plans for explicit resumption. Archived plans are left out unless includeArchived is "
      "true";

  // Left false when the visitor does not set it, which keeps archived plans out of the listing.
  bool includeArchived = false;

  template <class Fields>
  void fields(Fields& f) {
    // The false passed here matches the member's default.
    f("includeArchived", includeArchived, false, Listing::required);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct GetTrackingSettings {
  static constexpr std::string_view name = "get_tracking_settings";
  static constexpr std::string_view description = "Read whether new interactive sessions should offer local tracking";

  template <class Fields>
  void fields(Fields&) {}
  boost::json::value run(QuorinStore& store) const;
};

struct SetTrackingSettings {
  static constexpr std::string_view name = "set_tracking_settings";
  static constexpr std::string_view description = "Enable or disable the local-tracking question for future sessions";

  // Without an argument the member stays false, the value sent to the store.
  bool askAtSessionStart = false;

  template <class Fields>
  void fields(Fields& f) {
    f("askAtSessionStart", askAtSessionStart);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct GetSessionTracking {
  static constexpr std::string_view name = "get_session_tracking";
  static constexpr std::string_view description = "Read the tracking decision and binding for one client session";

  // Together with sessionID this names the record that sessionTracking looks up.
  std::string client;
  std::string sessionID;

  template <class Fields>
  void fields(Fields& f) {
    f("client", client);
    f("sessionID", sessionID);
  }
  boost::json::value run(QuorinStore& store) const;
};

// The record as the caller sets it; the store's clock stamps updatedAt.
struct SetSessionTracking : SessionTracking {
  static constexpr std::string_view name = "set_session_tracking";
  static constexpr std::string_view description =
      "Persist a pending, declined or accepted session decision and optional plan/run binding";

  template <class Fields>
  void fields(Fields& f) {
    // Only the fields a caller may set are read; updatedAt is stamped in run.
    callerFields(f);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct GetPlan {
  static constexpr std::string_view name = "get_plan";
  static constexpr std::string_view description = "Read a persistent plan and its current progress";

  // Compared exactly with each stored plan's id.
  std::string planID;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct ArchivePlan {
  static constexpr std::string_view name = "archive_plan";
  static constexpr std::string_view description =
      "Put a finished plan away: it keeps all its data but stops appearing in the menu bar, the badge and on "
      "paired phones. Refused while the plan has an active run. Reversible with unarchive_plan";

  // Whether the plan may be archived, for instance while a run is active, is decided by the store,
  // not here.
  std::string planID;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct UnarchivePlan {
  static constexpr std::string_view name = "unarchive_plan";
  static constexpr std::string_view description = "Bring an archived plan back exactly as it was";

  // Passed to the store unchanged, with no time attached.
  std::string planID;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
  }
  boost::json::value run(QuorinStore& store) const;
};

}  // namespace marlowick::MarlowickMCP
