#include "companion/CompanionPublisherService.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <exception>

#include "companion/HttpSession.h"

namespace marlowick {

namespace {

double boundedInterval(double seconds) {
  if (!(seconds >= 1)) return 1;  // NaN included
  return std::min(seconds, CompanionPublisherService::maxIntervalSeconds);
}

}  // namespace

CompanionStoreStamp CompanionStoreStamp::of(const std::filesystem::path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) return {};
  auto since = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return {Timestamp(std::chrono::floor<std::chrono::microseconds>(since)), static_cast<std::int64_t>(status.st_size),
          status.st_ino};
}

CompanionPublisherService::CompanionPublisherService(std::shared_ptr<CompanionPublisher> publisher,
                                                     std::filesystem::path storeURL, double intervalSeconds, Clock now)
    : publisher_(std::move(publisher)),
      storeURL_(std::move(storeURL)),
      interval_(boundedInterval(intervalSeconds)),
      now_(std::move(now)) {}

CompanionPublisherService::~CompanionPublisherService() { stop(); }

std::optional<CompanionPublishReport> CompanionPublisherService::latestReport() const {
  std::lock_guard lock(mutex_);
  return lastReport_;
}

std::optional<CompanionPublishReport> CompanionPublisherService::tick(bool force) {
  if (!publisher_->settings().enabled) return latestReport();

  const double period = wire::seconds(publisher_->syncInterval());
  const Timestamp now = now_();
  bool reconcile = force;
  {
    std::lock_guard lock(mutex_);
    if (!lastReconciledAt_ || timestamp::secondsBetween(*lastReconciledAt_, now) >= period) reconcile = true;
    // Set before asking, so that a relay that fails is asked again only
    // after the next period.
    if (reconcile) lastReconciledAt_ = now;
  }
  if (reconcile) {
    try {
      publisher_->syncPreference(std::nullopt);
    } catch (const std::exception&) {
      // The cached interval stays; publishing does not depend on it.
    }
    return publish(CompanionStoreStamp::of(storeURL_));
  }

  CompanionStoreStamp stamp = CompanionStoreStamp::of(storeURL_);
  std::optional<CompanionPublishReport> last;
  bool unchanged;
  {
    std::lock_guard lock(mutex_);
    unchanged = stamp.isKnown() && stamp == lastStamp_;
    last = lastReport_;
  }
  if (!unchanged) return publish(stamp);

  CompanionPublisher::QueueState queue = publisher_->queueState();
  // Active-work selection can change without a store write.
  bool eligibilityChanged = last && last->nextEligibilityChangeAt && *last->nextEligibilityChangeAt < now;
  if (queue.enabled && (queue.pendingEvents > 0 || queue.needsResync || eligibilityChanged)) return publish(stamp);
  return last;
}

std::optional<CompanionPublishReport> CompanionPublisherService::publish(const CompanionStoreStamp& stamp) {
  {
    // Before the cycle, so that a failing cycle is not retried by the stamp
    // rule on every tick.
    std::lock_guard lock(mutex_);
    lastStamp_ = stamp;
  }
  CompanionPublishReport report = publisher_->publishOnce();
  std::lock_guard lock(mutex_);
  lastReport_ = report;
  return report;
}

void CompanionPublisherService::start() {
  std::lock_guard lock(mutex_);
  if (loop_.joinable()) return;
  loop_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

void CompanionPublisherService::stop() {
  std::jthread ending;
  {
    std::lock_guard lock(mutex_);
    ending = std::move(loop_);
  }
  // Its stop request wakes the wait; its destructor joins.
}

bool CompanionPublisherService::isRunning() const {
  std::lock_guard lock(mutex_);
  return loop_.joinable();
}

void CompanionPublisherService::loop(std::stop_token stop) {
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(interval_));
  // Stopping abandons the relay exchange under way; the cycle records it as
  // a transport failure, and its events stay queued for the next cycle.
  HttpCancellation cancellation(stop);
  while (!stop.stop_requested()) {
    try {
      tick(false);
    } catch (...) {
      // The next tick tries again.
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, pause, [] { return false; });
  }
}

}  // namespace marlowick
