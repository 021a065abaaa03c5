#pragma once

#include <map>
#include <string>

namespace marlowick {

// Variable names to values. Code that reads the environment takes one, so
// that tests can hand it theirs.
using Environment = std::map<std::string, std::string>;

// The process environment as a map.
Environment processEnvironment();

}  // namespace marlowick
