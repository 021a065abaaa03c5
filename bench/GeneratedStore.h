#pragma once

// A store of the size and shape the benchmarks measure: `plans` local plans
// of `todos` todos each, `events` task-update events, and one active run on
// the first plan (todo T1 pending at revision 3).

#include <string>

#include "core/model/StoreSnapshot.h"
#include "platform/Crypto.h"

namespace marlowick::bench {

inline constexpr const char* kBenchRunID = "RUN-BENCH-0001";

inline StoreSnapshot generateStore(int plans, int todos, int events) {
  StoreSnapshot s;
  s.schemaVersion = 5;
  Timestamp at = timestamp::fromUnixSeconds(std::int64_t{1767225600});
  for (int p = 0; p < plans; ++p) {
    Plan plan = Plan::localPlan("local:" + crypto::newUUID(), "Ship the reporting pipeline, part " + std::to_string(p),
                                {}, std::nullopt, crypto::newUUID(), 12, at);
    for (int t = 0; t < todos; ++t) {
      Todo todo("T" + std::to_string(t), "Write the parser for section " + std::to_string(t) + " of the transcript",
                "Unit tests for every record kind pass under the sanitizer build");
      todo.status = t % 3 == 0 ? TodoStatus::completed : TodoStatus::pending;
      todo.revision = 3;
      todo.evidence = {"ctest: 42 passed", "see /tmp/run.log"};
      todo.evidenceRecords = {EvidenceRecord{"ctest: 42 passed", "task_update", "RUN-1", at}};
      todo.updatedAt = at;
      plan.todos.push_back(std::move(todo));
    }
    s.plans.push_back(std::move(plan));
  }
  if (plans > 0) {
    s.runs.emplace_back(std::string(kBenchRunID), s.plans[0].id, "codex", "session-1", "/work/repo", RunStatus::active,
                        at, std::nullopt, at);
  }
  for (int e = 0; e < events && plans > 0; ++e) {
    ProgressEvent event;
    event.id = crypto::newUUID();
    event.type = "todo_updated";
    event.planID = s.plans[e % plans].id;
    event.runID = crypto::newUUID();
    event.todoID = "T" + std::to_string(e % todos);
    event.message = "Completed the parser and its tests";
    event.evidence = {"ctest: 42 passed"};
    event.createdAt = at;
    event.requestSignature = crypto::sha256Hex(event.id);
    s.events.push_back(std::move(event));
  }
  return s;
}

}  // namespace marlowick::bench
