/*
 * Matches text against the contract's patterns with the platform Regex. The eighteen patterns of
 * CompanionPattern.h are compiled once, on first use, into a static table. matches and contains
 * search that table by pattern text; any other pattern is compiled afresh at each call.
 */
#include "wire/CompanionPattern.h"

#include <algorithm>
#include <iterator>

#include "platform/Regex.h"

namespace marlowick::wire::CompanionPattern {

namespace {

const Regex* known(std::string_view pattern) {
  static const Regex kCompiled[] = {
      Regex(timestamp),        Regex(workspaceID),  Regex(publisherID),    Regex(batchID),        Regex(eventID),
      Regex(resyncID),         Regex(cursor),       Regex(accountID),      Regex(challengeID),    Regex(deviceID),
      Regex(githubRepository), Regex(githubPlanID), Regex(localPlanID),    Regex(githubIssueURL), Regex(email),
      Regex(matchPhrase),      Regex(signInCode),   Regex(publisherToken),
  };
  // A linear search comparing pattern texts, so any string equal to a listed pattern reuses its
  // compiled form.
  auto found = std::find_if(std::begin(kCompiled), std::end(kCompiled),
                            [pattern](const Regex& regex) { return regex.pattern() == pattern; });
  return found == std::end(kCompiled) ? nullptr : found;
}

}  // namespace

bool matches(std::string_view value, std::string_view pattern) {
  if (const Regex* regex = known(pattern)) return regex->matchesWhole(value);
  return Regex(pattern).matchesWhole(value);
}

bool contains(std::string_view value, std::string_view pattern) {
  if (const Regex* regex = known(pattern)) return regex->contains(value);
  return Regex(pattern).contains(value);
}

// For example "github:o/r#12" passes the first test and "local:x" the second, while "github:o/r#0"
// fails both.
bool isPlanID(std::string_view value) { return matches(value, githubPlanID) || matches(value, localPlanID); }

}  // namespace marlowick::wire::CompanionPattern
