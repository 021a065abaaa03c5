/*
 * Links runs to agent transcript files and tails them into store observations. linkUnguarded
 * checks the path, reads the header's session and agent IDs against the run, and stores a watch
 * anchored at the file's current end. poll reads every watch under the state file's lock, stops
 * those whose run is not active, and brings the rest forward with consume. consume spots a
 * replaced or rewritten file through the inode identity and an anchor digest. It parses the
 * complete lines appended since the watch's offset and hands the kept observations to the store in
 * one call. The mutex orders threads of this process, and the file lock orders processes.
 */
#include "core/sessions/SessionWatcher.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/sessions/SessionObservationParser.h"
#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"
#include "core/store/StoreFiles.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The error text divides kMaxChunk by kMiB; this keeps that division exact.
static_assert(SessionWatcher::kMaxChunk % kMiB == 0, "the message names whole mebibytes");

StoreError oversizedRecord() {
  return StoreError::conflict("session record exceeds " + std::to_string(SessionWatcher::kMaxChunk / kMiB) +
                              " MiB; relink after that record completes");
}

bool stuckOnOversizedRecord(const SessionWatch& watch) {
  // Recognised by status text alone: the status must equal what cannotWatch built from this same
  // message when consume threw it.
  return watch.status == SessionWatchStatus::cannotWatch(oversizedRecord().what());
}

// An open transcript. Its identity comes from the descriptor itself, so that
// a file swapped in after the open can never lend its identity to the bytes
// read here; anything but a regular file is refused before a byte is read.
class Transcript {
 public:
  explicit Transcript(const fs::path& path) : file_(path) {
    // Checked at open, so a directory, device or pipe is refused before any read.
    if (!file_.isRegular()) throw StoreError::conflict("source must be a regular file");
  }

  // Device and inode numbers in decimal, joined by ":".
  std::string identity() const {
    return std::to_string(file_.status().st_dev) + ":" + std::to_string(file_.status().st_ino);
  }
  std::uint64_t end() const { return file_.size(); }
  std::string readAt(std::uint64_t offset, std::size_t length) const { return file_.readAt(offset, length); }
  std::string header() const { return readAt(0, SessionWatcher::kHeaderLength); }

  // The digest of the bytes just before `offset`, of which the last
  // `known.size()` are already in hand.
  std::string anchor(std::uint64_t offset, std::string_view known = {}) const {
    // Near the file's start the anchor covers fewer bytes: at offset 50 it digests bytes 0 to 49,
    // and at offset 0 it digests nothing.
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(offset, SessionWatcher::kAnchorLength));
    // Only the missing front part is read. At offset 1000 with 40 known bytes, 88 bytes are read
    // from 872, then the known 40 are appended.
    if (known.size() >= length) return crypto::sha256Hex(known.substr(known.size() - length));
    std::string bytes = readAt(offset - length, length - known.size());
    bytes.append(known);
    return crypto::sha256Hex(bytes);
  }

 private:
  files::ReadableFile file_;
};

// The header's lines that are JSON objects, in file order, until `visit`
// returns a value. A line cut off by the header's end does not parse.
template <class Visit>
auto firstInHeader(std::string_view header, Visit visit) -> decltype(visit(std::declval<boost::json::object&>())) {
  std::size_t start = 0;
  while (start < header.size()) {
    // Without a further newline, find gives npos and min clips it, so the header's last, possibly
    // cut, line is tried too.
    std::size_t end = std::min(header.find('\n', start), header.size());
    std::string_view line = header.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    boost::json::value record;
    try {
      record = json::parse(line);
    } catch (const json::DecodeError&) {
      continue;
    }
    if (!record.is_object()) continue;
    // The first non-empty optional from `visit` ends the scan.
    if (auto found = visit(record.get_object())) return found;
  }
  return std::nullopt;
}

std::string sourceSession(std::string_view header, SessionFormat format) {
  auto session = firstInHeader(header, [&](const boost::json::object& record) -> std::optional<std::string> {
    auto id = SessionObservationParser::identity(record, format);
    // An empty ID is passed over, so a later header line can still supply the session.
    if (id && id->empty()) return std::nullopt;
    return id;
  });
  if (!session) {
    throw StoreError::conflict("unsupported " + std::string(toString(format)) +
                               " session header; source must contain its session ID");
  }
  return *session;
}

std::optional<std::string> sourceAgent(std::string_view header, SessionFormat format) {
  if (format != SessionFormat::claude) return std::nullopt;
  return firstInHeader(header, [&](const boost::json::object& record) {
    return SessionObservationParser::agentIdentity(record, format);
  });
}

