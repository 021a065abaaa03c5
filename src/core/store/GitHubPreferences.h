#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace marlowick {

// The GitHub switch and default repository kept in "github-settings.json"
// beside the store file. Every operation that would reach GitHub passes
// requireEnabled() first; local tracking never does.
struct GitHubPreferences {
  static constexpr std::string_view kDisabledMessage =
      "GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains available.";

  bool enabled = true;
  std::string defaultRepository;  // "owner/name"; empty means none

  bool operator==(const GitHubPreferences&) const = default;

  static std::filesystem::path url(const std::filesystem::path& storeURL);

  // The defaults when there is no file; a file that cannot be read or decoded
  // throws that error instead of falling back.
  static GitHubPreferences read(const std::filesystem::path& storeURL);

  // Checks a non-empty default repository, creates the store's folder and
  // replaces the file atomically. Nothing is written when the check fails.
  void save(const std::filesystem::path& storeURL) const;

  // Passes when there is no file or GitHub is enabled; throws
  // StoreError::conflict(kDisabledMessage) when it is off, and the read or
  // decoding error of a damaged file.
  static void requireEnabled(const std::filesystem::path& storeURL);

  template <class Fields>
  void fields(Fields& f) {
    f("enabled", enabled);
    f("defaultRepository", defaultRepository);
  }
};

}  // namespace marlowick
