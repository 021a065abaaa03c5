#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/StoreSnapshot.h"
#include "core/views/ViewsTesting.h"
#include "platform/Crypto.h"
#include "support/FolderWalk.h"
#include "wire/WireTesting.h"

namespace marlowick::companiontest {

using wire::testing::at;

// A plan ID's wire plan, for events and published-plan maps.
inline wire::CompanionWirePlan wirePlan(const std::string& planID) { return wire::testing::localPlan(planID); }

inline wire::CompanionWireEvent upsertOf(const std::string& planID, std::int64_t sequence) {
  return wire::testing::upsert(sequence, wirePlan(planID));
}

inline std::vector<std::int64_t> sequencesOf(const std::vector<wire::CompanionWireEvent>& events) {
  std::vector<std::int64_t> sequences;
  for (const auto& event : events) sequences.push_back(event.sequence());
  return sequences;
}

inline std::vector<std::string> eventIDsOf(const std::vector<wire::CompanionWireEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.eventID());
  return ids;
}

// A local plan whose one todo is in progress.
inline Plan workPlan(std::string id, std::string title = "Ship it") {
  return viewtest::localPlan(std::move(id), {viewtest::todo("t1", TodoStatus::inProgress)}, std::move(title));
}

// A fresh run working on the plan's first todo, so that the active view shows the plan.
inline Run workerOf(const Plan& plan) {
  Run r = viewtest::run("run-" + plan.id, plan.id, RunStatus::active, viewtest::ago(10));
  r.currentTodoID = plan.todos.front().id;
  return r;
}

// The `shown` plans each with a worker, then the `quiet` ones, in store order.
inline StoreSnapshot storeOf(std::vector<Plan> shown, std::vector<Plan> quiet = {}) {
  StoreSnapshot snapshot;
  for (Plan& plan : shown) {
    snapshot.runs.push_back(workerOf(plan));
    snapshot.plans.push_back(std::move(plan));
  }
  for (Plan& plan : quiet) snapshot.plans.push_back(std::move(plan));
  return snapshot;
}

// What loading a companion file says: "loaded", or the decoding error.
template <class Store>
std::string loadRefusal(const Store& store) {
  try {
    store.load();
    return "loaded";
  } catch (const json::DecodeError& error) {
    return error.what();
  }
}

// A fresh temporary folder, removed afterwards; nothing is created in it.
class TemporaryFolder : public ::testing::Test {
 protected:
  TemporaryFolder() : root_(std::filesystem::temp_directory_path() / ("marlowick-companion-" + crypto::newUUID())) {}
  ~TemporaryFolder() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path storePath() const { return root_ / "store" / "store-v3.json"; }

  // Replaces a file's bytes in place, creating its folder; a test's stand-in
  // for damage done to the file from outside.
  static void overwrite(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Every entry of the file's folder, to catch stray temporaries.
  static std::vector<std::string> folderEntries(const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : testsupport::entriesOf(file.parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace marlowick::companiontest
