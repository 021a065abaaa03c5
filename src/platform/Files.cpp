#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

namespace marlowick::files {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// -1 with errno set on failure.
int openRetrying(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openOrThrow(const fs::path& path, int flags, mode_t mode) {
  int fd = openRetrying(path, flags, mode);
  if (fd < 0) throwErrno(path.string());
  return fd;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closing reports the deferred write errors some file systems keep for it.
  void close(const fs::path& path) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throwErrno(path.string());
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(path.string());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

fs::path uniqueTemporary(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kAlphabet[random() % 36];
  return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

}  // namespace

void fsyncDirectory(const fs::path& directory) {
  Descriptor dir(openOrThrow(directory.empty() ? fs::path(".") : directory, O_RDONLY | O_DIRECTORY, 0));
  if (::fsync(dir.get()) != 0 && errno != EINVAL) throwErrno(directory.string());
}

void writeAtomically(const fs::path& target, std::string_view bytes, const std::optional<fs::path>& temporary,
                     std::optional<fs::perms> permissions) {
  fs::path temp;
  int flags = O_WRONLY | O_CREAT;
  if (temporary) {
    temp = *temporary;
    flags |= O_TRUNC;
  } else {
    temp = uniqueTemporary(target);
    flags |= O_EXCL;
  }
  {
    Descriptor file(openOrThrow(temp, flags, 0666));
    try {
      if (permissions && ::fchmod(file.get(), static_cast<mode_t>(*permissions)) != 0) throwErrno(temp.string());
      writeAll(file.get(), bytes, temp);
      if (::fsync(file.get()) != 0) throwErrno(temp.string());
      file.close(temp);
    } catch (...) {
      if (!temporary) ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    if (!temporary) ::unlink(temp.c_str());
    throw std::system_error(saved, std::generic_category(), target.string());
  }
  fsyncDirectory(target.parent_path());
}

namespace {

// One read(2) or pread(2), retried when interrupted; 0 at the end of the file.
template <class Read>
std::size_t readRetrying(const fs::path& path, Read read) {
  for (;;) {
    ssize_t n = read();
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throwErrno(path.string());
  }
}

// Reads the open file whole into `out`, reusing its capacity.
void readAll(int fd, const fs::path& path, std::string& out) {
  struct stat info{};
  std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  // One byte more than the size, so that the end shows without growing.
  out.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2 + 4096);
    std::size_t n = readRetrying(path, [&] { return ::read(fd, out.data() + used, out.size() - used); });
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
}

}  // namespace

std::string readFile(const fs::path& path) {
  Descriptor file(openOrThrow(path, O_RDONLY, 0));
  std::string out;
  readAll(file.get(), path, out);
  return out;
}

std::optional<std::string> readFileIfExists(const fs::path& path) {
  std::string out;
  if (!readFileInto(path, out)) return std::nullopt;
  return out;
}

bool readFileInto(const fs::path& path, std::string& out) {
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throwErrno(path.string());
  }
  Descriptor file(fd);
  readAll(file.get(), path, out);
  return true;
}

void copyFile(const fs::path& from, const fs::path& to, std::optional<fs::perms> permissions) {
  Descriptor source(openOrThrow(from, O_RDONLY, 0));
  struct stat info{};
  if (::fstat(source.get(), &info) != 0) throwErrno(from.string());
  std::string bytes;
  readAll(source.get(), from, bytes);
  mode_t mode = permissions ? static_cast<mode_t>(*permissions) : (info.st_mode & 07777);
  // Created owner-only, then given its final mode: never readable by others
  // before it is meant to be.
  Descriptor copy(openOrThrow(to, O_WRONLY | O_CREAT | O_EXCL, 0600));
  try {
    if (::fchmod(copy.get(), mode) != 0) throwErrno(to.string());
    writeAll(copy.get(), bytes, to);
    if (::fsync(copy.get()) != 0) throwErrno(to.string());
    copy.close(to);
  } catch (...) {
    ::unlink(to.c_str());
    throw;
  }
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return found->pw_dir;
  }
  return {};
}

fs::path sidecarPath(const fs::path& file, std::string_view extension) {
  fs::path result = file;
  result.replace_extension();
  result += ".";
  result += extension;
  return result;
}

fs::path withSuffix(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += ".";
  result += suffix;
  return result;
}

FileLock::FileLock(const fs::path& path, Wait wait) {
  fd_ = openOrThrow(path, O_RDWR | O_CREAT, 0600);
  int operation = LOCK_EX | (wait == Wait::fail ? LOCK_NB : 0);
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd_);
    throw std::system_error(saved, std::generic_category(), path.string());
  }
}

FileLock::~FileLock() {
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

ReadableFile::ReadableFile(const fs::path& path) : path_(path) {
  fd_ = openOrThrow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (::fstat(fd_, &status_) != 0) {
    int saved = errno;
    ::close(fd_);
    throw std::system_error(saved, std::generic_category(), path.string());
  }
}

ReadableFile::~ReadableFile() { ::close(fd_); }

std::uint64_t ReadableFile::size() const {
  struct stat now {};
  if (::fstat(fd_, &now) != 0) throwErrno(path_.string());
  return static_cast<std::uint64_t>(now.st_size);
}

std::string ReadableFile::readAt(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  std::size_t used = 0;
  while (used < length) {
    std::size_t n = readRetrying(
        path_, [&] { return ::pread(fd_, out.data() + used, length - used, static_cast<off_t>(offset + used)); });
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
  return out;
}

}  // namespace marlowick::files