// "watch:<run>:<session>:<offset>:<digest>": the same record at the same place
// always gets the same ID, so the store records a re-read record only once.
std::string eventID(const SessionWatch& watch, std::uint64_t offset, std::string_view record) {
  // The offset and the record's digest make the ID depend only on the record and where it sits.
  return "watch:" + watch.runID + ":" + watch.sessionID + ":" + std::to_string(offset) + ":" +
         crypto::sha256Hex(record);
}

bool sameSession(const SessionWatch& watch, const std::string& sessionID, const std::optional<std::string>& agentID,
                 SessionFormat format) {
  // agentID compares as an optional: none matches only none.
  return watch.sessionID == sessionID && watch.agentID == agentID && watch.format == format;
}

}  // namespace

SessionWatcher::SessionWatcher(QuorinStore& store, std::optional<fs::path> stateURL)
    : store_(store), stateURL_(stateURL ? std::move(*stateURL) : defaultStateURL(store.url())) {}

fs::path SessionWatcher::defaultStateURL(const fs::path& storeURL) { return StoreFiles(storeURL).watchState(); }

SessionWatch SessionWatcher::link(const std::string& runID, const std::string& sourcePath, SessionFormat format) {
  std::lock_guard guard(mutex_);
  return linkUnguarded(runID, sourcePath, format);
}

SessionWatch SessionWatcher::linkUnguarded(const std::string& runID, const std::string& sourcePath,
                                           SessionFormat format) {
  // The store is read before the state lock is taken, never while it is held.
  StoreSnapshot snapshot = store_.read();
  const Run* run = firstWithID(snapshot.runs, runID);
  if (!run) throw StoreError::notFound("run " + runID);
  // These checks are made on the text given, before canonical resolves symlinks or ".." parts.
  if (files::holdsNul(sourcePath) || !sourcePath.starts_with('/') || !sourcePath.ends_with(".jsonl")) {
    throw StoreError::conflict("select an absolute session .jsonl path");
  }
  // Named as every other file that is not there, not in the library's words.
  std::error_code error;
  // canonical fails for a missing file and resolves symlinks, so the stored path names the real
  // file.
  fs::path resolved = fs::canonical(sourcePath, error);
  if (error) throw std::system_error(error, sourcePath);
  Transcript transcript(resolved);

  std::string header = transcript.header();
  std::string sessionID = sourceSession(header, format);
  if (sessionID != run->sessionID) throw StoreError::conflict("session file identity does not match the selected run");
  std::optional<std::string> agent = sourceAgent(header, format);
  std::optional<std::string> fileAgent = agentID(resolved);
  // The filename cross-check applies only when both IDs exist; a file not named "agent-x.jsonl"
  // skips it.
  if (agent && fileAgent && *agent != *fileAgent) {
    throw StoreError::conflict("transcript agentId " + *agent + " does not match its filename agent-" + *fileAgent);
  }
  // A header without an agent matches only a run without one, and the reverse.
  if (agent != run->agentID) {
    throw StoreError::conflict("session file agent " + agent.value_or("none") + " does not match the run's agent " +
                               run->agentID.value_or("none"));
  }

  files::LockedFile held = lock();
  std::vector<SessionWatch> watches = readState(held);
  for (const SessionWatch& watch : watches) {
    // A watch stuck on an oversized record is anchored afresh: relinking is
    // what its status tells the person to do.
    if (watch.runID == runID && watch.sourcePath == resolved.string() && sameSession(watch, sessionID, agent, format) &&
        !stuckOnOversizedRecord(watch)) {
      return watch;
    }
  }
  for (const SessionWatch& watch : watches) {
    // Only another active run on the same session, agent and format blocks the link. Inactive or
    // vanished runs do not, and this run's own older watches are replaced below.
    if (watch.runID == runID || !sameSession(watch, sessionID, agent, format)) continue;
    const Run* other = firstWithID(snapshot.runs, watch.runID);
    if (other && other->status == RunStatus::active) {
      throw StoreError::conflict("this session and agent are already linked to another active run; unlink it first");
    }
  }

  SessionWatch linked;
  linked.runID = runID;
  linked.sourcePath = resolved.string();
  linked.format = format;
  linked.sessionID = sessionID;
  linked.agentID = agent;
  // Starting at the current end means nothing already written is ever observed.
  linked.offset = transcript.end();
  linked.fileIdentity = transcript.identity();
  linked.anchor = transcript.anchor(linked.offset);
  linked.status =
      std::string(run->status == RunStatus::active ? SessionWatchStatus::kWaiting : SessionWatchStatus::kStopped);
  // One watch per run: a watch of this run on another path is dropped.
  std::erase_if(watches, [&](const SessionWatch& watch) { return watch.runID == runID; });
  watches.push_back(linked);
  save(held, watches);
  return linked;
}

