// Every shared object costs every invocation start-up time: the programs load
// the C library alone, and never the companion's network, secret-store and
// image libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/CliTesting.h"

namespace marlowick::clitest {
namespace {

// The objects ldd lists, by name: "libc.so.6 => /lib/... (0x...)" gives "libc.so.6".
std::vector<std::string> sharedObjects(const std::string& program) {
  Invocation invocation;
  invocation.arguments = {program};
  auto outcome = runProgram("/usr/bin/ldd", invocation);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> names;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    if (std::string name; words >> name) names.push_back(name.substr(name.find_last_of('/') + 1));
  }
  return names;
}

TEST(LinkSetTest, TheProgramsLoadOnlyTheCLibrary) {
  const std::string_view companion[] = {"libcurl",    "libsecret",   "libglib", "libgio",
                                        "libgobject", "libqrencode", "libpng"};
  const std::string_view cLibrary[] = {"linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6"};
  for (const std::string program : {MARLOWICK_CLI, MARLOWICK_MCP}) {
    SCOPED_TRACE(program);
    auto names = sharedObjects(program);
    EXPECT_NE(std::find(names.begin(), names.end(), "libc.so.6"), names.end()) << ::testing::PrintToString(names);
    for (const std::string& name : names) {
      for (auto library : companion) EXPECT_FALSE(name.starts_with(library)) << name;
      // The sanitizers' run-times are shared objects, so those builds link the
      // outside libraries as shared objects too.
      if (!kAddressSanitizer) {
        EXPECT_NE(std::find(std::begin(cLibrary), std::end(cLibrary), name), std::end(cLibrary))
            << name << " is not the C library's own";
      }
    }
  }
}

}  // namespace
}  // namespace marlowick::clitest
