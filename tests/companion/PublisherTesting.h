// A publisher on a real store in a temporary folder, talking to the fake relay,
// with a clock, IDs and jitter the test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "companion/CompanionProjection.h"
#include "companion/CompanionPublisher.h"
#include "companion/CompanionURLSessionRelayClient.h"
#include "core/store/StoreFiles.h"
#include "fakes/FakeRelay.h"
#include "support/StoreFixture.h"
#include "wire/CompanionWire.h"

namespace marlowick::companiontest {

using fakes::FakeRelay;
using fakes::ScriptedAnswer;

// What a call throws: its message, or "no error".
template <class Call>
std::string failure(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class PublisherTest : public StoreFixture {
 protected:
  PublisherTest()
      : session_(HttpSession::Options{.timeout = std::chrono::milliseconds(1500), .maxResponseBytes = 1 << 20}),
        credentials_(std::make_shared<CompanionInMemoryCredentialStore>()),
        settingsStore_(std::make_shared<CompanionSettingsStore>(StoreFiles(storePath()).companionSettings())),
        outboxStore_(std::make_shared<CompanionOutboxStore>(StoreFiles(storePath()).companionOutbox())) {
    std::filesystem::create_directories(storeFolder());
  }

  // A new publisher object on the same files, as a new command would make.
  CompanionPublisher& publisher() { return *sharedPublisher(); }
  // The same publisher, for owners that keep it alive themselves.
  const std::shared_ptr<CompanionPublisher>& sharedPublisher() {
    if (!publisher_) renewPublisher();
    return publisher_;
  }
  void renewPublisher() {
    CompanionPublisher::Functions functions;
    functions.now = [this] { return now(); };
    functions.jitter = [this](double x) { return jitter_ ? jitter_(x) : x; };
    functions.makeEventID = [this](std::int64_t) { return "ev_" + std::to_string(++ids_); };
    functions.makeBatchID = [this] { return "b_" + std::to_string(++ids_); };
    functions.makeResyncID = [this] { return "rs_" + std::to_string(++ids_); };
    functions.logError = [this](std::string_view message) {
      std::lock_guard guard(logMutex_);
      log_.emplace_back(message);
    };
    const HttpSession* session = &session_;
    publisher_ = std::make_shared<CompanionPublisher>(
        store(), settingsStore_, outboxStore_, credentials_,
        [session](const std::string& url) { return std::make_shared<CompanionURLSessionRelayClient>(url, *session); },
        std::move(functions));
  }

  Timestamp now() const { return timestamp::addSeconds(fixture::kT0, clockSeconds_.load()); }
  void advance(double seconds) { clockSeconds_ = clockSeconds_.load() + seconds; }

  // Enabled, paired with the fake relay's publisher, its token stored with
  // the relay's origin.
  void pair() {
    auto relayPublisher = relay_.publisher();
    settingsStore_->update([&](CompanionPublisherSettings& settings) {
      settings.enabled = true;
      settings.relayBaseURL = relay_.url();
      settings.workspaceID = relayPublisher.workspaceID;
      settings.publisherID = relayPublisher.publisherID;
    });
    credentials_->storePublisherToken(relayPublisher.token, relay_.origin());
  }

  // A plan with a fresh active run, so that active work shows it.
  void addActivePlan(const std::string& id, int todos = 1) {
    std::vector<Todo> list;
    for (int i = 1; i <= todos; ++i) list.push_back(fixture::todo("t" + std::to_string(i)));
    list.front().status = TodoStatus::inProgress;
    list.front().assignedRunID = "run-" + id;
    Plan plan = fixture::localPlan(id, list);
    plan.updatedAt = now();
    fixture::RunRecord run = fixture::run("run-" + id, id, RunStatus::active, "S-" + id, now());
    seed([&](StoreSnapshot& snapshot) {
      snapshot.plans.push_back(plan);
      snapshot.runs.push_back(run);
    });
  }
  // Changes a plan's title and keeps its run fresh.
  void touchPlan(const std::string& id, const std::string& title) {
    seed([&](StoreSnapshot& snapshot) {
      for (auto& plan : snapshot.plans) {
        if (plan.id != id) continue;
        plan.title = title;
        plan.revision += 1;
        plan.updatedAt = now();
      }
      for (auto& run : snapshot.runs) {
        if (run.planID == id) run.lastActivityAt = now();
      }
    });
  }

  // What the relay should hold: the store's active plans as projected now.
  std::map<std::string, std::string> expectedRelayPlans() {
    auto projected = CompanionProjection::project(store().read(), settingsStore_->load().sharing, now());
    std::map<std::string, std::string> plans;
    for (const auto& [id, plan] : projected.plans) plans[id] = wire::CompanionWire::encode(plan);
    return plans;
  }

  // Runs cycles, moving the clock past any back-off, until one is idle.
  void publishUntilIdle(int maxCycles = 20) {
    for (int i = 0; i < maxCycles; ++i) {
      auto report = publisher().publishOnce();
      if (report.outcome.is<CompanionPublishOutcome::Idle>()) return;
      ASSERT_FALSE(report.outcome.is<CompanionPublishOutcome::Paused>())
          << json::encode(report, json::JsonStyle::wire(false));
      advance(301);
    }
    FAIL() << "still busy after " << maxCycles << " cycles";
  }

  std::vector<std::string> logLines() {
    std::lock_guard guard(logMutex_);
    return log_;
  }

  CompanionOutboxState outbox() const { return outboxStore_->load(); }

  FakeRelay relay_;
  HttpSession session_;
  std::shared_ptr<CompanionInMemoryCredentialStore> credentials_;
  std::shared_ptr<CompanionSettingsStore> settingsStore_;
  std::shared_ptr<CompanionOutboxStore> outboxStore_;
  std::function<double(double)> jitter_;
  std::atomic<double> clockSeconds_{120};
  std::atomic<int> ids_{0};
  std::shared_ptr<CompanionPublisher> publisher_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace marlowick::companiontest
