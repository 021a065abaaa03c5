// The credential store against a real Secret Service (GNOME Keyring in a
// D-Bus session of the test's own), and without one.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/CliTesting.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "support/FolderWalk.h"
#include "support/SecretServiceSession.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using clitest::Invocation;
using clitest::runProgram;

// Gives each test its own temporary root with home and runtime folders, removed in the destructor.
class CompanionKeychainTest : public ::testing::Test {
 protected:
  CompanionKeychainTest() : root_(fs::temp_directory_path() / ("marlowick-keychain-" + crypto::newUUID())) {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    // Owner-only, as the XDG base directory rules ask of a runtime directory.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~CompanionKeychainTest() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    // HOME and the runtime folder point into the test's root, so keyring files land where
    // filesHolding searches. SERVICE gets a fresh UUID on every call, so items stored by one test
    // never share a service name with another's.
    return {{"HOME", (root_ / "home").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"HELPER", std::string(COMPANION_HELPER)},
            {"SERVICE", "com.orvendale.marlowick.companion.test-" + crypto::newUUID()}};
  }

  // Every file under the temporary root that holds `secret` in clear.
  std::vector<fs::path> filesHolding(std::string_view secret) const {
    std::vector<fs::path> found;
    // The keyring daemon may still be quitting, and removing its files.
    for (const auto& entry : testsupport::entriesBelow(root_)) {
      // The error_code form and readFileIfExists let a file that vanishes between listing and
      // reading be skipped rather than fail the scan.
      std::error_code error;
      if (!entry.is_regular_file(error)) continue;
      auto bytes = files::readFileIfExists(entry.path());
      if (bytes && bytes->find(secret) != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  fs::path root_;
};

TEST_F(CompanionKeychainTest, WithoutASecretServiceEveryOperationSaysSo) {
  auto env = environment();
  // Points the session bus at a socket that does not exist under the root, so no Secret Service
  // can be reached.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-bus").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string operation;
  };
  const Case cases[] = {
      {{"get", "publisher-token"}, "read"},
      {{"set", "bootstrap-csrf"}, "add"},
      {{"remove", "sign-in-challenge"}, "delete"},
  };
  for (const auto& c : cases) {
    Invocation invocation;
    invocation.arguments = {"credentials", "com.orvendale.marlowick.companion"};
    // Given on standard input for the set case, and afterwards looked for in every file under the
    // root.
    invocation.input = "csrf-value";
    invocation.environment = env;
    invocation.arguments.insert(invocation.arguments.end(), c.arguments.begin(), c.arguments.end());
    auto outcome = runProgram(COMPANION_HELPER, invocation);
    EXPECT_EQ(outcome.status, 1);
    // Each subcommand fails with status 1 and names its own operation: read for get, add for set,
    // delete for remove.
    EXPECT_TRUE(outcome.err.starts_with("error Keychain " + c.operation + " failed with status ")) << outcome.err;
    EXPECT_NE(outcome.err.find("no Secret Service is available"), std::string::npos) << outcome.err;
    EXPECT_TRUE(filesHolding("csrf-value").empty());
  }
}

TEST_F(CompanionKeychainTest, TheRealSecretServiceKeepsItemsAcrossProcesses) {
  // "mwp_" followed by 20 'k' and 30 hex characters gives a 50-character body, inside the accepted
  // 43 to 128.
  const std::string token = "mwp_" + std::string(20, 'k') + crypto::sha256Hex("token").substr(0, 30);
  // clang-format off
  const std::string script = R"(
mkdir -p "$HOME/.local/share/keyrings"
printf 'unlock-password' | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
)" + std::string(testsupport::kAwaitSecretService) + R"(
step() { printf '%s: ' "$1"; shift; "$@" 2>&1 || echo "failed"; echo; }
step absent "$HELPER" credentials "$SERVICE" get publisher-token
step store sh -c 'printf "  %s\n" "$TOKEN" | "$HELPER" credentials "$SERVICE" store-token https://a.example:8443'
step stored "$HELPER" credentials "$SERVICE" get publisher-token
step origin "$HELPER" credentials "$SERVICE" get publisher-token-origin
step refused sh -c 'printf "mwp_short" | "$HELPER" credentials "$SERVICE" store-token https://b.example'
step origin-kept "$HELPER" credentials "$SERVICE" get publisher-token-origin
step session-origin sh -c 'printf "https://b.example" | "$HELPER" credentials "$SERVICE" set bootstrap-session-origin'
step challenge-origin sh -c 'printf "https://b.example" | "$HELPER" credentials "$SERVICE" set sign-in-challenge-origin'
step cookie sh -c 'printf "__Secure-mw_session=first" | "$HELPER" credentials "$SERVICE" set bootstrap-session'
step replaced sh -c 'printf "__Secure-mw_session=second" | "$HELPER" credentials "$SERVICE" set bootstrap-session'
step half "$HELPER" credentials "$SERVICE" session
step csrf sh -c 'printf "csrf-token" | "$HELPER" credentials "$SERVICE" set bootstrap-csrf'
step whole "$HELPER" credentials "$SERVICE" session
step cookie-value "$HELPER" credentials "$SERVICE" get bootstrap-session
step clear "$HELPER" credentials "$SERVICE" clear-session
step cleared "$HELPER" credentials "$SERVICE" session
step session-origin-cleared "$HELPER" credentials "$SERVICE" get bootstrap-session-origin
step challenge-origin-cleared "$HELPER" credentials "$SERVICE" get sign-in-challenge-origin
step clear-again "$HELPER" credentials "$SERVICE" clear-session
step kept "$HELPER" credentials "$SERVICE" get publisher-token
step token-origin-kept "$HELPER" credentials "$SERVICE" get publisher-token-origin
step remove "$HELPER" credentials "$SERVICE" remove publisher-token
step removed "$HELPER" credentials "$SERVICE" get publisher-token
)";
  // clang-format on
  auto env = environment();
  // Passed in the environment, so the script text never contains the token.
  env["TOKEN"] = token;
  // Left without a value here; dbus-run-session supplies the address of the private bus it starts.
  env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  auto outcome = runProgram("/usr/bin/dbus-run-session",
                            {.arguments = {"--", "/bin/sh", "-c", script}, .input = {}, .environment = env});
  // Each step prints its name, then the helper's output or "failed" when it exits non-zero. The
  // cases to watch: the refused token keeps its old origin, a cookie without CSRF is "no session",
  // and a second clear-session succeeds silently.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // One line a step, as the script prints them.
  // clang-format off
  EXPECT_EQ(outcome.out,
            "absent: absent\n\n"
            "store: \n"
            "stored: value " + token + "\n\n"
            "origin: value https://a.example:8443\n\n"
            "refused: error Publisher token rejected: expected a mwp_ token of 43...128 URL-safe characters\n"
            "failed\n\n"
            "origin-kept: value https://a.example:8443\n\n"
            "session-origin: \n"
            "challenge-origin: \n"
            "cookie: \n"
            "replaced: \n"
            "half: no session\n\n"
            "csrf: \n"
            "whole: session\n\n"
            "cookie-value: value __Secure-mw_session=second\n\n"
            "clear: \n"
            "cleared: no session\n\n"
            "session-origin-cleared: absent\n\n"
            "challenge-origin-cleared: absent\n\n"
            "clear-again: \n"
            "kept: value " + token + "\n\n"
            "token-origin-kept: value https://a.example:8443\n\n"
            "remove: \n"
            "removed: absent\n\n");
  // clang-format on
  // The keyring holds the items encrypted; no file has them in clear.
  EXPECT_TRUE(filesHolding(token).empty());
  // Neither the CSRF token nor the replacement cookie may appear in clear in any file under the
  // root.
  EXPECT_TRUE(filesHolding("csrf-token").empty());
  EXPECT_TRUE(filesHolding("__Secure-mw_session=second").empty());
}

}  // namespace
}  // namespace marlowick
