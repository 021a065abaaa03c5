// The command-line program and its own files: a FIFO in place of one is a
// clear error and an end, never a hang (a FIFO the person names with --input
// is still read); a file far over its reader's limit is refused before it is
// read; and a store named through a link keeps every file beside the store
// the link names.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "CliTesting.h"
#include "platform/Files.h"
#include "platform/Subprocess.h"
#include "support/BytesRead.h"

namespace marlowick::clitest {
namespace {

using namespace std::chrono_literals;

class CliStateFiles : public CliTest {
 protected:
  // Runs the program through bash (for process substitution) with the test's
  // environment; a run still going after a minute (it takes milliseconds) is
  // ended and reported.
  platform::Subprocess::Result bash(const std::string& command) const {
    std::vector<std::string> arguments;
    for (const auto& [name, value] : baseEnvironment()) arguments.push_back(name + "=" + value.value_or(""));
    arguments.insert(arguments.end(), {"/bin/bash", "-c", command, "bash", MARLOWICK_CLI});
    platform::Subprocess::Options options;
    options.output = platform::Subprocess::Output::pipe;
    options.errors = platform::Subprocess::Errors::joined;
    options.timeout = platform::Subprocess::Timeout{60s, 1s};
    platform::Subprocess::Result result = platform::Subprocess::run("/usr/bin/env", arguments, options);
    EXPECT_FALSE(result.timedOut) << command << ": still running after a minute";
    return result;
  }

  // Runs `command` through bash; `bytesRead` is what it read meanwhile, the
  // children bash waited for included (/proc/<bash>/io's "rchar").
  struct Counted {
    platform::Subprocess::Result result;
    std::uint64_t bytesRead = 0;
  };
  Counted bashCountingReads(const std::string& command) const {
    const std::string count = "sed -n 's/^rchar: //p' /proc/$$/io; ";
    Counted counted{bash(count + command + "; s=$?; " + count + "exit $s")};
    std::string& output = counted.result.output;
    std::size_t firstEnd = output.find('\n');
    std::size_t lastStart = output.rfind('\n', output.size() - 2);
    if (firstEnd == std::string::npos || lastStart == std::string::npos || lastStart < firstEnd) {
      ADD_FAILURE() << output;
      return counted;
    }
    counted.bytesRead = std::stoull(output.substr(lastStart + 1)) - std::stoull(output.substr(0, firstEnd));
    output = output.substr(firstEnd + 1, lastStart - firstEnd);
    return counted;
  }

