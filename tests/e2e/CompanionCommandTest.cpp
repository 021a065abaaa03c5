// `marlowick companion ...` as a user runs it: through the helper program
// beside marlowick, with marlowick's error line and exit status.
#include <fstream>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

constexpr const char* kUsage =
    "companion status|enable --relay <url>|disable|resume\n"
    "companion evidence --plan-id <id> on|off\n"
    "companion pending-devices|approve --device-id <id>|revoke --device-id <id>|publish-once\n"
    "companion sign-in --email <address>|verify --code <code>|sign-out\n"
    "companion create-workspace [--name <name>] [--replace-publisher]";

TEST_F(CliTest, CompanionRefusalsThatNeedNoPublisher) {
  const std::string retired =
      "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  for (const Case& c : {
           Case{{"companion"}, kUsage},
           Case{{"companion", "STATUS"}, kUsage},
           Case{{"companion", ""}, kUsage},
           Case{{"companion", "share", "--plan-id", "P"}, retired},
           Case{{"companion", "unshare"}, retired},
           Case{{"companion", "enable", "--relay"}, "companion enable requires --relay <url>"},
           Case{{"companion", "evidence", "on"}, "companion evidence requires --plan-id"},
           Case{{"companion", "evidence", "on", "--plan-id", "P"}, "companion evidence --plan-id <id> on|off"},
           Case{{"companion", "approve"}, "companion approve requires --device-id"},
           Case{{"companion", "revoke", "--device-id"}, "companion revoke requires --device-id"},
           Case{{"companion", "sign-in"}, "companion sign-in requires --email"},
           Case{{"companion", "verify", "--challenge-id", "C"}, "companion verify requires --code"},
       }) {
    EXPECT_EQ(fails(c.arguments), "marlowick: " + c.message + "\n") << c.arguments.back();
  }
}

// marlowick looks for the helper beside its own executable only; without it
// the store still speaks first, then a line says what is missing.
TEST_F(CliTest, CompanionWithoutItsHelperProgram) {
  fs::path lone = root() / "bin" / "marlowick";
  fs::create_directories(lone.parent_path());
  fs::copy_file(MARLOWICK_CLI, lone);
  auto environment = baseEnvironment();
  environment["PATH"] = fs::path(MARLOWICK_CLI).parent_path().string() + ":/usr/bin:/bin";  // never searched
  Outcome outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "marlowick: cannot run the companion commands: " + (root() / "bin").string() +
                             "/marlowick-companion: No such file or directory\n");

  fs::create_directories(store().parent_path());
  std::ofstream(store()) << R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":6})";
  outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.err, "marlowick: Conflict: store schema 6 is newer than this app supports\n");
}

// Every shared object costs every invocation its loading time; the
// companion's libraries belong to the helper alone.
TEST(LinkSets, ProgramsLoadNoCompanionLibraries) {
  for (const char* program : {MARLOWICK_CLI, MARLOWICK_MCP}) {
    Outcome ldd = runProgram("/usr/bin/ldd", {{program}, "", StdoutTarget::pipe, {}});
    ASSERT_EQ(ldd.status, 0) << ldd.err;
    for (const char* library : {"libcurl", "libsecret", "libglib", "libgio", "libgobject", "libqrencode", "libpng"}) {
      EXPECT_EQ(ldd.out.find(library), std::string::npos) << program << " loads " << library << "\n" << ldd.out;
    }
  }
}

}  // namespace
}  // namespace marlowick::clitest
