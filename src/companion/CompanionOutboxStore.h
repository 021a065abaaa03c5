#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "companion/CompanionOutboxState.h"
#include "platform/Files.h"

namespace marlowick {

// "companion-outbox.json": the outbox state, loaded and saved whole. Whoever
// saves holds lock() from its load to its last save (a whole publish cycle,
// for the publisher), so that no process saves over what another one sent.
class CompanionOutboxStore {
 public:
  explicit CompanionOutboxStore(std::filesystem::path url, CompanionOutboxLimits limits = {});
  // The file beside the store file.
  static CompanionOutboxStore besideStore(const std::filesystem::path& storeURL, CompanionOutboxLimits limits = {});

  const std::filesystem::path& url() const { return url_; }
  const CompanionOutboxLimits& limits() const { return limits_; }

  // The fresh state when there is no file; never writes. A file that cannot
  // be read or decoded throws (a json::DecodeError for text that is not an
  // outbox, with "companion outbox schema N is newer than this app supports"
  // for a newer one) and is left as it is.
  CompanionOutboxState load() const;
  // The same, read through the lock held.
  CompanionOutboxState load(const files::LockedFile& held) const;
  // Written through the lock held.
  void save(const files::LockedFile& held, const CompanionOutboxState& state) const;
  // Saves the fresh state through the lock held.
  void reset(const files::LockedFile& held) const;

  // "companion-outbox.json.lock" beside the file, held until destroyed; waits
  // while another holder, in this process or another, has it. Never take it
  // twice in one thread: the second waits for the first.
  files::LockedFile lock() const;

 private:
  // The state `text` holds (fresh without a file); damage names `file`.
  CompanionOutboxState stateFrom(const std::filesystem::path& file, const std::optional<std::string>& text) const;

  std::filesystem::path url_;
  CompanionOutboxLimits limits_;
  mutable std::mutex mutex_;
};

}  // namespace marlowick
