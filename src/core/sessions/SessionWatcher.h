#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Run.h"
#include "core/model/SessionWatch.h"
#include "platform/Files.h"

namespace marlowick {

class QuorinStore;

// Links runs to their agents' JSONL transcripts and tails them into store
// observations. The watches live in one state file beside the store, shared
// by every process; nothing is kept in memory between operations. The state
// file's lock never waits: an operation that finds it taken fails at once,
// having changed nothing. The watcher may take the store's lock while it holds
// its own, never the other way round.
class SessionWatcher {
 public:
  // The most one poll reads of one transcript.
  static constexpr std::size_t kMaxChunk = 2 * 1024 * 1024;
  // The leading part of a transcript searched for its session and agent.
  static constexpr std::size_t kHeaderLength = 256 * 1024;
  // How many bytes before a watch's offset its anchor digest covers.
  static constexpr std::size_t kAnchorLength = 128;

  // With no state file given, the store file's name with its last extension
  // replaced: "store-v3.json" gives "store-v3.watchers.json". Touches no file.
  explicit SessionWatcher(QuorinStore& store, std::optional<std::filesystem::path> stateURL = std::nullopt);

  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  static std::filesystem::path defaultStateURL(const std::filesystem::path& storeURL);
  const std::filesystem::path& stateURL() const { return stateURL_; }

  // Watches the run's transcript from its current end. The transcript's
  // header must name the run's session and agent. Linking the same run to the
  // same transcript again returns the stored watch unchanged, unless that
  // watch is stuck on an oversized record: then it starts afresh at the end.
  // Throws StoreError for the refusals, the platform's errors otherwise.
  SessionWatch link(const std::string& runID, const std::string& sourcePath, SessionFormat format);

  // Removes every watch of the run and writes the state back, even when
  // nothing matched. Throws std::system_error (EWOULDBLOCK while another
  // holder has the lock), or the read, decode or write error.
  void unlink(const std::string& runID);

  // Every watch in the state file's order; nothing is refreshed.
  std::vector<SessionWatch> reports();

  // Brings every watch up to date: reads the complete records appended since
  // the last poll, at most kMaxChunk per watch, and hands their observations to
  // the store. A failing watch records why in its status and keeps its place;
  // only the lock, the state file, the store read or the save fail the poll.
  // The state file is written only when some watch changed.
  std::vector<SessionWatch> poll();

  // Links each active subagent run without a watch to the transcript beside
  // its parent's Claude transcript. Returns the IDs of the runs it linked;
  // every failure only shortens that list.
  std::vector<std::string> linkSubagentTranscripts(const std::vector<Run>& runs);

  // "x" for a file named "agent-x.jsonl"; none otherwise.
  static std::optional<std::string> agentID(const std::filesystem::path& fromPath);
  // "/t/s.jsonl" and "a1" give "/t/s/subagents/agent-a1.jsonl". None for an
  // agent ID that could leave that folder: empty, ".", "..", or holding "/" or NUL.
  static std::optional<std::filesystem::path> subagentTranscriptPath(const std::filesystem::path& parentSourcePath,
                                                                     std::string_view agentID);

 private:
  SessionWatch linkUnguarded(const std::string& runID, const std::string& sourcePath, SessionFormat format);
  // One watch brought up to date; throws, leaving the watch as it was.
  SessionWatch consume(SessionWatch watch);

  // Creates the folder, then takes the lock without waiting.
  files::LockedFile lock() const;
  // The watches on disk, read through the lock held; a missing file is an
  // empty list.
  static std::vector<SessionWatch> readState(const files::LockedFile& held);
  // Replaces the state file atomically, through the lock held.
  static void save(const files::LockedFile& held, const std::vector<SessionWatch>& watches);

  QuorinStore& store_;
  std::filesystem::path stateURL_;
  std::mutex mutex_;
};

}  // namespace marlowick
