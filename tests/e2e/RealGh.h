// Holds the argument vectors the fake gh received against the real GitHub CLI
// (Debian's gh), which must parse each of them: with no login it must stop at
// the login, and with a dummy token at the network, a proxy on a closed local
// port. A usage error (an unknown flag or JSON field) fails the test.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliTesting.h"
#include "support/FakeGh.h"

namespace marlowick::testing {

inline const std::filesystem::path kRealGh = "/usr/bin/gh";

// A local port that nothing listens on: bound, read and closed again.
inline int closedLocalPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no local port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

inline void expectRealGhParses(const FakeGh::Call& call, const std::filesystem::path& scratch) {
  SCOPED_TRACE("gh argument vector: " + [&] {
    std::string shown;
    for (const auto& argument : call.args) shown += " [" + argument + "]";
    return shown;
  }());
  ASSERT_TRUE(std::filesystem::exists(kRealGh)) << "scripts/deps installs Debian's gh";

  // The files the program handed over are gone by now; their recorded copies stand in.
  std::vector<std::string> arguments = call.args;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if ((arguments[i - 1] == "--input" || arguments[i - 1] == "--body-file") && call.input) {
      arguments[i] = (scratch / ("input-" + std::to_string(i))).string();
      std::ofstream(arguments[i], std::ios::binary) << *call.input;
    }
  }
  std::string proxy = "http://127.0.0.1:" + std::to_string(closedLocalPort());
  std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", scratch.string()},
      {"GH_CONFIG_DIR", (scratch / "gh-config").string()},
      {"XDG_CONFIG_HOME", scratch.string()},
      {"HTTPS_PROXY", proxy},
      {"HTTP_PROXY", proxy},
      {"https_proxy", proxy},
      {"http_proxy", proxy},
      {"NO_PROXY", std::nullopt},
      {"no_proxy", std::nullopt},
      {"GH_NO_UPDATE_NOTIFIER", "1"},
      {"GH_PROMPT_DISABLED", "1"},
      {"GH_HOST", std::nullopt},
      {"GH_REPO", std::nullopt},
      {"GH_TOKEN", std::nullopt},
      {"GITHUB_TOKEN", std::nullopt},
      {"GH_ENTERPRISE_TOKEN", std::nullopt},
      {"GITHUB_ENTERPRISE_TOKEN", std::nullopt},
  };
  auto looksLikeUsageError = [](const std::string& output) {
    for (const char* sign : {"unknown flag", "unknown shorthand", "Unknown JSON field", "accepts ", "Usage:",
                             "invalid argument", "required flag", "unknown command", "flag needs an argument"}) {
      if (output.find(sign) != std::string::npos) return true;
    }
    return false;
  };

  clitest::Outcome anonymous = clitest::runProgram(kRealGh, {arguments, "", clitest::StdoutTarget::pipe, environment});
  std::string said = anonymous.out + anonymous.err;
  EXPECT_FALSE(looksLikeUsageError(said)) << said;
  EXPECT_EQ(anonymous.status, 4) << said;
  EXPECT_NE(said.find("gh auth login"), std::string::npos) << said;

  environment["GH_TOKEN"] = "dummy-token";
  environment["GH_ENTERPRISE_TOKEN"] = "dummy-token";
  clitest::Outcome signedIn = clitest::runProgram(kRealGh, {arguments, "", clitest::StdoutTarget::pipe, environment});
  said = signedIn.out + signedIn.err;
  EXPECT_FALSE(looksLikeUsageError(said)) << said;
  EXPECT_NE(signedIn.status, 0) << said;
  EXPECT_TRUE(said.find("connection refused") != std::string::npos || said.find("gh auth login") != std::string::npos)
      << said;
}

}  // namespace marlowick::testing