void SessionWatcher::unlink(const std::string& runID) {
  std::lock_guard guard(mutex_);
  files::LockedFile held = lock();
  std::vector<SessionWatch> watches = readState(held);
  std::erase_if(watches, [&](const SessionWatch& watch) { return watch.runID == runID; });
  save(held, watches);
}

std::vector<SessionWatch> SessionWatcher::reports() {
  std::lock_guard guard(mutex_);
  files::LockedFile held = lock();
  return readState(held);
}

std::vector<SessionWatch> SessionWatcher::poll() {
  std::lock_guard guard(mutex_);
  files::LockedFile held = lock();
  std::vector<SessionWatch> watches = readState(held);
  // Kept to compare against, so a poll that changed nothing writes no file.
  const std::vector<SessionWatch> asRead = watches;
  StoreSnapshot snapshot = store_.read();
  for (SessionWatch& watch : watches) {
    const Run* run = firstWithID(snapshot.runs, watch.runID);
    if (!run || run->status != RunStatus::active) {
      watch.status = std::string(SessionWatchStatus::kStopped);
      continue;
    }
    try {
      // consume works on a copy, so a throw leaves this watch's offset and anchor as they were,
      // and only its status changes.
      watch = consume(watch);
    } catch (const std::exception& error) {
      watch.status = SessionWatchStatus::cannotWatch(error.what());
    }
  }
  if (watches != asRead) save(held, watches);
  return watches;
}

SessionWatch SessionWatcher::consume(SessionWatch watch) {
  Transcript transcript(watch.sourcePath);
  std::string identity = transcript.identity();
  std::uint64_t end = transcript.end();
  // The header is checked again on every poll; a mismatch throws, and poll turns that into the
  // watch's status.
  if (sourceSession(transcript.header(), watch.format) != watch.sessionID) {
    throw StoreError::conflict("session identity changed; relink the correct session");
  }

  // Any of these counts as a reset: the file shrank, the bytes before the offset changed, or a
  // different file sits at the path. The length check comes first, so the anchor is never read
  // past the end.
  if (end < watch.offset || transcript.anchor(watch.offset) != watch.anchor || identity != watch.fileIdentity) {
    // History is never replayed: the watch jumps to the new end.
    watch.fileIdentity = identity;
    watch.offset = end;
    watch.anchor = transcript.anchor(end);
    watch.status = std::string(SessionWatchStatus::kSourceReset);
    return watch;
  }
  if (watch.offset == end) {
    // A watch that had failed and finds no new bytes reports recovery; other statuses are kept.
    if (SessionWatchStatus::isCannotWatch(watch.status)) watch.status = std::string(SessionWatchStatus::kRecovered);
    return watch;
  }

  std::string data = transcript.readAt(watch.offset, kMaxChunk);
  std::size_t lastNewline = data.rfind('\n');
  if (lastNewline == std::string::npos) {
    // A full chunk with no newline holds a record that no single read can complete, so the watch
    // fails until relinked. A shorter chunk is a record still being written.
    if (data.size() == kMaxChunk) throw oversizedRecord();
    watch.status = std::string(SessionWatchStatus::kAwaitingComplete);
    return watch;
  }

  // Only records with completions travel, plus the latest record, so that a
  // chatty transcript costs one store write per poll.
  std::vector<SessionObservation> kept;
  std::optional<SessionObservation> latest;
  bool malformed = false;
  std::size_t consumed = 0;
  // Only bytes up to the last newline are taken; a trailing partial record waits for a later poll.
  while (consumed <= lastNewline) {
    std::size_t newline = data.find('\n', consumed);
    std::string_view record(data.data() + consumed, newline - consumed);
    std::uint64_t offset = watch.offset + consumed;
    consumed = newline + 1;
    if (record.empty()) continue;
    std::optional<SessionObservation> observation;
    try {
      observation = SessionObservationParser::parse(record, watch.format, watch.sessionID,
                                                    eventID(watch, offset, record), timestamp::now());
    } catch (const json::DecodeError&) {
      malformed = true;
    }
    if (!observation) continue;
    // An earlier record is kept only for its completions. For A, B (with a completion) and C, A is
    // dropped, B is kept, and C is sent as the latest.
    if (latest && !latest->completions.empty()) kept.push_back(std::move(*latest));
    latest = std::move(observation);
  }
  // With nothing observed the store is not called, yet the offset still moves past the consumed
  // lines.
  if (latest) {
    watch.lastObservedAt = latest->occurredAt;
    watch.lastSummary = latest->message;
    kept.push_back(std::move(*latest));
    store_.observe(watch.runID, kept, std::string(toString(watch.format)) + " session " + watch.sessionID);
  }

  watch.offset += consumed;
  // The anchor is built from bytes already read; the file is read again only when fewer than
  // kAnchorLength bytes were consumed.
  watch.anchor = transcript.anchor(watch.offset, std::string_view(data).substr(0, consumed));
  // The malformed status lasts one poll; the next poll that reads lines cleanly reports watching
  // again.
  watch.status = std::string(malformed ? SessionWatchStatus::kSkippedMalformed : SessionWatchStatus::kWatching);
  return watch;
}

