#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

namespace marlowick::files {
namespace {

using platform::FileDescriptor;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Not valid, with errno set, on failure.
FileDescriptor openRetrying(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

FileDescriptor openOrThrow(const fs::path& path, int flags, mode_t mode) {
  FileDescriptor file = openRetrying(path, flags, mode);
  if (!file) throwErrno(path.string());
  return file;
}

// Closing reports the deferred write errors some file systems keep for it.
void closeOrThrow(FileDescriptor& file, const fs::path& path) {
  if (int error = file.close()) throw std::system_error(error, std::generic_category(), path.string());
}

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

// A unique temporary is named ".<target name>.<8 letters or digits>.tmp".
constexpr std::string_view kTemporaryAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandomLength = 8;
constexpr std::string_view kTemporaryEnd = ".tmp";

std::string uniqueTemporaryPrefix(const fs::path& target) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + string.
  std::string prefix(1, '.');
  prefix.append(target.filename().string()).append(1, '.');
  return prefix;
}

fs::path uniqueTemporary(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = uniqueTemporaryPrefix(target);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
    name.push_back(kTemporaryAlphabet[random() % kTemporaryAlphabet.size()]);
  }
  name.append(kTemporaryEnd);
  return target.parent_path() / name;
}

bool isUniqueTemporaryOf(const fs::path& target, std::string_view name) {
  std::string prefix = uniqueTemporaryPrefix(target);
  if (name.size() != prefix.size() + kTemporaryRandomLength + kTemporaryEnd.size() || !name.starts_with(prefix) ||
      !name.ends_with(kTemporaryEnd)) {
    return false;
  }
  return name.substr(prefix.size(), kTemporaryRandomLength).find_first_not_of(kTemporaryAlphabet) ==
         std::string_view::npos;
}

}  // namespace

void fsyncDirectory(const fs::path& directory) {
  FileDescriptor dir = openOrThrow(directory.empty() ? fs::path(".") : directory, O_RDONLY | O_DIRECTORY, 0);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) throwErrno(directory.string());
}

namespace {

// Whether the kernel's own rule for links in shared folders
// (fs.protected_symlinks) would let this user follow `link`: it is the user's
// own, or its folder's owner made it.
bool trustedLink(const fs::path& link, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return true;
  struct stat folder {};
  fs::path parent = link.parent_path();
  return ::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && folder.st_uid == info.st_uid;
}

[[noreturn]] void refuseKind(const fs::path& path, mode_t mode) {
  if (S_ISDIR(mode)) throw std::system_error(EISDIR, std::generic_category(), path.string());
  throw NotRegularFile(path);
}

// The mode a write gives `destination`: that of the file there, else 0600.
mode_t modeToWrite(const fs::path& destination) {
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) != 0) {
    if (errno == ENOENT) return 0600;
    throwErrno(destination.string());
  }
  if (S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  // A link left unresolved is someone else's: replaced, never followed.
  if (S_ISLNK(existing.st_mode)) return 0600;
  refuseKind(destination, existing.st_mode);
}

// `folder` absolute and tidied as text, without a trailing separator.
fs::path tidiedFolder(const fs::path& folder) {
  fs::path tidied = fs::absolute(folder).lexically_normal();
  if (!tidied.has_filename() && tidied.has_relative_path()) tidied = tidied.parent_path();
  return tidied;
}

// Where the kernel takes `folder`; nothing when a folder on the way is
// missing (and is not to be made).
std::optional<fs::path> realFolder(const fs::path& folder, bool createFolders) {
  for (bool created = false;; created = true) {
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
      fs::path result(real);
      std::free(real);
      return result;
    }
    if (errno != ENOENT) throwErrno(folder.string());
    if (!createFolders || created) return std::nullopt;
    createPrivateDirectories(folder);
  }
}

}  // namespace

