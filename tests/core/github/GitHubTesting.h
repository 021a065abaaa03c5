// What the GitHub integration's tests share: the fake gh, a real store, and
// time limits for gh runs.
#pragma once

#include <chrono>

#include "core/github/GitHubRunner.h"
#include "core/store/GitHubPreferences.h"
#include "support/FakeGh.h"
#include "support/StoreFixture.h"

namespace marlowick::githubtest {

using namespace std::chrono_literals;
using testing::FakeGh;

// Short enough for the cases that hang, long enough for a loaded machine.
inline constexpr GitHubSync::RunLimits kShort{2500ms, 500ms};

// Switches GitHub off in the settings beside the store.
inline void disableGitHub(const std::filesystem::path& storeURL) {
  GitHubPreferences preferences;
  preferences.enabled = false;
  preferences.save(storeURL);
}

}  // namespace marlowick::githubtest
