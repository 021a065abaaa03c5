// How much a process has read, to show that a refusal came before the reading.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace marlowick::testing {

// The bytes this process has read through read(2) and its kind so far,
// children it waited for included (/proc/self/io's "rchar").
inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A file of `size` bytes that takes no room on disk.
inline void makeSparse(const std::filesystem::path& file, std::uintmax_t size) {
  std::ofstream{file};
  std::filesystem::resize_file(file, size);
}

inline constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

inline constexpr const char* kTooLarge =
    "The data couldn't be read because it isn't in the correct format: document too large";

}  // namespace marlowick::testing
