// What the GitHub integration's tests share: the fake gh, a real store, and
// time limits for gh runs.
#pragma once

#include <chrono>
#include <vector>

#include "core/github/GitHubRunner.h"
#include "core/store/GitHubPreferences.h"
#include "support/FakeGh.h"
#include "support/StoreFixture.h"

namespace marlowick::githubtest {

using namespace std::chrono_literals;
using testing::FakeGh;

// For the cases where gh hangs: ended after 10 s. The other calls of such a
// case share the limit, so it is far above what a slow machine takes to run
// the fake gh; the fake records its call before it heeds SIGTERM, so a
// time-out that comes early still finds the call recorded. Every other case
// keeps the real limits.
inline constexpr GitHubSync::RunLimits kShort{10'000ms, 500ms};

// The limits for a list of answers: short when one of them hangs.
inline GitHubSync::RunLimits limitsFor(const std::vector<FakeGh::Answer>& answers) {
  for (const FakeGh::Answer& answer : answers) {
    if (answer.sleep) return kShort;
  }
  return {};
}

// Switches GitHub off in the settings beside the store.
inline void disableGitHub(const std::filesystem::path& storeURL) {
  GitHubPreferences preferences;
  preferences.enabled = false;
  preferences.save(storeURL);
}

}  // namespace marlowick::githubtest
