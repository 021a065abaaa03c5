// Listing folders that a child process may still be changing. A keyring
// daemon, for one, removes its control folder as it quits, after the program
// that started it has returned; an entry that vanishes mid-walk is simply not
// listed, rather than failing the test that looked.
#pragma once

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace marlowick::testsupport {

// The entries directly in `folder`, sorted by path; none when it is gone.
inline std::vector<std::filesystem::directory_entry> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  std::ranges::sort(entries, {}, &std::filesystem::directory_entry::path);
  return entries;
}

// Every entry below `root`, each folder's entries right after it, sorted;
// links are listed, never followed.
inline std::vector<std::filesystem::directory_entry> entriesBelow(const std::filesystem::path& root) {
  std::vector<std::filesystem::directory_entry> all;
  for (const auto& entry : entriesOf(root)) {
    all.push_back(entry);
    std::error_code error;
    if (!entry.is_symlink(error) && entry.is_directory(error)) {
      std::ranges::move(entriesBelow(entry.path()), std::back_inserter(all));
    }
  }
  return all;
}

}  // namespace marlowick::testsupport
