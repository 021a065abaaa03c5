#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlowick::files {

namespace fs = std::filesystem;

// Replaces `target` whole so that a crash leaves either the old or the new
// content: write a temporary beside it, fsync, rename over the target, fsync
// the folder. With no `temporary` a fresh unique name beside the target is
// used. The new file gets `permissions` when given, else the default mode
// (0666 less the umask).
void writeAtomically(const fs::path& target, std::string_view bytes,
                     const std::optional<fs::path>& temporary = std::nullopt,
                     std::optional<fs::perms> permissions = std::nullopt);

// Copies a file's bytes into `to`, which must not exist yet, created with
// `permissions` (exactly, whatever the umask) or else with those of `from`.
// The copy never exists with wider permissions than it ends with.
void copyFile(const fs::path& from, const fs::path& to, std::optional<fs::perms> permissions = std::nullopt);

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry; empty when neither knows one.
fs::path homeFolder();

// Reads a whole file; throws std::system_error (ENOENT included) on failure.
std::string readFile(const fs::path& path);

// Reads a whole file, or nothing when it does not exist.
std::optional<std::string> readFileIfExists(const fs::path& path);

// Reads a whole file into `out`, reusing its storage; false, with `out`
// unchanged, when the file does not exist.
bool readFileInto(const fs::path& path, std::string& out);

// Makes a renamed or newly created entry durable.
void fsyncDirectory(const fs::path& directory);

// The store's sidecar naming: the last extension replaced ("store-v3.json"
// with "watchers.json" gives "store-v3.watchers.json").
fs::path sidecarPath(const fs::path& file, std::string_view extension);

// `file` with ".<suffix>" appended to its full name ("store-v3.json.lock").
fs::path withSuffix(const fs::path& file, std::string_view suffix);

// An exclusive advisory lock (flock) on a lock file that is created 0600 and
// never removed. Released and closed on destruction.
class FileLock {
 public:
  enum class Wait { block, fail };

  // Throws std::system_error with the errno of the failing open or flock;
  // with Wait::fail a held lock gives EWOULDBLOCK.
  FileLock(const fs::path& path, Wait wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// A file opened only to be read by position. Opening never blocks, not even
// on a FIFO or a device, and never takes a terminal as the controlling one;
// `status()` then tells what was opened, so that a caller can refuse it before
// reading anything.
class ReadableFile {
 public:
  // Throws std::system_error with the errno of the failing open.
  explicit ReadableFile(const fs::path& path);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // The open file's own status, taken when it was opened.
  const struct stat& status() const { return status_; }
  bool isRegular() const { return S_ISREG(status_.st_mode); }
  // The current size of the open file.
  std::uint64_t size() const;
  // Up to `length` bytes from `offset`; fewer only where the file ends.
  std::string readAt(std::uint64_t offset, std::size_t length) const;

 private:
  fs::path path_;
  int fd_ = -1;
  struct stat status_ {};
};

}  // namespace marlowick::files
