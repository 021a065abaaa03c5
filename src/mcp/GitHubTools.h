/*
 * Declares the MCP tools for connecting and disconnecting GitHub, previewing and publishing a
 * sync, creating a connected issue, and deleting a plan. Each tool has a `name` and a
 * `description` for listing and a `run` that acts on a QuorinStore and returns JSON. The four
 * tools that declare their own `fields` list their arguments there. ConnectGitHub and
 * CreateConnectedIssue derive from store request types, and ConnectGitHub passes itself to the
 * store as its request.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/store/StoreRequests.h"
#include "mcp/ToolArguments.h"
#include "mcp/ToolHandler.h"

// The tools that reach GitHub, and plan deletion. `publish` carries the
// person's approval of a publication: without true, nothing is sent.
namespace marlowick::MarlowickMCP {

// The tool object is itself the attach request; `run` hands `*this` straight to the store.
struct ConnectGitHub : AttachGitHubRequest {
  static constexpr std::string_view name = "connect_github";
  static constexpr std::string_view description =
      "Explicitly connect an issue to a local plan, preserving the local checklist";

  boost::json::value run(QuorinStore& store) const;
};

struct DisconnectGitHub {
  static constexpr std::string_view name = "disconnect_github";
  static constexpr std::string_view description = "Disconnect GitHub while preserving local work";

  std::string planID;
  std::int64_t expectedPlanRevision = 0;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("expectedPlanRevision", expectedPlanRevision);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct PreviewGitHubSync {
  static constexpr std::string_view name = "preview_github_sync";
  static constexpr std::string_view description = "Read the exact snapshot to review before optional publication";

  std::string planID;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct PublishGitHubSnapshot {
  static constexpr std::string_view name = "publish_github_snapshot";
  static constexpr std::string_view description =
      "Publish the explicitly approved preview as a new GitHub comment; never overwrite issue text";

  std::string planID;
  // The revision returned by preview_github_sync, passed on with the plan ID to publication.
  std::int64_t expectedPlanRevision = 0;
  // Defaults to false, so a call that omits it is refused by `run`.
  bool publish = false;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("expectedPlanRevision", expectedPlanRevision);
    f("publish", publish);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct CreateConnectedIssue : IssueCreationRequest {
  static constexpr std::string_view name = "create_connected_issue";
  static constexpr std::string_view description =
      "Create and attach a GitHub issue only after explicit publication approval";

  bool publish = false;

  template <class Fields>
  void fields(Fields& f) {
    // The base's fields come first, so the tool accepts every issue-creation argument plus the
    // approval flag.
    IssueCreationRequest::fields(f);
    f("publish", publish);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct DeletePlan {
  static constexpr std::string_view name = "delete_plan";
  // The description asks the client to delete only on the user's request; `run` itself enforces
  // only that the title matches.
  static constexpr std::string_view description =
      "Permanently remove a plan and its runs and history from Marlowick (a copy is archived locally; a GitHub "
      "issue is never touched). Only when the user explicitly asks to delete that plan. confirmTitle must equal "
      "the plan's exact title";

  std::string planID;
  Deferred<std::string> confirmTitle;  // an unknown plan is reported before a missing title
  // Passed unchanged to PlanDeletion::deletePlan.
  bool force = false;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("confirmTitle", confirmTitle);
    f("force", force, false);
  }
  boost::json::value run(QuorinStore& store) const;
};

}  // namespace marlowick::MarlowickMCP
