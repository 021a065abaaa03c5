#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Environment.h"

namespace marlowick {
namespace {

// Values may hold "=" themselves and may be empty; an empty value is still a
// variable that is set, which callers tell apart from an unset one.
TEST(ProcessEnvironment, SplitsEachEntryAtItsFirstEqualsSign) {
  constexpr const char* kName = "MARLOWICK_ENVIRONMENT_TEST";
  for (const char* value : {"plain", "a=b=c", "=leading", "", " spaced value "}) {
    ASSERT_EQ(::setenv(kName, value, 1), 0);
    Environment environment = processEnvironment();
    ASSERT_TRUE(environment.contains(kName)) << value;
    EXPECT_EQ(environment.at(kName), value);
  }
  ASSERT_EQ(::unsetenv(kName), 0);
  EXPECT_FALSE(processEnvironment().contains(kName));
}

}  // namespace
}  // namespace marlowick