fs::path resolvedPath(const fs::path& path, Resolving how) {
  fs::path current = path;
  bool followed = false;
  for (int hops = 0; hops <= 40; ++hops) {
    fs::path name = current.filename();
    // A folder's name: opening it as a file fails on its own terms.
    if (name.empty() || name == "." || name == "..") return current;
    fs::path parent = current.has_parent_path() ? current.parent_path() : fs::path(".");
    std::optional<fs::path> folder = realFolder(parent, how.createFolders);
    if (!folder) return current;
    fs::path here = *folder / name;
    struct stat info {};
    bool link = ::lstat(here.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (link && !trustedLink(here, info)) {
      if (how.foreignLink == ForeignLink::refuse) throw ForeignLinkRefused(path);
      link = false;
    }
    if (!link) return !followed && *folder == tidiedFolder(parent) ? path : here;
    std::error_code error;
    fs::path next = fs::read_symlink(here, error);
    if (error) throw std::system_error(error, here.string());
    current = next.is_absolute() ? next : *folder / next;
    followed = true;
  }
  throw std::system_error(ELOOP, std::generic_category(), path.string());
}

void writeAtomically(const fs::path& target, std::string_view bytes, std::string_view temporarySuffix) {
  fs::path destination = resolvedPath(target);
  mode_t mode = modeToWrite(destination);
  fs::path temp;
  if (temporarySuffix.empty()) {
    temp = uniqueTemporary(destination);
  } else {
    temp = withSuffix(destination, temporarySuffix);
    // Whatever is left there, a planted link included, goes; O_EXCL refuses
    // what cannot go (a folder) or what appears meanwhile.
    ::unlink(temp.c_str());
  }
  {
    FileDescriptor file = openOrThrow(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    try {
      if (::fchmod(file.get(), mode) != 0) throwErrno(temp.string());
      writeAll(file.get(), bytes, temp);
      if (::fsync(file.get()) != 0) throwErrno(temp.string());
      closeOrThrow(file, temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    throw std::system_error(saved, std::generic_category(), destination.string());
  }
  fsyncDirectory(destination.parent_path());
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

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityFrom(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<FileIdentity> identityOfOpen(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return identityFrom(info);
}

// Reads the open file whole into `out`, reusing its capacity; `size` is what
// its status says. No more than one byte past `maxBytes` is ever read.
void readAll(int fd, const fs::path& path, std::string& out, std::optional<off_t> size, std::size_t maxBytes) {
  std::size_t expected = size && *size > 0 ? static_cast<std::size_t>(*size) : 0;
  if (expected > maxBytes) throw json::documentTooLarge();
  // One byte more than the size, so that the end shows without growing.
  out.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::min(out.size() * 2 + 4096, maxBytes) + 1);
    std::size_t n = readRetrying(path, [&] { return ::read(fd, out.data() + used, out.size() - used); });
    if (n == 0) break;
    used += n;
    if (used > maxBytes) throw json::documentTooLarge();
  }
  out.resize(used);
}

// Opens one of this system's own files for reading: without blocking, and
// only when it is a regular file. Not valid when it is missing and `mayBeMissing`.
FileDescriptor openStateFile(const fs::path& path, bool mayBeMissing) {
  FileDescriptor file = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!file) {
    if (mayBeMissing && errno == ENOENT) return file;
    throwErrno(path.string());
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    int saved = errno;
    mode_t mode = info.st_mode;
    file.reset();
    if (mode == 0) throw std::system_error(saved, std::generic_category(), path.string());
    refuseKind(path, mode);
  }
  return file;
}

}  // namespace

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(path.string());
  }
  return identityFrom(info);
}

std::string readFile(const fs::path& path, std::size_t maxBytes) {
  return readDescriptor(openStateFile(path, false).get(), path, maxBytes);
}

std::optional<std::string> readFileIfExists(const fs::path& path, std::size_t maxBytes) {
  std::string out;
  if (!readFileInto(path, out, nullptr, maxBytes)) return std::nullopt;
  return out;
}