std::vector<std::string> SessionWatcher::linkSubagentTranscripts(const std::vector<Run>& runs) {
  std::lock_guard guard(mutex_);
  std::vector<SessionWatch> watches;
  // A taken lock or unreadable state ends the attempt quietly with nothing linked.
  try {
    files::LockedFile held = lock();
    watches = readState(held);
  } catch (const std::exception&) {
    return {};
  }

  auto watchOf = [&](const std::string& runID) {
    auto found =
        std::find_if(watches.begin(), watches.end(), [&](const SessionWatch& watch) { return watch.runID == runID; });
    return found == watches.end() ? nullptr : &*found;
  };
  std::vector<std::string> linked;
  for (const Run& run : runs) {
    // Only active runs with a non-empty agent ID and a parent run qualify.
    if (run.status != RunStatus::active || !run.agentID || run.agentID->empty() || !run.parentRunID) continue;
    if (watchOf(run.id)) continue;
    const SessionWatch* parent = watchOf(*run.parentRunID);
    // The parent must itself be watched, and as a Claude transcript.
    if (!parent || parent->format != SessionFormat::claude) continue;
    std::optional<fs::path> path = subagentTranscriptPath(parent->sourcePath, *run.agentID);
    std::error_code missing;
    // The error-code form of exists treats a failed check as a missing file.
    if (!path || !fs::exists(*path, missing)) continue;
    try {
      // The lock taken above was released at the end of its try block, and linkUnguarded takes it
      // again. The unguarded form is used because the mutex is already held.
      linkUnguarded(run.id, path->string(), SessionFormat::claude);
      linked.push_back(run.id);
    } catch (const std::exception&) {
      // Skipped; the run can still be linked by hand.
    }
  }
  return linked;
}

std::optional<std::string> SessionWatcher::agentID(const fs::path& fromPath) {
  std::string name = fromPath.filename().string();
  constexpr std::string_view kPrefix = "agent-", kSuffix = ".jsonl";
  // The name must be longer than prefix plus suffix, so "agent-.jsonl" gives none rather than an
  // empty ID.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

std::optional<fs::path> SessionWatcher::subagentTranscriptPath(const fs::path& parentSourcePath,
                                                               std::string_view agentID) {
  // The ID comes from an agent's report: it names a file, never a way out of the folder.
  if (agentID.empty() || agentID == "." || agentID == ".." || agentID.find('/') != std::string_view::npos ||
      files::holdsNul(agentID)) {
    return std::nullopt;
  }
  fs::path folder = parentSourcePath;
  // Dropping ".jsonl" puts the subagents folder beside the transcript, under its stem.
  folder.replace_extension();
  return folder / "subagents" / ("agent-" + std::string(agentID) + ".jsonl");
}

files::LockedFile SessionWatcher::lock() const { return StoreFiles::lock(stateURL_, files::FileLock::Wait::fail); }

std::vector<SessionWatch> SessionWatcher::readState(const files::LockedFile& held) {
  auto bytes = files::readFileIfExists(held.file);
  // A missing state file reads as no watches.
  if (!bytes) return {};
  return json::decodeFileText<std::vector<SessionWatch>>(held.file.path().string(), *bytes);
}

void SessionWatcher::save(const files::LockedFile& held, const std::vector<SessionWatch>& watches) {
  files::writeAtomically(held.file, json::encode(watches, json::JsonStyle::watchState()));
}

}  // namespace marlowick
