// The command-line program when one of its own files is a FIFO: a clear
// error and an end, never a hang; a FIFO the person names with --input is
// still read.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "CliTesting.h"
#include "platform/Subprocess.h"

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

}  // namespace
}  // namespace marlowick::clitest
