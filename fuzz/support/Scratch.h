#pragma once

// A private temporary folder per fuzzing process, and a cheap way to put new
// bytes into a file there so that a reader which tracks file identity sees a
// new file every time.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace marlowick::fuzz {

// A fresh folder `name`-XXXXXX, removed when the process exits normally (a
// crash leaves it for the post-mortem; scripts/fuzz removes what its run
// left). In the folder TMPDIR names, else in memory where the machine offers
// it, so that the store's fsyncs cost nothing. Null when none can be made.
inline std::optional<std::filesystem::path> makeScratchFolder(std::string_view name) {
  std::filesystem::path parent = std::getenv("TMPDIR") || ::access("/dev/shm", W_OK) != 0
                                     ? std::filesystem::temp_directory_path()
                                     : std::filesystem::path("/dev/shm");
  std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  // Never destroyed: the handler runs after the static objects of the
  // process, the caller's included, are gone.
  static auto* made = new std::vector<std::filesystem::path>;
  if (made->empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& folder : *made) std::filesystem::remove_all(folder, ignored);
    });
  }
  made->push_back(pattern);
  return made->back();
}

// The process's one scratch folder, made on first use.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    auto made = makeScratchFolder("marlowick-fuzz");
    if (!made) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    return *made;
  }();
  return folder;
}

// Writes the bytes to a fresh file and renames it over `path`, without the
// fsyncs a durable write needs: the file gets a new inode while the old one
// still exists, so its identity always changes.
inline void replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path next = path;
  next += ".next";
  int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("fuzz: open");
    std::abort();
  }
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror("fuzz: write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(next.c_str(), path.c_str()) != 0) {
    std::perror("fuzz: rename");
    std::abort();
  }
}

// A failed check: says what failed, then crashes so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

}  // namespace marlowick::fuzz
