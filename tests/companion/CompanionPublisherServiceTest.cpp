#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "PublisherTesting.h"
#include "companion/CompanionPublisherService.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"

namespace marlowick::companiontest {
namespace {

using Outcome = CompanionPublishOutcome;
using std::chrono::steady_clock;

// Outcomes compared as their JSON, so that a failure shows them.
std::string shown(const Outcome& outcome) { return json::encode(outcome, json::JsonStyle::wire()); }

class PublisherServiceTest : public PublisherTest {
 protected:
  PublisherServiceTest() {
    jitter_ = [](double x) { return x; };
  }

  std::unique_ptr<CompanionPublisherService> service(double interval = 60) {
    return std::make_unique<CompanionPublisherService>(sharedPublisher(), storePath(), interval,
                                                       [this] { return now(); });
  }

  std::size_t batches() { return relay_.requests("publisher/batches").size(); }
  std::size_t preferenceReads() {
    std::size_t reads = 0;
    for (const auto& request : relay_.requests("workspaces/" + relay_.publisher().workspaceID + "/sync-preference")) {
      if (request.method == "GET") ++reads;
    }
    return reads;
  }
  // Every cycle saves the outbox, so a new stamp of its file shows that one ran.
  CompanionStoreStamp outboxStamp() const { return CompanionStoreStamp::of(outboxStore_->url()); }