bool readFileInto(const fs::path& path, std::string& out, std::optional<FileIdentity>* identity, std::size_t maxBytes) {
  FileDescriptor file = openStateFile(path, true);
  if (!file) return false;
  auto before = identityOfOpen(file.get());
  readAll(file.get(), path, out, before ? std::optional(before->size) : std::nullopt, maxBytes);
  if (identity) {
    // Only a file that held still names the bytes read.
    auto after = identityOfOpen(file.get());
    *identity =
        before && before == after && static_cast<std::size_t>(before->size) == out.size() ? before : std::nullopt;
  }
  return true;
}

std::string readStream(const fs::path& path, std::size_t maxBytes) {
  return readDescriptor(openOrThrow(path, O_RDONLY, 0).get(), path, maxBytes);
}

std::string readDescriptor(int fd, const fs::path& name, std::size_t maxBytes) {
  // Only a regular file's size tells what is left to read from where it stands.
  std::optional<off_t> left;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    left = info.st_size - std::max<off_t>(at, 0);
  }
  std::string out;
  readAll(fd, name, out, left, maxBytes);
  return out;
}

void copyFile(const fs::path& from, const fs::path& to, std::optional<fs::perms> permissions) {
  FileDescriptor source = openStateFile(from, false);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) throwErrno(from.string());
  std::string bytes;
  readAll(source.get(), from, bytes, info.st_size, kAnySize);
  mode_t mode = permissions ? static_cast<mode_t>(*permissions) : (info.st_mode & 07777);
  // Created owner-only, then given its final mode: never readable by others
  // before it is meant to be.
  FileDescriptor copy = openOrThrow(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  try {
    if (::fchmod(copy.get(), mode) != 0) throwErrno(to.string());
    writeAll(copy.get(), bytes, to);
    if (::fsync(copy.get()) != 0) throwErrno(to.string());
    closeOrThrow(copy, to);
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

void createPrivateDirectories(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw std::system_error(ENOTDIR, std::generic_category(), folder.string());
  }
  fs::path parent = folder.parent_path();
  if (parent != folder) createPrivateDirectories(parent);
  // Another process may create it meanwhile; only a folder counts then.
  if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(folder))) {
    throwErrno(folder.string());
  }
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

fs::path lockFileOf(const fs::path& file) { return withSuffix(resolvedPath(file), "lock"); }

void removeUniqueTemporaries(const fs::path& target) {
  fs::path destination = resolvedPath(target);
  fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Unlinking removes a planted link itself, never what it names.
    if (isUniqueTemporaryOf(destination, it->path().filename().string())) ::unlink(it->path().c_str());
  }
}

FileLock::FileLock(const fs::path& path, Wait wait) {
  // Never through a link: opening with O_CREAT would create its target.
  fd_ = openOrThrow(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  int operation = LOCK_EX | (wait == Wait::fail ? LOCK_NB : 0);
  while (::flock(fd_.get(), operation) != 0) {
    if (errno == EINTR) continue;
    throwErrno(path.string());
  }
}

FileLock::~FileLock() { ::flock(fd_.get(), LOCK_UN); }

FileLock lockBeside(const fs::path& file, FileLock::Wait wait, MissingFolder missing) {
  fs::path lockFile = lockFileOf(file);
  if (missing == MissingFolder::create) {
    createPrivateDirectories(file.parent_path());
    createPrivateDirectories(lockFile.parent_path());
  }
  return FileLock(lockFile, wait);
}

ReadableFile::ReadableFile(const fs::path& path) : path_(path) {
  fd_ = openOrThrow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (::fstat(fd_.get(), &status_) != 0) throwErrno(path.string());
}

std::uint64_t ReadableFile::size() const {
  struct stat now {};
  if (::fstat(fd_.get(), &now) != 0) throwErrno(path_.string());
  return static_cast<std::uint64_t>(now.st_size);
}

std::string ReadableFile::readAt(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  std::size_t used = 0;
  while (used < length) {
    std::size_t n = readRetrying(
        path_, [&] { return ::pread(fd_.get(), out.data() + used, length - used, static_cast<off_t>(offset + used)); });
    if (n == 0) break;
    used += n;
  }
  out.resize(used);
  return out;
}

}  // namespace marlowick::files
