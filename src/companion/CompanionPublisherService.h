#pragma once

// Keeps a companion feed current without anyone running publish-once: a loop
// thread ticks at a fixed interval, and each tick runs a publish cycle only
// when something may have changed. For the outside app, which builds it
// around its own long-lived publisher; no program of this system starts one.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "companion/CompanionPublishReport.h"
#include "companion/CompanionPublisher.h"
#include "platform/Timestamp.h"

namespace marlowick {

// A cheap identity of the store file's version, taken without reading it.
// Every store write replaces the file, so an unchanged stamp means no write.
struct CompanionStoreStamp {
  std::optional<Timestamp> modifiedAt{};
  std::optional<std::int64_t> size{};
  // Linux stamps modification times from a clock that advances only every
  // few milliseconds, so two writes of one size may share a time; the
  // replacement file's inode still tells them apart.
  std::optional<ino_t> inode{};

  bool operator==(const CompanionStoreStamp&) const = default;
  bool isKnown() const { return modifiedAt.has_value(); }

  // Every field absent when the file cannot be examined (missing, say).
  static CompanionStoreStamp of(const std::filesystem::path& url);
};

class CompanionPublisherService {
 public:
  using Clock = std::function<Timestamp()>;

  // The longest interval the loop waits; far beyond any the app passes, and
  // within what its timed wait can count.
  static constexpr double maxIntervalSeconds = 1e9;

  // An interval below one second (or not a number) becomes one second. The
  // clock must be safe to call from any thread.
  CompanionPublisherService(
      std::shared_ptr<CompanionPublisher> publisher, std::filesystem::path storeURL, double intervalSeconds,
      Clock now = [] { return timestamp::now(); });
  // Stops the loop, as stop() does.
  ~CompanionPublisherService();
  CompanionPublisherService(const CompanionPublisherService&) = delete;
  CompanionPublisherService& operator=(const CompanionPublisherService&) = delete;

  double interval() const { return interval_; }
  // The report of the last cycle this service ran.
  std::optional<CompanionPublishReport> latestReport() const;

  // One tick: a cycle when the store changed, work is pending or the active
  // plans may have changed by themselves, and the relay's sync interval
  // re-read about as often as it says. `force` re-reads it and publishes
  // regardless. Nothing at all while the publisher is disabled. Settings,
  // queue and cycle failures throw; relay failures are the report's outcome.
  std::optional<CompanionPublishReport> tick(bool force = false);

  // Starts the loop unless it runs; its first tick comes at once.
  void start();
  // Ends the loop: wakes it from its wait, cancels the relay exchange of the
  // tick under way, if any, and returns when the loop has ended.
  void stop();
  bool isRunning() const;

 private:
  std::optional<CompanionPublishReport> publish(const CompanionStoreStamp& stamp);
  void loop(std::stop_token stop);

  const std::shared_ptr<CompanionPublisher> publisher_;
  const std::filesystem::path storeURL_;
  const double interval_;
  const Clock now_;

  mutable std::mutex mutex_;  // guards the fields below; never held across a publisher call
  std::optional<Timestamp> lastReconciledAt_;
  std::optional<CompanionStoreStamp> lastStamp_;
  std::optional<CompanionPublishReport> lastReport_;
  std::condition_variable_any wake_;
  std::jthread loop_;
};

}  // namespace marlowick
