// Text that names a file, driven through the built programs: a NUL that
// would cut a checked path short is refused before anything is touched, and a
// side file that does not decode is named in the error line.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CliTesting.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;

class FileNamingText : public CliTest {
 protected:
  // A local plan with an active run of session "sess"; returns the run's ID.
  std::string startRun() const {
    std::string planID = text(okJSON({"register-local-plan"}, R"({"title":"Named","creationRequestKey":"k",)"
                                                              R"("todos":[{"id":"T1","description":"Build it"}]})")
                                  .at("id"));
    return text(okJSON({"start-run", "--plan-id", planID, "--agent", "codex", "--session-id", "sess"}).at("id"));
  }

  // A Codex transcript of session "sess" at `path`, whatever its name.
  static void writeTranscript(const fs::path& path) {
    std::ofstream(path) << R"({"type":"session_meta","timestamp":"2026-01-01T00:00:00Z","payload":{"id":"sess"}})"
                        << "\n";
  }

  // The server's answer to one tools/call after initialize: the result object.
  value mcpCall(const std::string& tool, const boost::json::object& arguments) const {
    boost::json::object call{{"jsonrpc", "2.0"},
                             {"id", 2},
                             {"method", "tools/call"},
                             {"params", boost::json::object{{"name", tool}, {"arguments", arguments}}}};
    std::string requests = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                           "\n" +
                           boost::json::serialize(call) + "\n";
    Outcome served = runProgram(MARLOWICK_MCP, {{}, requests, StdoutTarget::pipe, baseEnvironment()});
    EXPECT_EQ(served.status, 0) << served.err;
    std::string out = served.out;
    std::size_t second = out.find('\n') + 1;
    return boost::json::parse(out.substr(second, out.find('\n', second) - second)).at("result");
  }

  // Every entry below the store's folder with its bytes, to show that nothing was written.
  std::vector<std::pair<std::string, std::string>> storeFolderContents() const {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const auto& entry : fs::recursive_directory_iterator(store().parent_path())) {
      contents.emplace_back(entry.path().string(),
                            entry.is_regular_file() ? files::readFile(entry.path(), files::kAnySize) : "");
    }
    std::ranges::sort(contents);
    return contents;
  }
};

// The watched path as the system would read it is a real transcript of the
// run's own session, so only the NUL can refuse these; the text up to it is
// what the checks would not see.
TEST_F(FileNamingText, ANulInAWatchedSourcePathIsRefusedAsABadPathAndNothingIsWritten) {
  std::string runID = startRun();
  writeTranscript(root() / "notes.txt");
  writeTranscript(root() / "session.jsonl");
  const std::string nul(1, '\0');
  const std::vector<std::string> sourcePaths = {
      (root() / "notes.txt").string() + nul + "/x.jsonl",
      (root() / "session.jsonl").string() + nul + "/x.jsonl",
      (root() / "session.jsonl").string() + nul + ".jsonl",
      (root() / "session.jsonl").string() + nul + "/../session.jsonl",
  };
  auto before = storeFolderContents();
  for (const std::string& sourcePath : sourcePaths) {
    value result = mcpCall("watch_session", {{"runID", runID}, {"sourcePath", sourcePath}, {"format", "codex"}});
    EXPECT_EQ(result.at("isError"), value(true)) << result;
    EXPECT_EQ(result.at("content").at(0).at("text"), value("Conflict: select an absolute session .jsonl path"))
        << result;
  }
  EXPECT_EQ(storeFolderContents(), before);
  EXPECT_FALSE(fs::exists(StoreFiles(store()).watchState()));
  EXPECT_EQ(ok({"watch-status"}), "[]\n");
}

// A transcript that is not there is named as every other missing file is,
// in the command's line and the tool's result alike, and nothing is linked.
TEST_F(FileNamingText, AMissingTranscriptIsNamedAsAnyMissingFileIs) {
  std::string runID = startRun();
  writeTranscript(root() / "session.jsonl");
  fs::create_symlink(root() / "gone.jsonl", root() / "linked.jsonl");
  struct Case {
    fs::path source;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {root() / "no-such.jsonl", "No such file or directory"},
      {root() / "no-such-folder" / "session.jsonl", "No such file or directory"},
      {root() / "linked.jsonl", "No such file or directory"},
      {root() / "session.jsonl" / "session.jsonl", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    const std::string expected = c.source.string() + ": " + c.reason;
    EXPECT_EQ(fails({"watch-session", "--run-id", runID, "--source", c.source.string(), "--format", "codex"}),
              "marlowick: " + expected + "\n");
    value result = mcpCall("watch_session", {{"runID", runID}, {"sourcePath", c.source.string()}, {"format", "codex"}});
    EXPECT_EQ(result.at("isError"), value(true)) << result;
    EXPECT_EQ(result.at("content").at(0).at("text"), value(expected)) << result;
  }
  EXPECT_EQ(ok({"watch-status"}), "[]\n");
}

// Each side file cut short: every command that reads it says which file it
// is, in the line the person reads, around the decoder's own words. The store
// is the file the person set, so its line stays as it was.
TEST_F(FileNamingText, ADamagedSideFileIsNamedInTheErrorLine) {
  std::string runID = startRun();
  writeTranscript(root() / "session.jsonl");
  const std::string damage = "The data couldn't be read because it isn't in the correct format: incomplete JSON";
  const fs::path folder = store().parent_path();
  const StoreFiles files(store());

  struct Case {
    fs::path file;
    std::vector<std::string> command;  // empty: the MCP tool below
    std::string tool = {};
    boost::json::object arguments = {};
  };
  const std::vector<Case> cases = {
      {files.watchState(), {"watch-status"}},
      {files.watchState(), {"watch-once"}},
      {files.watchState(),
       {"watch-session", "--run-id", runID, "--source", (root() / "session.jsonl").string(), "--format", "codex"}},
      {files.watchState(), {"unwatch-session", "--run-id", runID}},
      {files.watchState(), {}, "watch_status"},
      {files.watchState(), {}, "unwatch_session", {{"runID", runID}}},
      {files.githubSettings(), {"import-issue", "--repo", "octo/app", "--issue", "1"}},
      {files.githubSettings(),
       {},
       "connect_github",
       {{"planID", "P"}, {"issueURL", "https://github.com/octo/app/issues/1"}, {"expectedPlanRevision", 1}}},
      {files.companionSettings(), {"companion", "status"}},
      {files.companionOutbox(), {"companion", "status"}},
  };
  for (const Case& c : cases) {
    std::ofstream(c.file) << R"({"cut":)";
    std::string expected = c.file.string() + ": " + damage;
    if (c.command.empty()) {
      value result = mcpCall(c.tool, c.arguments);
      EXPECT_EQ(result.at("isError"), value(true)) << c.tool;
      EXPECT_EQ(result.at("content").at(0).at("text"), value(expected)) << c.tool;
    } else {
      EXPECT_EQ(fails(c.command), "marlowick: " + expected + "\n") << c.command[0];
    }
    EXPECT_EQ(files::readFile(c.file), R"({"cut":)") << c.file;
    fs::remove(c.file);
  }

  std::ofstream(store()) << R"({"cut":)";
  EXPECT_EQ(fails({"watch-status"}), "marlowick: " + damage + "\n");
}

}  // namespace
}  // namespace marlowick::clitest
