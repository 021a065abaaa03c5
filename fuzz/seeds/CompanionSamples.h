#pragma once

// Real companion values, for the seeds of the companion's targets.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Timestamp.h"
#include "support/CompanionSave.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"

namespace marlowick::fuzz::samples {

inline Timestamp at(std::int64_t unixSeconds) { return timestamp::fromUnixSeconds(unixSeconds); }

inline wire::CompanionWireAsk ask() {
  return {.kind = wire::AskKind::decide, .text = "Which one?", .options = {{"left", "right"}}, .location = "src/a.cpp"};
}

// startedAt is set for every status except pending, and completedAt and evidenceSummary only for
// completed. localPlan's t1, t2 and t3 therefore cover all three shapes.
inline wire::CompanionWireTodo todo(std::string id, std::int64_t order, wire::TodoStatus status) {
  wire::CompanionWireTodo todo{
      .todoID = std::move(id), .order = order, .revision = 1, .description = "Do it", .status = status};
  if (status != wire::TodoStatus::pending) todo.startedAt = at(1769850000);
  if (status == wire::TodoStatus::completed) {
    todo.completedAt = at(1769850100);
    todo.evidenceSummary = "Tests pass";
  }
  return todo;
}

inline wire::CompanionWireRun run(std::string id) {
  return {
      .runID = std::move(id), .agent = "claude", .status = wire::RunStatus::active, .lastActivityAt = at(1769850200)};
}

inline wire::CompanionWirePlan localPlan(std::string planID = "local:plan-1") {
  wire::CompanionWirePlan plan{
      .planID = std::move(planID),
      .revision = 3,
      .source = wire::PlanSource::local,
      .title = "Ship the wire",
      .nextTodoID = "t2",
      .updatedAt = at(1769850300),
      .todos = {todo("t1", 0, wire::TodoStatus::completed), todo("t2", 1, wire::TodoStatus::inProgress),
                todo("t3", 2, wire::TodoStatus::pending)},
      .runs = {run("r1")}};
  plan.todos[1].ask = ask();
  // r2 is turned into a parent run waiting on the user, with two children and an unblock ask. This
  // way the plan carries both a plain run and a parent run.
  wire::CompanionWireRun parent = run("r2");
  parent.status = wire::RunStatus::waitingForUser;
  parent.childCount = 2;
  parent.agents = {{"codex", "claude"}};
  parent.ask = wire::CompanionWireAsk{.kind = wire::AskKind::unblock, .text = "Approve?"};
  plan.runs.push_back(parent);
  return plan;
}

inline wire::CompanionWirePlan githubPlan() {
  wire::CompanionWirePlan plan = localPlan("github:acme/repo#7");
  plan.source = wire::PlanSource::github;
  plan.github = wire::CompanionGitHubRef{
      .repository = "acme/repo", .issueNumber = 7, .issueURL = "https://github.com/acme/repo/issues/7"};
  return plan;
}

// Event ids come from the sequence, so sequence 5 gives "ev_5". All three event builders share one
// timestamp.
inline wire::CompanionWireEvent upsert(std::int64_t sequence, wire::CompanionWirePlan plan = localPlan()) {
  return wire::CompanionPlanUpsertEvent{"ev_" + std::to_string(sequence), sequence, at(1769850400), std::move(plan)};
}

inline wire::CompanionWireEvent tombstone(std::int64_t sequence, std::string planID = "local:gone") {
  return wire::CompanionPlanTombstoneEvent{"ev_" + std::to_string(sequence), sequence, at(1769850400),
                                           std::move(planID), wire::CompanionTombstoneReason::deleted};
}

// By default the baseline lists the ids of localPlan and githubPlan.
inline wire::CompanionWireEvent baseline(std::int64_t sequence,
                                         std::vector<std::string> planIDs = {"local:plan-1", "github:acme/repo#7"}) {
  return wire::CompanionResyncBaselineEvent{"ev_" + std::to_string(sequence), sequence, at(1769850400), "rs_1",
                                            std::move(planIDs)};
}

// Sequences 4 to 7 run in order: the baseline, the local plan's upsert, the github plan's upsert,
// then a tombstone for "local:gone", which the baseline does not list.
inline wire::CompanionPublishBatch batch() {
  return wire::CompanionPublishBatch::make("ws_1", "pub_1", "b_1",
                                           {baseline(4), upsert(5), upsert(6, githubPlan()), tombstone(7)});
}

// The file that a Store (CompanionOutboxStore, CompanionSettingsStore) writes
// for `value`.
template <class Store, class Value>
std::string savedFile(const Value& value) {
  // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, and returns null on
  // failure, which becomes an exception here.
  std::string folder = (std::filesystem::temp_directory_path() / "fuzz-seeds-XXXXXX").string();
  if (!::mkdtemp(folder.data())) throw std::runtime_error("cannot make a folder for " + folder);
  Store store = Store::besideStore(std::filesystem::path(folder) / "store-v3.json");
  saveAsItsWritersDo(store, value);
  // The text is read from the store's own url before the folder is removed.
  std::string text = files::readFile(store.url());
  std::filesystem::remove_all(folder);
  return text;
}

}  // namespace marlowick::fuzz::samples
