#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/Plan.h"
#include "core/model/ProgressEvent.h"
#include "core/model/Run.h"
#include "platform/Timestamp.h"

namespace marlowick {

// What a plan deletion removed, and where it archived it.
struct DeletedPlanSummary {
  std::string planID{};
  std::string title{};
  std::vector<std::string> runIDs{};  // each once, ascending
  std::int64_t events = 0;
  std::int64_t outbox = 0;
  std::string archivePath{};

  bool operator==(const DeletedPlanSummary&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("title", title);
    f("runIDs", runIDs);
    f("events", events);
    f("outbox", outbox);
    f("archivePath", archivePath);
  }
};

// The content of one file in "deleted-plans/": everything a deletion removed
// that a person may want to inspect later.
struct DeletedPlanArchive {
  Timestamp deletedAt{};
  Plan plan{};  // the first plan with the ID
  std::vector<Run> runs{};
  std::vector<ProgressEvent> events{};
  std::vector<ProgressEvent> outbox{};
  // Further plans that shared the ID, in store order. Deletion removes them
  // too, so they are archived as well; the key is written only when there are
  // some, which keeps the usual one-plan archive in its plain form.
  std::vector<Plan> duplicatePlans{};

  template <class Fields>
  void fields(Fields& f) {
    f("deletedAt", deletedAt);
    f("plan", plan);
    f("runs", runs);
    f("events", events);
    f("outbox", outbox);
    f.omitEmpty("duplicatePlans", duplicatePlans);
  }
};

}  // namespace marlowick
