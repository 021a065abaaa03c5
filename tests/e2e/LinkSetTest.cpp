// Every shared object costs every invocation start-up time: the programs must
// not load the companion's network, secret-store and image libraries.
#include <gtest/gtest.h>

#include "e2e/CliTesting.h"

namespace marlowick::clitest {
namespace {

TEST(LinkSetTest, TheProgramsLoadNoneOfTheCompanionLibraries) {
  const std::string_view forbidden[] = {"libcurl", "libsecret", "libglib", "libgio", "libgobject", "libqrencode",
                                        "libpng"};
  for (const std::string program : {MARLOWICK_CLI, MARLOWICK_MCP}) {
    SCOPED_TRACE(program);
    Invocation invocation;
    invocation.arguments = {program};
    auto outcome = runProgram("/usr/bin/ldd", invocation);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_NE(outcome.out.find("libc.so"), std::string::npos) << outcome.out;
    for (auto library : forbidden) EXPECT_EQ(outcome.out.find(library), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace marlowick::clitest