  // Waits for the loop thread; bounded so that a broken loop fails, not hangs.
  static bool eventually(const std::function<bool()>& condition) {
    auto deadline = steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST_F(PublisherServiceTest, TheIntervalIsAtLeastOneSecond) {
  const std::pair<double, double> cases[] = {
      {0, 1}, {-5, 1}, {0.5, 1}, {std::nan(""), 1}, {2.5, 2.5}, {1e300, CompanionPublisherService::maxIntervalSeconds}};
  for (auto [given, expected] : cases) EXPECT_EQ(service(given)->interval(), expected) << given;
}

TEST_F(PublisherServiceTest, ADisabledPublisherIsLeftAloneEvenWhenForced) {
  auto idle = service();
  EXPECT_EQ(idle->tick(true), std::nullopt);
  EXPECT_TRUE(relay_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(outboxStore_->url()));

  pair();
  addActivePlan("p1");
  auto first = idle->tick();
  ASSERT_TRUE(first);
  settingsStore_->update([](CompanionPublisherSettings& settings) { settings.enabled = false; });
  relay_.clearRequests();
  EXPECT_EQ(idle->tick(true), first);
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(PublisherServiceTest, TheFirstTickReconcilesAndPublishesThenOnlyChangesPublish) {
  pair();
  addActivePlan("p1");
  auto ticking = service();
  auto first = ticking->tick();
  ASSERT_TRUE(first);
  EXPECT_EQ(shown(first->outcome), shown(Outcome(Outcome::Published{1, 1})));
  EXPECT_EQ(preferenceReads(), 1u);
  EXPECT_EQ(publisher().syncInterval(), wire::CompanionSyncInterval::fifteen);  // the fake relay's
  EXPECT_EQ(ticking->latestReport(), first);

  // Unchanged store, nothing pending, eligibility ahead: no cycle at all.
  advance(60);
  CompanionStoreStamp outbox = outboxStamp();
  EXPECT_EQ(ticking->tick(), first);
  EXPECT_EQ(outboxStamp(), outbox);
  EXPECT_EQ(batches(), 1u);

  // A store write publishes the change.
  touchPlan("p1", "Renamed");
  auto changed = ticking->tick();
  ASSERT_TRUE(changed);
  EXPECT_EQ(shown(changed->outcome), shown(Outcome(Outcome::Published{1, 2})));
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
}

TEST_F(PublisherServiceTest, PendingWorkPublishesWithoutAStoreChange) {
  pair();
  addActivePlan("p1");
  auto ticking = service();
  ticking->tick();
  relay_.script("POST", "publisher/batches", ScriptedAnswer::error(503, "unavailable"));
  touchPlan("p1", "Renamed");
  auto failed = ticking->tick();
  ASSERT_TRUE(failed && failed->outcome.is<Outcome::Retrying>());
  EXPECT_EQ(failed->pendingEvents, 1);

  advance(2);  // the back-off of attempt 1, jitter aside
  auto retried = ticking->tick();
  ASSERT_TRUE(retried);
  EXPECT_EQ(shown(retried->outcome), shown(Outcome(Outcome::Published{1, 2})));
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
}

TEST_F(PublisherServiceTest, APlanThatGoesStaleIsWithdrawnWhenItsEligibilityEnds) {
  pair();
  publisher().syncPreference(wire::CompanionSyncInterval::thirty);  // no reconciliation in between
  addActivePlan("p1");
  auto ticking = service();
  auto first = ticking->tick();
  ASSERT_TRUE(first && first->nextEligibilityChangeAt);
  ASSERT_EQ(relay_.plans().size(), 1u);

  advance(timestamp::secondsBetween(now(), *first->nextEligibilityChangeAt));
  EXPECT_EQ(ticking->tick(), first);  // at the moment itself, not yet
  advance(1);
  auto withdrawn = ticking->tick();
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(shown(withdrawn->outcome), shown(Outcome(Outcome::Published{1, 2})));
  EXPECT_TRUE(relay_.plans().empty());
  EXPECT_EQ(preferenceReads(), 1u);
}

TEST_F(PublisherServiceTest, TheRelayPreferenceIsReadOncePerItsPeriod) {
  pair();
  addActivePlan("p1");
  publisher().syncPreference(wire::CompanionSyncInterval::thirty);
  auto ticking = service();
  ticking->tick();
  ASSERT_EQ(preferenceReads(), 1u);
  advance(29 * 60);
  ticking->tick();
  EXPECT_EQ(preferenceReads(), 1u);
  advance(60);
  ticking->tick();
  EXPECT_EQ(preferenceReads(), 2u);
  ticking->tick(true);
  EXPECT_EQ(preferenceReads(), 3u);
}

TEST_F(PublisherServiceTest, ARefusedPreferenceNeitherStopsPublishingNorIsAskedEveryTick) {
  pair();
  addActivePlan("p1");
  relay_.script("GET", "workspaces/ws_fake/sync-preference", ScriptedAnswer::error(500, "internal"));
  auto ticking = service();
  auto first = ticking->tick();
  ASSERT_TRUE(first);
  EXPECT_EQ(shown(first->outcome), shown(Outcome(Outcome::Published{1, 1})));
  EXPECT_EQ(publisher().syncInterval(), wire::CompanionSyncInterval::five);
  advance(299);
  ticking->tick();
  EXPECT_EQ(preferenceReads(), 1u);
  advance(1);
  ticking->tick();
  EXPECT_EQ(preferenceReads(), 2u);
  EXPECT_EQ(publisher().syncInterval(), wire::CompanionSyncInterval::fifteen);
}

TEST_F(PublisherServiceTest, AStoreThatCannotBeStampedPublishesEveryTick) {
  pair();
  addActivePlan("p1");
  CompanionPublisherService ticking(sharedPublisher(), storeFolder() / "missing.json", 60, [this] { return now(); });
  EXPECT_FALSE(CompanionStoreStamp::of(storeFolder() / "missing.json").isKnown());
  ticking.tick();
  for (int i = 0; i < 3; ++i) {
    CompanionStoreStamp before = outboxStamp();
    advance(1);
    auto report = ticking.tick();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->outcome.is<Outcome::Idle>());
    EXPECT_NE(outboxStamp(), before) << i;
  }
}

TEST_F(PublisherServiceTest, FailuresReachTheTickButNotTheLoop) {
  pair();
  std::string settings = files::readFile(settingsStore_->url());
  auto ticking = service(1);
  std::ofstream(settingsStore_->url(), std::ios::trunc) << "not json";
  EXPECT_THROW(ticking->tick(), json::DecodeError);

  // The loop's first tick has read the broken file once the file is closed
  // after a read; only then is it mended, and a later tick of the same loop
  // publishes.
  platform::FileDescriptor reads(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(reads.valid());
  ASSERT_GE(::inotify_add_watch(reads.get(), settingsStore_->url().c_str(), IN_CLOSE_NOWRITE), 0);
  ticking->start();
  pollfd read{reads.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&read, 1, 60'000), 1) << "the loop never read the settings";
  files::writeAtomically(settingsStore_->url(), settings);
  ASSERT_TRUE(eventually([&] { return ticking->latestReport().has_value(); }));
  EXPECT_TRUE(ticking->isRunning());
  ticking->stop();
}

TEST_F(PublisherServiceTest, TheLoopTicksAtOnceAndStopsPromptly) {
  pair();
  addActivePlan("p1");
  auto looping = service(60);
  looping->start();
  looping->start();  // still one loop
  ASSERT_TRUE(eventually([&] { return looping->latestReport().has_value(); }));
  EXPECT_EQ(batches(), 1u);

  auto asked = steady_clock::now();
  looping->stop();
  // Far sooner than the 60 s interval the loop was waiting out; nothing
  // nearer, which a loaded machine could pass.
  EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(30));
  EXPECT_FALSE(looping->isRunning());
  looping->stop();

  // A fresh loop's first tick runs at once, without waiting out the interval.
  touchPlan("p1", "Renamed");
  looping->start();
  ASSERT_TRUE(eventually([&] { return batches() == 2u; }));
  EXPECT_TRUE(looping->isRunning());

  asked = steady_clock::now();
  looping.reset();  // ends the loop too
  EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(30));
}

// The loop's relay exchange is abandoned, not waited for: the relay still
// holds its answer when stop() returns, and the cycle keeps every event for
// the next one.
TEST_F(PublisherServiceTest, StoppingAbandonsTheExchangeARelayHoldsAndLosesNothing) {
  // Patient enough that only cancelling ends the exchange before the relay answers.
  session_ = HttpSession(HttpSession::Options{.timeout = std::chrono::seconds(120)});
  pair();
  addActivePlan("p1");
  addActivePlan("p2");
  relay_.script("POST", "publisher/batches", ScriptedAnswer::slow(std::chrono::seconds(60)));
  auto looping = service(60);
  looping->start();
  ASSERT_TRUE(eventually([&] { return relay_.answersHeld() == 1; }));
  CompanionOutboxState before = outbox();  // saved before the batch left
  ASSERT_EQ(before.pending.size(), 2u);

  auto asked = steady_clock::now();
  looping->stop();
  EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(relay_.answersHeld(), 1);
  EXPECT_FALSE(looping->isRunning());

  CompanionOutboxState after = outbox();
  EXPECT_EQ(after.pending, before.pending);
  EXPECT_EQ(after.publishedPlans, before.publishedPlans);
  EXPECT_EQ(after.nextSequence, before.nextSequence);
  EXPECT_EQ(after.acknowledgedThroughSequence, before.acknowledgedThroughSequence);
  EXPECT_EQ(after.inFlightBatchID, before.inFlightBatchID);
  EXPECT_EQ(after.lastError, "Relay unreachable: the exchange was cancelled");
  auto report = looping->latestReport();
  ASSERT_TRUE(report && report->outcome.is<Outcome::Retrying>());
  EXPECT_EQ(report->pendingEvents, 2);

  // The same events, numbered as before, reach a relay that answers (the
  // held one serves nobody else meanwhile): the same relay again, on
  // another port, so the token is its own.
  FakeRelay answering;
  settingsStore_->update([&](CompanionPublisherSettings& settings) { settings.relayBaseURL = answering.url(); });
  credentials_->storePublisherToken(relay_.publisher().token, answering.origin());
  publishUntilIdle();
  std::map<std::string, int> expected;
  for (const auto& event : before.pending) expected[event.eventID()] = 1;
  EXPECT_EQ(answering.acceptedEventIDs(), expected);
  EXPECT_EQ(answering.acceptedThroughSequence(), before.nextSequence - 1);
}

}  // namespace
}  // namespace marlowick::companiontest