  // The same environment with the store named by another path.
  Outcome cliAt(const fs::path& storePath, std::vector<std::string> arguments) const {
    auto environment = baseEnvironment();
    environment["MARLOWICK_STORE"] = storePath.string();
    return runProgram(MARLOWICK_CLI, {std::move(arguments), "", StdoutTarget::pipe, environment});
  }
};

TEST_F(CliStateFiles, AFifoInPlaceOfAStateFileIsAClearErrorAndTheCommandEnds) {
  struct Case {
    fs::path fifo;
    std::string command;
  };
  const Case cases[] = {
      {store(), "snapshot"},
      {store().parent_path() / "store-v3.watchers.json", "watch-status"},
      {store().parent_path() / "github-settings.json", "import-issue --repo octo/app --issue 1"},
      {store().parent_path() / "companion-publisher.json", "companion status"},
  };
  fs::create_directories(store().parent_path());
  for (const Case& c : cases) {
    if (c.fifo != store()) ok({"snapshot"});  // a real store beside the FIFO
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
    platform::Subprocess::Result result = bash("\"$1\" " + c.command);
    EXPECT_EQ(result.exitStatus, 1) << c.command;
    EXPECT_EQ(result.output, "marlowick: " + c.fifo.string() + ": Not a regular file\n") << c.command;
    EXPECT_TRUE(fs::is_fifo(c.fifo)) << c.command;
    fs::remove(c.fifo);
  }
}

TEST_F(CliStateFiles, InputFromAProcessSubstitutionIsStillRead) {
  platform::Subprocess::Result result = bash(
      "\"$1\" register-local-plan --input <(printf '%s' "
      "'{\"title\":\"Piped\",\"creationRequestKey\":\"k\",\"todos\":[{\"id\":\"t1\",\"description\":\"d\"}]}')");
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(text(okJSON({"snapshot"}).at("plans").at(0).at("title")), "Piped");
}

// Sparse files of 1 GiB, twice the most a reader takes: each is refused with
// the readers' own error without being read.
TEST_F(CliStateFiles, AFileOverItsReadersLimitIsRefusedBeforeItIsRead) {
  struct Case {
    fs::path file;
    std::string command;
  };
  const fs::path folder = store().parent_path();
  const fs::path input = root() / "input.json";
  const Case cases[] = {
      {store(), "snapshot"},
      {folder / "store-v3.watchers.json", "watch-status"},
      {folder / "github-settings.json", "import-issue --repo octo/app --issue 1"},
      {folder / "companion-publisher.json", "companion status"},
      {input, "register-local-plan --input " + input.string()},
      {input, "register-local-plan < " + input.string()},
  };
  fs::create_directories(folder);
  for (const Case& c : cases) {
    testing::makeSparse(c.file, testing::kGiB);
    Counted run = bashCountingReads("\"$1\" " + c.command);
    EXPECT_EQ(run.result.exitStatus, 1) << c.command;
    EXPECT_EQ(run.result.output, std::string("marlowick: ") + testing::kTooLarge + "\n") << c.command;
    EXPECT_LT(run.bytesRead, 64u << 20) << c.command;
    fs::remove(c.file);
  }
}

// The store named through a link of the person's, relative and dangling until
// the first write: whichever name a command is given, it finds the store's
// files beside the store the link names.
TEST_F(CliStateFiles, EveryNameOfOneStoreSeesOneState) {
  const fs::path target = root() / "real" / "store-v3.json";
  fs::create_directories(target.parent_path());
  fs::create_directories(store().parent_path());
  fs::create_symlink(fs::path("..") / "real" / "store-v3.json", store());

  std::string planID = text(okJSON({"register-local-plan"}, R"({"title":"Linked","creationRequestKey":"k",)"
                                                            R"("todos":[{"id":"T1","description":"Build it"}]})")
                                .at("id"));
  std::string runID =
      text(okJSON({"start-run", "--plan-id", planID, "--agent", "codex", "--session-id", "sess"}).at("id"));
  fs::path transcript = root() / "session.jsonl";
  std::ofstream(transcript) << R"({"type":"session_meta","timestamp":"2026-01-01T00:00:00Z","payload":{"id":"sess"}})"
                            << "\n";
  ok({"watch-session", "--run-id", runID, "--source", transcript.string(), "--format", "codex"});
  Outcome status = cliAt(target, {"watch-status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(boost::json::parse(status.out).as_array().size(), 1u) << status.out;
  EXPECT_EQ(status.out, ok({"watch-status"}));

  files::writeAtomically(target.parent_path() / "github-settings.json", R"({"enabled":false,"defaultRepository":""})");
  EXPECT_EQ(fails({"import-issue", "--repo", "octo/app", "--issue", "1"}),
            "marlowick: Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains "
            "available.\n");

  ok({"companion", "evidence", "--plan-id", planID, "on"});
  Outcome companion = cliAt(target, {"companion", "status"});
  EXPECT_EQ(boost::json::parse(companion.out).at("evidenceSummaryPlanIDs"),
            boost::json::array{boost::json::value(planID)})
      << companion.err;

  fs::path archive = text(okJSON({"delete-plan", "--plan-id", planID, "--force"}).at("archivePath"));
  EXPECT_EQ(archive.parent_path(), target.parent_path() / "deleted-plans");
  EXPECT_TRUE(fs::is_regular_file(archive));

  std::vector<std::string> besideLink;
  for (const auto& entry : fs::directory_iterator(store().parent_path())) {
    besideLink.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(besideLink, std::vector<std::string>{"store-v3.json"});
}

}  // namespace
}  // namespace marlowick::clitest
