// The kernel's table of file locks, so that a test can wait until a process
// holds a lock or waits for one instead of guessing how long that takes.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace marlowick::testing {

// Whether /proc/locks shows a lock on `inode`, held or (with `waiting`) waited for.
inline bool lockListed(ino_t inode, bool waiting) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string suffix = ":" + std::to_string(inode);
  while (std::getline(locks, line)) {
    if ((line.find("->") != std::string::npos) != waiting) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.size() > suffix.size() && word.ends_with(suffix) && std::count(word.begin(), word.end(), ':') == 2) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace marlowick::testing
