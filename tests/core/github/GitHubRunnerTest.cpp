/*
 * Tests GitHubSync::command, the runner beneath the GitHub integration. It runs gh with stdin from
 * /dev/null and stdout sent to a new owner-only file in the temporary folder, which is read back
 * and then removed. Any nonzero exit, death by a signal or time-out becomes one of two fixed
 * Conflict messages, while a launch that fails keeps the platform's own error. After a time-out
 * neither gh nor a child it started may still run. pagedObjects, which splits gh's concatenated
 * pages into objects, is tested here too.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/github/GitHubRunner.h"
#include "core/github/GitHubTesting.h"
#include "core/model/StoreError.h"
#include "platform/JsonDocument.h"
#include "support/ProcessWaits.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using fixture::failure;
using namespace githubtest;
// Neither message carries gh's stderr, so they can be compared exactly.
const std::string kTimedOut = "Conflict: GitHub timed out; progress is saved locally";
const std::string kFailed = "Conflict: GitHub request failed; check gh authentication/network and retry";

// Signal 0 only probes the pid; kill still succeeds on an exited child that was not reaped, so
// ESRCH shows that it was both ended and reaped.
bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(GitHubRunner, ReturnsTheOutputOfAPrivateFileAndRemovesIt) {
  FakeGh gh;
  // The output holds a byte that is not valid UTF-8, and it must come back unchanged; the stderr
  // text must not be mixed into it.
  const std::string printed = "[{\"login\":\"octo\"}]\n\xff binary too";
  gh.answerEveryCall(FakeGh::prints(printed, "noise on stderr"));
  EXPECT_EQ(GitHubSync::command(gh.executable(), {"api", "user", "--paginate"}), printed);

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", "user", "--paginate"}));
  EXPECT_EQ(calls[0].stdinSource, "/dev/null");
  // The file sits directly in the temporary folder, carries the runner's prefix and is readable by
  // its owner alone.
  EXPECT_EQ(fs::path(calls[0].stdoutSource).parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(fs::path(calls[0].stdoutSource).filename().string().starts_with("quorin-gh-"));
  EXPECT_EQ(calls[0].stdoutMode, "600");
  EXPECT_FALSE(fs::exists(calls[0].stdoutSource));
}

TEST(GitHubRunner, FailuresCarryOnlyTheFixedMessages) {
  struct Case {
    const char* name;
    FakeGh::Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"exit 1 with an explanation", FakeGh::fails(1, "{}", "HTTP 401: Bad credentials"), kFailed},
      {"killed by a signal", FakeGh::fails(137), kFailed},
      {"ends on SIGTERM within the grace", FakeGh::hangs(), kTimedOut},
      {"ignores SIGTERM", FakeGh::hangs(true), kTimedOut},
  };
  for (const Case& c : cases) {
    FakeGh gh;
    gh.answerEveryCall(c.answer);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] {
                GitHubSync::command(gh.executable(), {"api", "user"}, limitsFor({c.answer}));
              }),
              c.error)
        << c.name;
    // The time-out ended it, not the minute that the fake waits: a bound
    // far from both, which a loaded machine does not reach.
    auto elapsed = std::chrono::steady_clock::now() - started;
    // kShort waits 10 s and the fake sleeps a minute; 40 s separates the two even on a slow
    // machine.
    EXPECT_LT(elapsed, 40s) << c.name;
    auto calls = gh.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_TRUE(processGone(calls[0].pid)) << c.name << ": the child is ended and reaped";
  }
}

TEST(GitHubRunner, ATimeOutLeavesNothingOfGhRunning) {
  for (bool ignoreTerm : {false, true}) {
    // A time-out that came before gh had started its child and begun to
    // wait tells nothing; it comes again, later, until gh was ready first.
    int grandchild = 0;
    // Doubles the wait, 10, 20, 40, 80 and then 160 s, for at most five runs, stopping once a run
    // left the grandchild's pid behind.
    for (GitHubSync::RunLimits limits = kShort; !grandchild && limits.wait < 200s; limits.wait *= 2) {
      FakeGh gh;
      fs::path pidFile = gh.bin().parent_path() / "grandchild";
      FakeGh::Answer answer = FakeGh::hangs(ignoreTerm);
      // The script starts a background sleep, gh's own child, and writes that child's pid where
      // the test can read it.
      answer.script = "sleep 300 >/dev/null 2>&1 & echo $! >'" + pidFile.string() + "'";
      gh.answerEveryCall(answer);
      EXPECT_EQ(failure([&] { GitHubSync::command(gh.executable(), {"api", "user"}, limits); }), kTimedOut);
      std::ifstream in(pidFile);
      auto calls = gh.calls();
      // A fake that reported being ready must already have written the pid; if not, the test is
      // broken rather than merely early.
      if (!calls.empty() && calls[0].ready && !(in >> grandchild)) ADD_FAILURE() << "gh was ready without its child";
    }
    ASSERT_GT(grandchild, 0) << ignoreTerm;
    // The time-out has to reach gh's children too, not only the gh process the runner started.
    EXPECT_TRUE(testing::endsWithin10s(grandchild)) << "gh's own child " << grandchild << " is still running";
    ::kill(grandchild, SIGKILL);  // never left behind by a failing run
  }
}

TEST(GitHubRunner, AnExecutableThatCannotStartIsThePlatformsError) {
  // A fresh UUID in the name makes sure that no file exists at this path.
  auto missing = fs::temp_directory_path() / ("no-gh-" + crypto::newUUID());
  std::string error = failure([&] { GitHubSync::command(missing, {"api"}); });
  // A failed launch is reported with the platform's error, not turned into a Conflict; "(no
  // error)" is what failure gives back when nothing was thrown.
  EXPECT_FALSE(error.starts_with("Conflict: ")) << error;
  EXPECT_NE(error, "(no error)");
}

TEST(GitHubRunner, PaginatedListings) {
  const std::string unexpected = "Conflict: nope";
  // The second argument becomes the text of the Conflict raised for a well-formed listing of the
  // wrong shape.
  auto count = [&](std::string_view output) { return GitHubSync::detail::pagedObjects(output, "nope").size(); };
  EXPECT_EQ(count("[]"), 0u);
  EXPECT_EQ(count("[{\"a\":1},{\"b\":[]}]"), 2u);
  // gh --paginate prints each page as its own array directly after the last, and their objects are
  // joined in order.
  EXPECT_EQ(count("[{\"n\":1}][{\"n\":2},{\"n\":3}]"), 3u);  // pages one after another
  // Whitespace and line ends between pages are skipped, and empty pages add nothing.
  EXPECT_EQ(count(" [{}]\n\n[]\r\n[{}]\n"), 2u);
  // Well-formed JSON of the wrong shape is refused with the given message: no page at all, an
  // object, a non-object element, a nested array, or a value after a page.
  for (const char* output : {"", "  \n", "{}", "[1]", "[{}] {}", "[[{}]]", "[{}, null]", "\"x\"", "null"}) {
    EXPECT_EQ(failure([&] { count(output); }), unexpected) << output;
  }
  // Text that is not valid JSON throws json::DecodeError instead of the Conflict.
  for (const char* output : {"[", "[{}]x", "[{},]", "[{}] [", "[{\"a\":}]"}) {
    EXPECT_THROW(count(output), json::DecodeError) << output;
  }
  auto objects = GitHubSync::detail::pagedObjects("[{\"n\":1}][{\"n\":2}]", "nope");
  EXPECT_EQ(objects[1].at("n").as_int64(), 2);
}

}  // namespace
}  // namespace marlowick
