/*
 * Copies the process environment into a map, splitting each entry at its first '='.
 */
#include "platform/Environment.h"

#include <string_view>

extern char** environ;

namespace marlowick {

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    // Entries without '=' are skipped; for a repeated name, emplace keeps the first value.
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace marlowick
