#pragma once

#include <optional>

#include "core/model/Plan.h"
#include "core/model/Run.h"
#include "core/model/SessionTracking.h"
#include "core/model/TrackingSettings.h"

namespace marlowick::MarlowickCLI {

// What `quorin status` prints for one session; printed only, never read.
struct Status {
  TrackingSettings settings{};
  std::optional<SessionTracking> session{};  // left out when absent, never null

  template <class Fields>
  void fields(Fields& f) {
    f("settings", settings);
    f("session", session);
  }
};

// What `quorin on` and `quorin start` print.
struct Started {
  Plan plan{};
  Run run{};

  template <class Fields>
  void fields(Fields& f) {
    f("plan", plan);
    f("run", run);
  }
};

}  // namespace marlowick::MarlowickCLI
