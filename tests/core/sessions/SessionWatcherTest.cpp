#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using boost::json::object;

// --- the state file -------------------------------------------------------

using SessionWatcherState = StoreFixture;

// The last extension is replaced by ".watchers.json", or the suffix is appended when there is
// none: "a.b.json" keeps "a.b".
TEST_F(SessionWatcherState, StateFileSitsBesideTheStore) {
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/store-v3.json"), fs::path("/s/store-v3.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/tmp/x/data"), fs::path("/tmp/x/data.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/a.b.json"), fs::path("/s/a.b.watchers.json"));

  SessionWatcher watcher(store());
  EXPECT_EQ(watcher.stateURL(), watchStatePath());
  EXPECT_FALSE(fs::exists(root_));  // creating a watcher touches nothing
  // An explicit state path given to the constructor replaces the default one.
  EXPECT_EQ(SessionWatcher(store(), root_ / "elsewhere.json").stateURL(), root_ / "elsewhere.json");
}

// The state holds R1 twice, and unlink must drop both while keeping the others in order. The full
// watch sets every optional and the largest offset, to check that they survive a rewrite.
TEST_F(SessionWatcherState, UnlinkRemovesEveryWatchOfTheRunAndKeepsTheRest) {
  SessionWatch full = watch("r2");
  full.format = SessionFormat::claude;
  full.agentID = "agent-7";
  full.offset = std::numeric_limits<std::uint64_t>::max();
  full.lastObservedAt = *timestamp::parseISO8601("2026-03-04T05:06:07Z");
  full.lastSummary = "Finished \"t1\"";
  writeWatchState(json::encode(std::vector<SessionWatch>{watch("r1"), full, watch("r1"), watch("r3")},
                               json::JsonStyle::watchState()));

  SessionWatcher(store()).unlink("r1");

  std::vector<SessionWatch> expected{full, watch("r3")};
  EXPECT_EQ(readWatches(), expected);
  std::string text = files::readFile(watchStatePath());
  // The file is rewritten byte for byte as the watchState style encodes the remaining watches.
  EXPECT_EQ(text, json::encode(expected, json::JsonStyle::watchState()));
  boost::json::value document = json::parse(text);
  const auto& written = document.as_array();
  // written[0] is the full watch, while written[1] is a plain watch("r3") whose unset optionals
  // must not appear as keys.
  EXPECT_TRUE(written[0].as_object().contains("agentID"));
  for (const char* key : {"agentID", "lastObservedAt", "lastSummary"}) {
    EXPECT_FALSE(written[1].as_object().contains(key)) << key << ": absent optionals are left out";
  }
  // The fixture's watches carry paths containing "/home/me"; the style writes each slash as "\/".
  EXPECT_NE(text.find("\\/home\\/me"), std::string::npos) << "slashes are escaped";
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

  // Writing the state also creates its lock file, which must be readable and writable by the owner
  // alone.
  struct stat info = {};
  ASSERT_EQ(::stat(files::lockFileOf(watchStatePath()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// With no state file, unlink still writes an empty list; an existing "[]" stays empty, and
// reports() returns nothing.
TEST_F(SessionWatcherState, UnlinkWithoutAStateFileWritesAnEmptyList) {
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
  writeWatchState("[]");
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
  EXPECT_TRUE(SessionWatcher(store()).reports().empty());
}

TEST_F(SessionWatcherState, HeldLockFailsAtOnceAndChangesNothing) {
  std::string bytes = json::encode(std::vector<SessionWatch>{watch("r1")}, json::JsonStyle::watchState());
  writeWatchState(bytes);
  {
    // Another descriptor, even in this process, is another holder.
    files::FileLock held(files::lockFileOf(watchStatePath()), files::FileLock::Wait::fail);
    SessionWatcher watcher(store());
    // Each operation, run while the lock is held, must throw EWOULDBLOCK instead of waiting.
    for (auto [name, operation] : std::map<std::string, std::function<void()>>{
             {"unlink", [&] { watcher.unlink("r1"); }},
             {"reports", [&] { watcher.reports(); }},
             {"poll", [&] { watcher.poll(); }},
             {"link", [&] { watcher.link("r1", "/nowhere.jsonl", SessionFormat::codex); }}}) {
      try {
        operation();
        ADD_FAILURE() << name << " went ahead under a held lock";
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EWOULDBLOCK) << name;
      } catch (const StoreError& error) {
        // Linking checks the run before it takes the lock.
        EXPECT_EQ(name, "link") << error.what();
      }
    }
    // No operation may have written the state while the lock was held.
    EXPECT_EQ(files::readFile(watchStatePath()), bytes);
  }
  // Once the holder is gone at the end of the block, the same unlink goes through.
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
}

TEST_F(SessionWatcherState, UndecodableStateIsLeftAloneAndTheLockFreed) {
  // The three inputs are: not JSON, an object instead of a list, and a watch with only runID.
  // unlink and poll both throw, keep the bytes, and release the lock so it can be taken again at
  // once.
  for (std::string bytes : {std::string("not json"), std::string("{}"), std::string(R"([{"runID":"r1"}])")}) {
    writeWatchState(bytes);
    EXPECT_THROW(SessionWatcher(store()).unlink("r1"), json::DecodeError) << bytes;
    EXPECT_THROW(SessionWatcher(store()).poll(), json::DecodeError) << bytes;
    EXPECT_EQ(files::readFile(watchStatePath()), bytes);
    EXPECT_NO_THROW(files::FileLock(files::lockFileOf(watchStatePath()), files::FileLock::Wait::fail)) << bytes;
  }
}

// The ID is the name between "agent-" and ".jsonl". It is nullopt when empty, when the extension
// differs, when the prefix is missing, or when that name belongs to a folder rather than to the
// file.
TEST(SessionWatcherPaths, AgentIDsFromFileNamesAndSubagentPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"/t/s/subagents/agent-a1.jsonl", "a1"}, {"agent-x.y.jsonl", "x.y"},    {"/t/agent-.jsonl", std::nullopt},
      {"/t/agent-a1.json", std::nullopt},      {"/t/a1.jsonl", std::nullopt}, {"/agent-a1.jsonl/x", std::nullopt},
  };
  for (const auto& [path, expected] : names) EXPECT_EQ(SessionWatcher::agentID(path), expected) << path;

  // The parent's ".jsonl" is dropped and "subagents/agent-<id>.jsonl" added: "/t/s.v2.jsonl" with
  // "a.b" gives "/t/s.v2/subagents/agent-a.b.jsonl".
  EXPECT_EQ(SessionWatcher::subagentTranscriptPath("/t/s.jsonl", "a1"), fs::path("/t/s/subagents/agent-a1.jsonl"));
  EXPECT_EQ(SessionWatcher::subagentTranscriptPath("/t/s.v2.jsonl", "a.b"),
            fs::path("/t/s.v2/subagents/agent-a.b.jsonl"));
  // An agent ID is only ever a file name's middle.
  for (std::string unsafe : {std::string(""), std::string("."), std::string(".."), std::string("../../etc/x"),
                             std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(SessionWatcher::subagentTranscriptPath("/t/s.jsonl", unsafe), std::nullopt) << unsafe;
  }
}

// --- linking and polling real transcripts ------------------------------------

constexpr const char* kRun = "R1";

// These records use the real clock, unlike the parser test's fixed kNow, because the watcher
// parses them when it polls.
std::string now() { return timestamp::formatISO8601(timestamp::now()); }

// One record per line; the newline marks it complete, and the watcher reads no line without one.
std::string line(const object& record) { return boost::json::serialize(record) + "\n"; }

// The first record of a Claude transcript: it names the session and reports nothing.
std::string claudeHeader(const std::string& sessionID = "S1", std::optional<std::string> agentID = std::nullopt) {
  // Only subagent transcripts carry an agentId in their header.
  object record{{"type", "user"},
                {"sessionId", sessionID},
                {"timestamp", now()},
                {"message", object{{"role", "user"}, {"content", "Start"}}}};
  if (agentID) record["agentId"] = *agentID;
  return line(record);
}

std::string claudeSays(const std::string& text, const std::string& sessionID = "S1") {
  return line(object{{"type", "assistant"},
                     {"sessionId", sessionID},
                     {"timestamp", now()},
                     {"message", object{{"role", "assistant"},
                                        {"content", boost::json::array{object{{"type", "text"}, {"text", text}}}}}}});
}

std::string codexHeader(const std::string& sessionID = "S1") {
  return line(object{{"type", "session_meta"}, {"timestamp", now()}, {"payload", object{{"id", sessionID}}}});
}

std::string codexSays(const std::string& text) {
  return line(
      object{{"type", "response_item"},
             {"timestamp", now()},
             {"payload", object{{"type", "message"},
                                {"role", "assistant"},
                                {"content", boost::json::array{object{{"type", "output_text"}, {"text", text}}}}}}});
}

// A checkbox completion marker whose evidence is "verified <id>", for example "- [x] MW-3 —
// verified MW-3".
std::string done(const std::string& todoID) { return "- [x] " + todoID + " \u2014 verified " + todoID; }

// O_APPEND writes at the end of the file without changing its inode; a failed ASSERT returns from
// this helper early.
void append(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Writes over the file's bytes at `offset`, keeping its inode.
void overwrite(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// "device:inode" is the same form as a watch's fileIdentity, so a renamed-in replacement file
// shows as a new identity.
std::string identityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The hash covers up to 128 bytes ending at offset: offset 50 hashes bytes 0 to 50, and offset
// 1000 hashes bytes 872 to 1000.
std::string anchorBefore(const std::string& bytes, std::size_t offset) {
  std::size_t length = std::min<std::size_t>(offset, 128);
  return crypto::sha256Hex(std::string_view(bytes).substr(offset - length, length));
}

class SessionWatching : public StoreFixture {
 protected:
  // Plan P with the agent todos MW-1..MW-8 and the active run R1 of session S1.
  void SetUp() override {
    seed([](StoreSnapshot& s) {
      std::vector<Todo> todos;
      for (int i = 1; i <= 8; ++i) todos.push_back(todo("MW-" + std::to_string(i)));
      s.plans.push_back(localPlan("P", todos));
      s.runs.push_back(run(kRun, "P", RunStatus::active, "S1"));
    });
    // Link targets are written into this folder, so it must exist first.
    fs::create_directories(transcripts());
  }

  fs::path transcripts() const { return root_ / "transcripts"; }
  fs::path transcript(const std::string& name = "session.jsonl") const { return transcripts() / name; }

  // Writes a new transcript and links R1 to it.
  SessionWatch linkTo(const std::string& content, SessionFormat format = SessionFormat::claude,
                      const std::string& name = "session.jsonl") {
    writeFile(transcript(name), content);
    return SessionWatcher(store()).link(kRun, transcript(name).string(), format);
  }

  // Every test here polls exactly one watch; a default watch on failure lets the following checks
  // fail without a crash.
  SessionWatch pollOne() {
    std::vector<SessionWatch> watches = SessionWatcher(store()).poll();
    EXPECT_EQ(watches.size(), 1u);
    return watches.empty() ? SessionWatch{} : watches[0];
  }

  std::vector<std::string> eventIDs(const std::string& type) {
    std::vector<std::string> ids;
    for (const ProgressEvent& e : store().read().events) {
      if (e.type == type) ids.push_back(e.id);
    }
    return ids;
  }

  // How often each todo was reported complete, and that each of them is.
  std::map<std::string, int> completions() {
    std::map<std::string, int> counts;
    StoreSnapshot s = store().read();
    for (const ProgressEvent& e : s.events) {
      if (e.type == "observed_completion") ++counts[e.todoID.value_or("")];
    }
    for (const auto& [todoID, count] : counts) {
      const Todo* t = nullptr;
      for (const Todo& candidate : s.plans[0].todos) {
        if (candidate.id == todoID) t = &candidate;
      }
      EXPECT_TRUE(t && t->status == TodoStatus::completed) << todoID;
    }
    return counts;
  }

  // Sets both times of the state file to a fixed past moment. Any later write then changes the
  // modification time even within the same clock tick, so an unchanged Fingerprint shows that the
  // file was not written.
  Fingerprint watchFingerprint() const {
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, watchStatePath().c_str(), old, 0), 0);
    return Fingerprint::of(watchStatePath());
  }
};

// The path goes through two symlinks. The link stores the canonical file, starts at its end with
// the anchor of its last bytes, and waits.
TEST_F(SessionWatching, LinkStartsAtTheEndOfTheResolvedFile) {
  std::string content = claudeHeader() + claudeSays(done("MW-1"));
  writeFile(transcript(), content);
  fs::create_symlink(transcript(), transcripts() / "first.jsonl");
  fs::create_symlink(transcripts() / "first.jsonl", transcripts() / "second.jsonl");

  SessionWatch linked =
      SessionWatcher(store()).link(kRun, (transcripts() / "second.jsonl").string(), SessionFormat::claude);
  EXPECT_EQ(linked.runID, kRun);
  EXPECT_EQ(linked.sourcePath, fs::canonical(transcript()).string());
  EXPECT_EQ(linked.format, SessionFormat::claude);
  EXPECT_EQ(linked.sessionID, "S1");
  EXPECT_EQ(linked.agentID, std::nullopt);
  EXPECT_EQ(linked.offset, content.size());
  EXPECT_EQ(linked.fileIdentity, identityOf(transcript()));
  EXPECT_EQ(linked.anchor, anchorBefore(content, content.size()));
  EXPECT_EQ(linked.status, SessionWatchStatus::kWaiting);
  EXPECT_EQ(linked.lastObservedAt, std::nullopt);
  EXPECT_EQ(readWatches(), std::vector<SessionWatch>{linked});

  // History is never observed.
  EXPECT_EQ(pollOne().offset, content.size());
  EXPECT_TRUE(eventIDs("session_activity").empty());

  // The same run and file through another link: the stored watch, nothing written.
  append(transcript(), claudeSays("more"));
  SessionWatch moved = pollOne();
  Fingerprint before = watchFingerprint();
  EXPECT_EQ(SessionWatcher(store()).link(kRun, (transcripts() / "first.jsonl").string(), SessionFormat::claude), moved);
  EXPECT_EQ(Fingerprint::of(watchStatePath()), before);

  // A short file's anchor covers all of it.
  SessionWatch small = linkTo(codexHeader(), SessionFormat::codex, "small.jsonl");
  EXPECT_EQ(small.anchor, crypto::sha256Hex(files::readFile(transcript("small.jsonl"))));
  EXPECT_LT(small.offset, 128u);
  // Linking R1 to another file leaves R1 with one watch only.
  EXPECT_EQ(readWatches(), std::vector<SessionWatch>{small}) << "a second file replaces the run's watch";
}

TEST_F(SessionWatching, LinkRefusesWhatDoesNotBelongToTheRun) {
  seed([](StoreSnapshot& s) {
    RunRecord sub = run("SUB", "P", RunStatus::active, "S1");
    sub.agentID = "a1";
    s.runs.push_back(sub);
  });
  // A 300 KiB record comes before the header, so link does not find the session ID and refuses the
  // file.
  std::string big = line(object{{"type", "padding"}, {"text", std::string(300 * 1024, 'x')}}) + claudeHeader();
  writeFile(transcript("big.jsonl"), big);
  writeFile(transcript("other.jsonl"), claudeHeader("S9"));
  writeFile(transcript("codex.jsonl"), codexHeader());
  writeFile(transcript("headless.jsonl"), codexSays("no header"));
  writeFile(transcript("agent-x.jsonl"), claudeHeader("S1", "y"));
  writeFile(transcript("agent-a1.jsonl"), claudeHeader("S1", "a1"));
  writeFile(transcript("UPPER.JSONL"), claudeHeader());
  ASSERT_EQ(::mkfifo(transcript("fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", transcript("device.jsonl"));

  struct Case {
    std::string runID;
    std::string path;
    SessionFormat format;
    std::string error;
  };
  auto at = [&](const char* name) { return transcript(name).string(); };
  // In order: an unknown run, a relative path, an upper-case extension, another session, a Codex
  // file read as Claude, a Codex file without session_meta, each direction of agent mismatch, an
  // agentId that contradicts the file name, a FIFO and a device.
  const std::vector<Case> cases = {
      {"R9", at("codex.jsonl"), SessionFormat::codex, "Not found: run R9"},
      {kRun, "transcripts/codex.jsonl", SessionFormat::codex, "Conflict: select an absolute session .jsonl path"},
      {kRun, at("UPPER.JSONL"), SessionFormat::claude, "Conflict: select an absolute session .jsonl path"},
      {kRun, at("other.jsonl"), SessionFormat::claude,
       "Conflict: session file identity does not match the selected run"},
      {kRun, at("codex.jsonl"), SessionFormat::claude,
       "Conflict: unsupported claude session header; source must contain its session ID"},
      {kRun, at("headless.jsonl"), SessionFormat::codex,
       "Conflict: unsupported codex session header; source must contain its session ID"},
      {kRun, at("big.jsonl"), SessionFormat::claude,
       "Conflict: unsupported claude session header; source must contain its session ID"},
      {"SUB", at("codex.jsonl"), SessionFormat::codex,
       "Conflict: session file agent none does not match the run's agent a1"},
      {kRun, at("agent-a1.jsonl"), SessionFormat::claude,
       "Conflict: session file agent a1 does not match the run's agent none"},
      {"SUB", at("agent-x.jsonl"), SessionFormat::claude,
       "Conflict: transcript agentId y does not match its filename agent-x"},
      // Neither may be opened for reading, let alone wait for a writer.
      {kRun, at("fifo.jsonl"), SessionFormat::claude, "Conflict: source must be a regular file"},
      {kRun, at("device.jsonl"), SessionFormat::claude, "Conflict: source must be a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { SessionWatcher(store()).link(c.runID, c.path, c.format); }), c.error) << c.path;
  }
  // Each case is refused before the state file is written.
  EXPECT_FALSE(fs::exists(watchStatePath())) << "no refusal writes the state";
  // A missing file fails too, with an error whose wording is not fixed here.
  EXPECT_NE(failure([&] { SessionWatcher(store()).link(kRun, at("missing.jsonl"), SessionFormat::claude); }),
            "(no error)");

  // The subagent run, its agent's file and the header's agentId all agree, so the link succeeds.
  EXPECT_EQ(SessionWatcher(store()).link("SUB", at("agent-a1.jsonl"), SessionFormat::claude).agentID, "a1");
}

TEST_F(SessionWatching, OneSessionFollowsOneActiveRunAtATime) {
  // R1 and R2 are both active runs of session S1.
  seed([](StoreSnapshot& s) { s.runs.push_back(run("R2", "P", RunStatus::active, "S1")); });
  linkTo(codexHeader(), SessionFormat::codex);
  std::string state = files::readFile(watchStatePath());
  // The path plays no part: a copy of the same session is the same session.
  writeFile(transcript("copy.jsonl"), codexHeader());
  EXPECT_EQ(
      failure([&] { SessionWatcher(store()).link("R2", transcript("copy.jsonl").string(), SessionFormat::codex); }),
      "Conflict: this session and agent are already linked to another active run; unlink it first");
  // The refusal left the state as it was.
  EXPECT_EQ(files::readFile(watchStatePath()), state);

  // Once R1 is paused, R2 may take the session. A poll then lists both watches in link order, with
  // R1 stopped.
  store().finishRun({.runID = kRun, .status = RunStatus::paused});
  SessionWatch second = SessionWatcher(store()).link("R2", transcript().string(), SessionFormat::codex);
  EXPECT_EQ(second.status, SessionWatchStatus::kWaiting);
  std::vector<SessionWatch> polled = SessionWatcher(store()).poll();
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled[0].runID, kRun);
  EXPECT_EQ(polled[0].status, SessionWatchStatus::kStopped);
  EXPECT_EQ(polled[1].runID, "R2");

  // A run that is not active can be linked; it starts stopped.
  SessionWatcher(store()).unlink("R2");
  EXPECT_EQ(SessionWatcher(store()).link(kRun, transcript("copy.jsonl").string(), SessionFormat::codex).status,
            SessionWatchStatus::kStopped);
}

TEST_F(SessionWatching, AGrowingClaudeTranscriptReportsEachCompletionOnce) {
  SessionWatch linked = linkTo(claudeHeader());
  std::uint64_t offset = linked.offset;

  for (int i = 1; i <= 8; ++i) {
    std::string todoID = "MW-" + std::to_string(i);
    std::string record = claudeSays("Working on " + todoID + "\n" + done(todoID));
    // Each record arrives in two halves; the first half waits for its newline.
    std::size_t half = record.size() / 2;
    append(transcript(), record.substr(0, half));
    SessionWatch waiting = pollOne();
    EXPECT_EQ(waiting.status, SessionWatchStatus::kAwaitingComplete) << todoID;
    EXPECT_EQ(waiting.offset, offset) << todoID;
    append(transcript(), record.substr(half) + claudeSays("Moving on"));
    SessionWatch read = pollOne();
    // The offset moves past both complete records at once.
    offset += record.size() + claudeSays("Moving on").size();
    EXPECT_EQ(read.offset, offset) << todoID;
    EXPECT_EQ(read.status, SessionWatchStatus::kWatching) << todoID;
    EXPECT_EQ(read.lastSummary, "Moving on");
    // Polls that find nothing new change neither file.
    Fingerprint state = watchFingerprint();
    backdate();
    Fingerprint stored = fingerprint();
    for (int again = 0; again < 2; ++again) EXPECT_EQ(pollOne(), read);
    EXPECT_EQ(Fingerprint::of(watchStatePath()), state) << todoID;
    EXPECT_EQ(fingerprint(), stored) << todoID;
  }
  std::map<std::string, int> expected;
  for (int i = 1; i <= 8; ++i) expected["MW-" + std::to_string(i)] = 1;
  EXPECT_EQ(completions(), expected);
  // Each of the 8 polls that read something stores two activity events: one for the completion
  // record and one for the latest record, "Moving on".
  EXPECT_EQ(eventIDs("session_activity").size(), 16u);
}

// "first" is neither a completion nor the last record, so it leaves no event. "silent" is an
// event_msg that observes nothing, while the stray "\n" is an empty line that still moves the
// offset by one byte.
TEST_F(SessionWatching, OnlyCompletionsAndTheLatestRecordReachTheStore) {
  std::string header = codexHeader();
  SessionWatch linked = linkTo(header, SessionFormat::codex);
  std::string first = codexSays("Looking around");
  std::string second = codexSays(done("MW-2"));
  std::string silent = line(object{{"type", "event_msg"}, {"timestamp", now()}});
  std::string third = codexSays("Next step");
  // An empty record between two newlines counts its byte.
  append(transcript(), first + second + "\n" + silent + third);

  SessionWatch read = pollOne();
  auto idAt = [&](std::uint64_t offset, const std::string& record) {
    return "watch:R1:S1:" + std::to_string(offset) + ":" +
           crypto::sha256Hex(std::string_view(record).substr(0, record.size() - 1));
  };
  std::uint64_t secondAt = linked.offset + first.size();
  // thirdAt counts the extra newline byte between second and silent.
  std::uint64_t thirdAt = secondAt + second.size() + 1 + silent.size();
  EXPECT_EQ(eventIDs("session_activity"), (std::vector<std::string>{idAt(secondAt, second), idAt(thirdAt, third)}));
  EXPECT_EQ(eventIDs("observed_completion"), std::vector<std::string>{idAt(secondAt, second) + ":MW-2"});
  EXPECT_EQ(read.offset, thirdAt + third.size());
  EXPECT_EQ(read.lastSummary, "Next step");
  ASSERT_TRUE(read.lastObservedAt);

  // Records that observe nothing move the offset and send nothing.
  backdate();
  Fingerprint stored = fingerprint();
  append(transcript(), silent + silent);
  SessionWatch quiet = pollOne();
  // The offset moves past both silent records, while lastObservedAt, the summary and the store
  // stay as they were.
  EXPECT_EQ(quiet.offset, read.offset + 2 * silent.size());
  EXPECT_EQ(quiet.lastObservedAt, read.lastObservedAt);
  EXPECT_EQ(quiet.lastSummary, "Next step");
  EXPECT_EQ(fingerprint(), stored);

  // A malformed record is skipped; the rest of the poll goes on.
  append(transcript(), "{not json\n" + codexSays(done("MW-3")));
  SessionWatch skipped = pollOne();
  EXPECT_EQ(skipped.status, SessionWatchStatus::kSkippedMalformed);
  EXPECT_EQ(skipped.offset, fs::file_size(transcript()));
  EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-2", 1}, {"MW-3", 1}}));
}

TEST_F(SessionWatching, AReplacedOrTruncatedSourceSkipsToItsNewEnd) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const std::string& content)> change;
  };
  // Each case breaks what the watch remembers: a size below the offset; one changed byte within
  // the 128 anchored bytes at the same size and inode; or a new inode via rename, whose extra MW-5
  // record must not be read.
  const std::vector<Case> cases = {
      {"truncated below the offset",
       [](const fs::path& path, const std::string& content) { fs::resize_file(path, content.size() - 10); }},
      {"rewritten in place",
       [](const fs::path& path, const std::string& content) {
         // The same size and inode; only the bytes before the offset differ.
         std::string changed = content.substr(content.size() - 20);
         // Flips the byte so that it always differs from before.
         changed[0] = changed[0] == 'x' ? 'y' : 'x';
         overwrite(path, content.size() - 20, changed);
       }},
      {"replaced by another file with the same bytes and more",
       [](const fs::path& path, const std::string& content) {
         fs::path replacement = path.string() + ".new";
         writeFile(replacement, content + claudeSays(done("MW-5")));
         fs::rename(replacement, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = claudeHeader() + claudeSays(done("MW-1"));
    SessionWatch linked = linkTo(content);
    c.change(transcript(), content);
    std::uint64_t end = fs::file_size(transcript());

    // The poll skips to the new end with the new identity and anchor, and reports neither MW-1 nor
    // MW-5.
    SessionWatch reset = pollOne();
    EXPECT_EQ(reset.status, SessionWatchStatus::kSourceReset);
    EXPECT_EQ(reset.offset, end);
    EXPECT_EQ(reset.fileIdentity, identityOf(transcript()));
    EXPECT_EQ(reset.anchor, anchorBefore(files::readFile(transcript()), end));
    EXPECT_TRUE(completions().empty()) << "history is never read";

    append(transcript(), claudeSays(done("MW-2")));
    EXPECT_EQ(pollOne().status, SessionWatchStatus::kWatching);
    EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-2", 1}}));

    SessionWatcher(store()).unlink(kRun);
    seed([](StoreSnapshot& s) {
      s.events.clear();
      for (Todo& t : s.plans[0].todos) t.status = TodoStatus::pending;
    });
  }
}

TEST_F(SessionWatching, FailuresShowInTheStatusAndKeepThePlace) {
  SessionWatch linked = linkTo(claudeHeader());
  append(transcript(), claudeSays(done("MW-1")));
  std::string away = transcript().string() + ".away";

  // Gone: the platform's error; back with nothing new: recovered.
  fs::rename(transcript(), away);
  SessionWatch gone = pollOne();
  EXPECT_TRUE(gone.status.starts_with("Cannot watch: ")) << gone.status;
  EXPECT_NE(gone.status.find("No such file"), std::string::npos) << gone.status;
  EXPECT_EQ(gone.offset, linked.offset);
  fs::rename(away, transcript());

  // Not a regular file: refused without reading or waiting.
  fs::rename(transcript(), away);
  ASSERT_EQ(::mkfifo(transcript().c_str(), 0600), 0);
  EXPECT_EQ(pollOne().status, "Cannot watch: Conflict: source must be a regular file");
  fs::remove(transcript());
  fs::rename(away, transcript());

  // The store refuses: the same records are read again at the next poll.
  seed([](StoreSnapshot& s) { s.runs[0].planID = "gone"; });
  SessionWatch refused = pollOne();
  EXPECT_EQ(refused.status, "Cannot watch: Not found: gone");
  EXPECT_EQ(refused.offset, linked.offset);
  seed([](StoreSnapshot& s) { s.runs[0].planID = "P"; });
  SessionWatch delivered = pollOne();
  EXPECT_EQ(delivered.status, SessionWatchStatus::kWatching);
  EXPECT_EQ(delivered.offset, fs::file_size(transcript()));

  // A lost save re-reads what was delivered; the store records it once.
  writeWatches({linked});
  pollOne();
  EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-1", 1}}));
  EXPECT_EQ(eventIDs("session_activity").size(), 1u);

  // Another session's header: stuck until relinked.
  std::string content = files::readFile(transcript());
  // Replaces the header with one for session S9 and keeps the rest of the file.
  writeFile(transcript(), claudeHeader("S9") + content.substr(claudeHeader().size()));
  SessionWatch changed = pollOne();
  // The offset is kept, and restoring the file recovers the watch without a relink.
  EXPECT_EQ(changed.status, "Cannot watch: Conflict: session identity changed; relink the correct session");
  EXPECT_EQ(changed.offset, delivered.offset);
  writeFile(transcript(), content);
  EXPECT_EQ(pollOne().status, SessionWatchStatus::kRecovered);
}

TEST_F(SessionWatching, EndedOrMissingRunsAreStoppedWithoutReadingTheirTranscripts) {
  linkTo(claudeHeader());
  append(transcript(), claudeSays(done("MW-1")));
  fs::path away = transcript().string() + ".away";
  // The file is moved away, so any read would show as a failure and not as stopped.
  fs::rename(transcript(), away);
  store().finishRun({.runID = kRun, .status = RunStatus::paused});
  EXPECT_EQ(pollOne().status, SessionWatchStatus::kStopped);
  seed([](StoreSnapshot& s) { s.runs.clear(); });
  // With the run gone from the store, the watch is stopped as well.
  EXPECT_EQ(pollOne().status, SessionWatchStatus::kStopped);
  EXPECT_TRUE(completions().empty());
}

TEST_F(SessionWatching, AThreeMegabyteBacklogIsReadInTwoPolls) {
  SessionWatch linked = linkTo(claudeHeader());
  std::string backlog = claudeSays(done("MW-1"));
  const std::string filler(700, '.');
  while (backlog.size() < 3 * 1024 * 1024)
    backlog += claudeSays("Still going " + std::to_string(backlog.size()) + filler);
  // The record that straddles the read limit, and the last one, both report.
  std::size_t straddling = backlog.rfind('\n', SessionWatcher::kMaxChunk - 1) + 1;
  // Longer than any other record, so that it surely crosses the limit.
  std::string report = claudeSays(std::string(2000, '.') + "\n" + done("MW-2"));
  // At 2000+ dots the report is longer than the filler records of about 800 bytes, so it crosses
  // the limit and the first poll stops just before it.
  backlog.insert(straddling, report);
  backlog += claudeSays(done("MW-3"));
  append(transcript(), backlog);

  SessionWatch first = pollOne();
  EXPECT_EQ(first.offset, linked.offset + straddling);
  EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-1", 1}}));
  SessionWatch second = pollOne();
  EXPECT_EQ(second.offset, fs::file_size(transcript()));
  EXPECT_EQ(second.lastSummary, done("MW-3"));
  EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-1", 1}, {"MW-2", 1}, {"MW-3", 1}}));
  // The first poll stores the MW-1 record and its last whole record; the second stores the MW-2
  // and MW-3 records, and MW-3's record is also its latest.
  EXPECT_EQ(eventIDs("session_activity").size(), 4u) << "each poll: its completions and its latest record";
}

TEST_F(SessionWatching, ARecordOverTheReadLimitStopsTheWatchUntilRelinked) {
  SessionWatch linked = linkTo(claudeHeader());
  // With the JSON around it, this one line is longer than kMaxChunk, so it never fits in a read.
  append(transcript(), claudeSays(std::string(SessionWatcher::kMaxChunk, 'x')));

  const std::string stuck = "Cannot watch: Conflict: session record exceeds 2 MiB; relink after that record completes";
  SessionWatch first = pollOne();
  EXPECT_EQ(first.status, stuck);
  EXPECT_EQ(first.offset, linked.offset);
  Fingerprint state = watchFingerprint();
  // A stuck watch polls to the same result and leaves the state file unwritten.
  EXPECT_EQ(pollOne(), first);
  EXPECT_EQ(Fingerprint::of(watchStatePath()), state);

  // Relinking as told starts afresh after the record.
  SessionWatch relinked = SessionWatcher(store()).link(kRun, transcript().string(), SessionFormat::claude);
  // The relink starts at the file's end, past the oversized record.
  EXPECT_EQ(relinked.offset, fs::file_size(transcript()));
  EXPECT_EQ(relinked.status, SessionWatchStatus::kWaiting);
  append(transcript(), claudeSays(done("MW-4")));
  EXPECT_EQ(pollOne().status, SessionWatchStatus::kWatching);
  EXPECT_EQ(completions(), (std::map<std::string, int>{{"MW-4", 1}}));
}

TEST_F(SessionWatching, SubagentTranscriptsBesideTheParentAreLinked) {
  // The parent watch is R1 on transcripts/session.jsonl, so its subagents live in
  // transcripts/session/subagents.
  linkTo(claudeHeader());
  fs::path subagents = transcripts() / "session" / "subagents";
  writeFile(subagents / "agent-a1.jsonl", claudeHeader("S1", "a1"));
  writeFile(subagents / "agent-a2.jsonl", claudeHeader("S1", "other"));
  // What an unchecked "../x" would reach.
  writeFile(subagents / "agent-.." / "x.jsonl", claudeHeader("S1", "../x"));
  auto subagent = [](std::string id, std::string agentID, std::string parent = kRun,
                     RunStatus status = RunStatus::active) {
    RunRecord r = run(std::move(id), "P", status, "S1");
    r.agentID = std::move(agentID);
    r.parentRunID = std::move(parent);
    return r;
  };
  std::vector<RunRecord> runs = {
      subagent("A1", "a1"),
      subagent("A2", "a2"),                             // its transcript names another agent
      subagent("A3", "a3"),                             // no transcript
      subagent("A4", "../x"),                           // never a path
      subagent("A5", "a1", kRun, RunStatus::finished),  // not active
      subagent("A6", "a1", "R9"),                       // parent not watched
  };
  seed([&](StoreSnapshot& s) { s.runs.insert(s.runs.end(), runs.begin(), runs.end()); });

  // Only A1 has an active run, a watched parent, a safe agent ID and a transcript whose header
  // names that agent; the call returns the IDs it linked.
  EXPECT_EQ(SessionWatcher(store()).linkSubagentTranscripts(runs), std::vector<std::string>{"A1"});
  std::vector<SessionWatch> watches = SessionWatcher(store()).reports();
  ASSERT_EQ(watches.size(), 2u);
  // The new watch follows the parent's watch in the state.
  EXPECT_EQ(watches[1].sourcePath, (subagents / "agent-a1.jsonl").string());
  EXPECT_EQ(watches[1].agentID, "a1");
  EXPECT_TRUE(SessionWatcher(store()).linkSubagentTranscripts(runs).empty()) << "already linked";

  {
    files::FileLock held(files::lockFileOf(watchStatePath()), files::FileLock::Wait::fail);
    // With the state locked, the call links nothing and returns empty instead of throwing.
    EXPECT_TRUE(SessionWatcher(store()).linkSubagentTranscripts({subagent("A7", "a1")}).empty());
  }
  // A Codex parent has no subagent transcripts.
  SessionWatcher(store()).unlink(kRun);
  linkTo(codexHeader(), SessionFormat::codex);
  // R1's watch is now Codex, so even A7's matching agent gets no subagent link.
  EXPECT_TRUE(SessionWatcher(store()).linkSubagentTranscripts({subagent("A7", "a1")}).empty());
}

}  // namespace
}  // namespace marlowick
