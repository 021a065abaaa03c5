#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/SessionWatch.h"
#include "platform/Files.h"

namespace marlowick {

class QuorinStore;

// Keeps the watches of linked runs in one state file beside the store,
// shared by every process. Its lock never waits: an operation that finds it
// taken fails at once, having changed nothing. The watcher may take the
// store's lock while it holds its own, never the other way round.
class SessionWatcher {
 public:
  // With no state file given, the store file's name with its last extension
  // replaced: "store-v3.json" gives "store-v3.watchers.json". Touches no file.
  explicit SessionWatcher(QuorinStore& store, std::optional<std::filesystem::path> stateURL = std::nullopt);

  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  static std::filesystem::path defaultStateURL(const std::filesystem::path& storeURL);
  const std::filesystem::path& stateURL() const { return stateURL_; }

  // Removes every watch of the run and writes the state back, even when
  // nothing matched. Throws std::system_error (EWOULDBLOCK while another
  // holder has the lock), or the read, decode or write error.
  void unlink(const std::string& runID);

 private:
  // Creates the folder, then takes the lock without waiting.
  files::FileLock lock() const;
  // The watches on disk; a missing file is an empty list. Call with the lock held.
  std::vector<SessionWatch> readState() const;
  // Replaces the state file atomically. Call with the lock held.
  void save(const std::vector<SessionWatch>& watches) const;

  QuorinStore& store_;
  std::filesystem::path stateURL_;
  std::mutex mutex_;
};

}  // namespace marlowick
