// The session-watch commands of marlowick against real transcripts.
#include <fstream>

#include "CliTesting.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"
#include "platform/Timestamp.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;

// Adds to CliTest the paths of the watch-state file and of a Codex transcript under the test root,
// plus a helper that registers a plan and starts the run a watch links to.
class CliWatchTest : public CliTest {
 protected:
  // The watch state is the file StoreFiles derives from the store path; tests check whether it
  // exists to prove that a command wrote nothing.
  fs::path watchState() const { return StoreFiles(store()).watchState(); }
  fs::path transcript() const { return root() / "codex" / "session.jsonl"; }

  // Creates the transcript's folder on first use and opens in binary append mode, so earlier
  // records keep their byte offsets and a watch's saved offset stays valid after each append.
  void append(const std::string& records) const {
    fs::create_directories(transcript().parent_path());
    std::ofstream(transcript(), std::ios::binary | std::ios::app) << records;
  }

  // A plan of one todo and an active run of session "sess"; returns the run's ID.
  std::string startRun(const std::string& planID = "plan") {
    // The plan JSON is built by concatenation, so planID must hold no quote or backslash; it
    // becomes the creationRequestKey, not the plan's ID.
    std::string plan = R"({"title":"Watched","creationRequestKey":")" + planID +
                       R"(","todos":[{"id":"MW-1","description":"Build it"}]})";
    std::string id = text(okJSON({"register-local-plan"}, plan).at("id"));
    planID_ = id;
    // Session "sess" must equal the payload id of the transcript's session_meta record, which is
    // what lets watch-session accept the transcript.
    return text(okJSON({"start-run", "--plan-id", id, "--agent", "codex", "--session-id", "sess"}).at("id"));
  }

  // Empty until startRun runs; afterwards it holds the ID the store gave the plan.
  std::string planID_;
};

TEST_F(CliWatchTest, UsageAndEmptyState) {
  const std::string usage =
      "marlowick: watch-session requires --run-id, --source /absolute/session.jsonl, --format codex|claude\n";
  // A missing --format, a format in the wrong case ("Codex") and a value-less --run-id all give
  // the same usage line, so the format match is case-sensitive.
  EXPECT_EQ(fails({"watch-session", "--run-id", "r", "--source", "/s.jsonl"}), usage);
  EXPECT_EQ(fails({"watch-session", "--run-id", "r", "--source", "/s.jsonl", "--format", "Codex"}), usage);
  // --run-id is the last argument and has no value, so it counts as absent.
  EXPECT_EQ(fails({"watch-session", "--source", "/s.jsonl", "--format", "codex", "--run-id"}), usage);
  EXPECT_EQ(fails({"unwatch-session"}), "marlowick: unwatch-session requires --run-id\n");
  EXPECT_FALSE(fs::exists(watchState())) << "usage failures write nothing";

  EXPECT_EQ(ok({"watch-status"}), "[]\n");
  // watch-once ignores an unknown flag, and with no watches it prints an empty array without
  // creating the store.
  EXPECT_EQ(ok({"watch-once", "--ignored"}), "[]\n");
  EXPECT_FALSE(fs::exists(store())) << "an empty poll writes no store";
  // Unwatching a run that was never linked is not an error.
  EXPECT_EQ(ok({"unwatch-session", "--run-id", "never-linked"}), "unlinked\n");
  EXPECT_EQ(ok({"watch-status"}), "[]\n");
}

TEST_F(CliWatchTest, LinkPollListAndUnlink) {
  std::string runID = startRun();
  // Only the session header is written before linking, so the link's offset equals the file size
  // and nothing written before the link is read as new output.
  append(R"({"type":"session_meta","timestamp":"2026-01-01T00:00:00Z","payload":{"id":"sess"}})"
         "\n");
  // A relative source path is refused before the file is read.
  EXPECT_EQ(fails({"watch-session", "--run-id", runID, "--source", "codex/session.jsonl", "--format", "codex"}),
            "marlowick: Conflict: select an absolute session .jsonl path\n");
  // The file holds a Codex header, so reading it as a claude transcript finds no session ID and
  // the link is refused.
  EXPECT_EQ(fails({"watch-session", "--run-id", runID, "--source", transcript().string(), "--format", "claude"}),
            "marlowick: Conflict: unsupported claude session header; source must contain its session ID\n");

  std::string linked = ok({"watch-session", "--run-id", runID, "--source", transcript().string(), "--format", "codex"});
  value watch = boost::json::parse(linked);
  EXPECT_EQ(text(watch.at("status")), "Watching \u2014 waiting for new session output");
  EXPECT_EQ(watch.at("offset").to_number<std::uint64_t>(), fs::file_size(transcript()));
  // The printed JSON has sorted keys: "anchor" appears before "fileIdentity".
  EXPECT_LT(linked.find("\"anchor\""), linked.find("\"fileIdentity\"")) << "sorted keys";

  using boost::json::object;
  object words{{"type", "output_text"}, {"text", "MW-1: done \u2014 built"}};
  object payload{{"type", "message"}, {"role", "assistant"}, {"content", boost::json::array{words}}};
  object said{
      {"type", "response_item"}, {"timestamp", timestamp::formatISO8601(timestamp::now())}, {"payload", payload}};
  append(boost::json::serialize(said) + "\n");
  std::string polled = ok({"watch-once"});
  value watches = boost::json::parse(polled);
  ASSERT_EQ(watches.as_array().size(), 1u);
  EXPECT_EQ(text(watches.at(0).at("status")), "Watching session output");
  EXPECT_EQ(text(watches.at(0).at("lastSummary")), "MW-1: done \u2014 built");
  value todo = okJSON({"get-plan", "--plan-id", planID_}).at("todos").at(0);
  EXPECT_EQ(text(todo.at("status")), "completed");
  EXPECT_EQ(text(todo.at("evidence").at(0)), "Agent-reported completion via codex session sess: built");

  // With nothing appended since the poll, watch-status prints exactly the JSON that watch-once
  // printed.
  EXPECT_EQ(ok({"watch-status"}), polled);
  {
    // Holding the watch state's lock makes watch-once fail at once instead of waiting, and its
    // error carries the system's EAGAIN message.
    files::FileLock held(files::lockFileOf(watchState()), files::FileLock::Wait::fail);
    std::string error = fails({"watch-once"});
    EXPECT_TRUE(error.starts_with("marlowick: ")) << error;
    EXPECT_NE(error.find("Resource temporarily unavailable"), std::string::npos) << error;
  }
  EXPECT_EQ(ok({"unwatch-session", "--run-id", runID}), "unlinked\n");
  EXPECT_EQ(ok({"watch-status"}), "[]\n");
}

}  // namespace
}  // namespace marlowick::clitest
