#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include "platform/SignalHold.h"

namespace marlowick::files {
namespace {

using platform::FileDescriptor;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// `name` in the folder `folder` (AT_FDCWD: a path). Not valid, with errno
// set, on failure.
FileDescriptor openRetrying(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

// `shown` names the file in the error.
FileDescriptor openOrThrow(int folder, const char* name, int flags, mode_t mode, const fs::path& shown) {
  FileDescriptor file = openRetrying(folder, name, flags, mode);
  if (!file) throwErrno(shown.string());
  return file;
}

FileDescriptor openOrThrow(const fs::path& path, int flags, mode_t mode) {
  return openOrThrow(AT_FDCWD, path.c_str(), flags, mode, path);
}

// The folder of `file`, or ENOENT for the file when it is missing.
const Folder& folderOf(const FolderEntry& file) {
  if (!file.folder()) throw std::system_error(ENOENT, std::generic_category(), file.path().string());
  return file.folder();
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

// Fills `file`, just created as `name` in `folder` (AT_FDCWD: a path), with
// `bytes` and gives it `mode`, durably; on failure the file goes. Created
// owner-only, it is never readable by others before it is meant to be.
void fillNew(FileDescriptor file, int folder, const char* name, std::string_view bytes, mode_t mode,
             const fs::path& shown) {
  try {
    if (::fchmod(file.get(), mode) != 0) throwErrno(shown.string());
    writeAll(file.get(), bytes, shown);
    if (::fsync(file.get()) != 0) throwErrno(shown.string());
    closeOrThrow(file, shown);
  } catch (...) {
    ::unlinkat(folder, name, 0);
    throw;
  }
}

constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

// A unique temporary is named ".<target name>.<8 letters or digits>.tmp".
constexpr std::string_view kTemporaryAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandomLength = 8;
constexpr std::string_view kTemporaryEnd = ".tmp";

std::string uniqueTemporaryPrefix(std::string_view target) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + string.
  std::string prefix(1, '.');
  prefix.append(target).append(1, '.');
  return prefix;
}

std::string uniqueTemporary(std::string_view target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = uniqueTemporaryPrefix(target);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
    name.push_back(kTemporaryAlphabet[random() % kTemporaryAlphabet.size()]);
  }
  name.append(kTemporaryEnd);
  return name;
}

bool isUniqueTemporaryOf(std::string_view target, std::string_view name) {
  std::string prefix = uniqueTemporaryPrefix(target);
  if (name.size() != prefix.size() + kTemporaryRandomLength + kTemporaryEnd.size() || !name.starts_with(prefix) ||
      !name.ends_with(kTemporaryEnd)) {
    return false;
  }
  return name.substr(prefix.size(), kTemporaryRandomLength).find_first_not_of(kTemporaryAlphabet) ==
         std::string_view::npos;
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  return "a file";
}

}  // namespace

ForeignLinkRefused::ForeignLinkRefused(const fs::path& path, mode_t kind)
    : std::runtime_error(path.string() + ": " + kindOf(kind) + " of another user's; " +
                         (S_ISLNK(kind) ? "not followed" : "not used")) {}

FileOpenToOthers::FileOpenToOthers(const fs::path& path, Why why)
    : std::runtime_error(path.string() + (why == Why::othersMayWrite ? ": a file that others may write; not used"
                                                                     : ": a file with more than one name; not used")) {}

LinkAtLockName::LinkAtLockName(const fs::path& path)
    : std::system_error(ELOOP, std::generic_category(), path.string()),
      message_(path.string() + ": a symbolic link where a lock file belongs; not followed") {}

Folder::Folder(FileDescriptor fd, fs::path path) : path_(std::move(path)) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(path_.string());
  device_ = info.st_dev;
  inode_ = info.st_ino;
  fd_ = std::make_shared<const FileDescriptor>(std::move(fd));
}

bool Folder::operator==(const Folder& other) const {
  if (!fd_ || !other.fd_) return !fd_ && !other.fd_;
  return device_ == other.device_ && inode_ == other.inode_;
}

void Folder::sync() const {
  // A folder this user may search but not read is held by an O_PATH
  // descriptor, which cannot be synced (EBADF): the rename stands unsynced
  // rather than being reported as a failure it is not.
  if (::fsync(fd()) != 0 && errno != EINVAL && errno != EBADF) throwErrno(path_.string());
}

namespace {

// The kernel's rule for shared folders: in a sticky folder that others may
// write, a link is followed only by its owner or when the folder's owner made
// it (fs.protected_symlinks), and a file there is opened to be created only
// on the same terms (fs.protected_regular). A folder that its group may write
// counts as shared, as protected_regular at 2 has it: a group member is
// another user as much as anyone.
bool kernelTrusts(const struct stat& folder, const struct stat& entry) {
  bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
  return !shared || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

struct stat statusOf(int fd, const fs::path& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwErrno(shown.string());
  return info;
}

// Refuses `entry`, in the folder `folder`, when another user made it in a
// shared sticky folder: there it is theirs to change at any time. The
// folder is looked at only for an entry that is not this user's own.
void refuseAnotherUsers(int folder, const struct stat& entry, const fs::path& shown) {
  if (entry.st_uid == ::geteuid()) return;
  if (!kernelTrusts(statusOf(folder, shown.parent_path()), entry)) throw ForeignLinkRefused(shown, entry.st_mode);
}

// Refuses a file of the person's own, or the folder owner's, with more
// than one name: another name may lie where others may swap it.
void refuseMoreThanOneName(const struct stat& file, const fs::path& shown) {
  if (S_ISREG(file.st_mode) && file.st_nlink > 1) throw FileOpenToOthers(shown, FileOpenToOthers::Why::moreThanOneName);
}

// Refuses a file that `owners` does not take.
void refuseUnlessTheOwners(Owners owners, const struct stat& file, const fs::path& shown) {
  if (owners != Owners::personOrRoot) return;
  if (file.st_uid != ::geteuid() && file.st_uid != 0) throw ForeignLinkRefused(shown, file.st_mode);
  if (file.st_mode & (S_IWGRP | S_IWOTH)) throw FileOpenToOthers(shown, FileOpenToOthers::Why::othersMayWrite);
  refuseMoreThanOneName(file, shown);
}

// The link at the end of a path is followed only when this user, or its
// folder's owner, made it, wherever it lies.
bool trustedAtTheEnd(const struct stat& folder, const struct stat& link) {
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// What another user made at the end of a path, as ForeignLink::refuse judges
// it: a link that is not trusted there, or their file or folder in a shared
// sticky folder.
void refuseForeignAtTheEnd(int folder, const struct stat& entry, const fs::path& shown) {
  if (!S_ISLNK(entry.st_mode)) {
    refuseAnotherUsers(folder, entry, shown);
  } else if (!trustedAtTheEnd(statusOf(folder, shown.parent_path()), entry)) {
    throw ForeignLinkRefused(shown);
  }
}

[[noreturn]] void refuseKind(const fs::path& path, mode_t mode) {
  if (S_ISDIR(mode)) throw std::system_error(EISDIR, std::generic_category(), path.string());
  throw NotRegularFile(path);
}

// The mode a write gives `destination`: that of this user's file there, else
// 0600, so that nobody else's choice of mode reaches this user's data.
mode_t modeToWrite(const FolderEntry& destination) {
  struct stat existing {};
  if (::fstatat(destination.folder().fd(), destination.name().c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0600;
    throwErrno(destination.path().string());
  }
  if (S_ISREG(existing.st_mode)) {
    refuseUnlessTheOwners(destination.owners(), existing, destination.path());
    return existing.st_uid == ::geteuid() ? existing.st_mode & 07777 : 0600;
  }
  // A link left unresolved is someone else's: replaced, never followed.
  if (S_ISLNK(existing.st_mode)) return 0600;
  refuseKind(destination.path(), existing.st_mode);
}

constexpr int kMaxLinks = 40;  // as the kernel allows

// The components of `text` pushed so that the first is on top; a trailing
// separator leaves an empty last component (the path names a folder), other
// empty ones go.
void pushComponents(std::vector<std::string>& pending, std::string_view text) {
  std::vector<std::string> components;
  std::size_t at = text.starts_with('/') ? 1 : 0;
  for (;;) {
    std::size_t end = text.find('/', at);
    std::string_view component = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos) {
      components.emplace_back(component);
      break;
    }
    if (!component.empty()) components.emplace_back(component);
    at = end + 1;
  }
  pending.insert(pending.end(), components.rbegin(), components.rend());
}

FileDescriptor openFolderPath(int folder, const char* name, const fs::path& shown) {
  return openOrThrow(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, shown);
}

// A path walked one name at a time from the folder held, as the kernel walks
// it, so that each link is judged where it lies.
class Walk {
 public:
  Walk(const fs::path& given, Resolving how) : given_(fromTheStart(given, how)), how_(how) {
    pushComponents(pending_, given_.native());
    named_ = pending_.size();
    startAt(given_.is_absolute());
  }

  // `relative` walked from `start`; `given` names it in messages.
  Walk(const Folder& start, const fs::path& given, std::string_view relative, Resolving how)
      : given_(given),
        how_(how),
        folder_(openFolderPath(start.fd(), ".", start.path())),
        at_(start.path()),
        asNamed_(start.path()) {
    pushComponents(pending_, relative);
    named_ = pending_.size();
  }

  FolderEntry resolve() {
    for (;;) {
      lastNamed_ = pending_.size() <= named_;
      if (lastNamed_) --named_;
      std::string name = std::move(pending_.back());
      pending_.pop_back();
      if (pending_.empty()) {
        if (std::optional<FolderEntry> entry = atTheEnd(name)) return std::move(*entry);
      } else if (!enterFolder(name)) {
        return missingFolder();
      }
    }
  }

  // Whether the last name taken was written in the path itself, not in the
  // target of a link followed on the way.
  bool lastNamedByPath() const { return lastNamed_; }

 private:
  void startAt(bool root) {
    std::error_code error;
    at_ = root ? fs::path("/") : fs::current_path(error);
    if (error) at_ = ".";
    folder_ = openFolderPath(AT_FDCWD, root ? "/" : ".", at_);
    if (!followed_) asNamed_ = root ? "/" : "";
  }

  // The entry `name` in the folder held, named as the person named it until
  // a link was followed, then by where the walk has led.
  fs::path here(const std::string& name) const { return (followed_ ? at_ : asNamed_) / name; }

  // Steps down into the folder `name`, opened as `entry`.
  void descend(FileDescriptor entry, const std::string& name) {
    folder_ = std::move(entry);
    at_ /= name;
    asNamed_ /= name;
  }

  struct stat folderStatus() const {
    return statusOf(folder_.get(), at_);
  }

  // `name` in the folder held, opened as it is, a link itself included, so
  // that what is judged is what is then used; not valid when it is missing.
  FileDescriptor openEntry(const std::string& name, struct stat& info) const {
    FileDescriptor entry = openRetrying(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (!entry) {
      if (errno == ENOENT) return entry;
      throwErrno((at_ / name).string());
    }
    if (::fstat(entry.get(), &info) != 0) throwErrno((at_ / name).string());
    return entry;
  }

  // Puts the target of `link`, opened as `name`, where the link stood.
  void follow(const FileDescriptor& link, const std::string& name) {
    if (++links_ > kMaxLinks) throw std::system_error(ELOOP, std::generic_category(), given_.string());
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
    if (length < 0) throwErrno((at_ / name).string());
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) throw std::system_error(ENOENT, std::generic_category(), (at_ / name).string());
    if (target.starts_with('/')) startAt(true);
    pushComponents(pending_, target);
    followed_ = true;
  }

  // Steps into the folder `name`; false when it is missing and not made.
  bool enterFolder(const std::string& name) {
    if (name.empty() || name == ".") return true;
    if (name == "..") {
      folder_ = openFolderPath(folder_.get(), "..", at_);
      at_ = at_.parent_path();
      asNamed_ /= name;
      return true;
    }
    struct stat info {};
    FileDescriptor entry;
    for (bool made = false; !(entry = openEntry(name, info)); made = true) {
      if (!how_.createFolders || made) return false;
      // A link that leads nowhere (a volume not mounted, say) is no place to
      // make its target: that would hide once the target is back.
      if (!lastNamed_) throw std::system_error(ENOENT, std::generic_category(), given_.string());
      if (::mkdirat(folder_.get(), name.c_str(), 0700) != 0 && errno != EEXIST) throwErrno((at_ / name).string());
    }
    if (S_ISLNK(info.st_mode)) {
      if (!kernelTrusts(folderStatus(), info)) throw ForeignLinkRefused(here(name));
      follow(entry, name);
      return true;
    }
    if (!S_ISDIR(info.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), here(name).string());
    // Everything past another user's folder in a shared one is theirs to
    // swap, so for a file of the store it is refused as their file would be.
    if (how_.foreignLink == ForeignLink::refuse && info.st_uid != ::geteuid() && !kernelTrusts(folderStatus(), info)) {
      throw ForeignLinkRefused(here(name), info.st_mode);
    }
    descend(std::move(entry), name);
    return true;
  }

  // The answer once `name` is the last one left, unless it is a link to follow.
  std::optional<FolderEntry> atTheEnd(std::string name) {
    struct stat info {};
    FileDescriptor entry = openRetrying(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (entry && ::fstat(entry.get(), &info) == 0) {
      if (S_ISLNK(info.st_mode) && trustedAtTheEnd(folderStatus(), info)) {
        follow(entry, name);
        return std::nullopt;
      }
      if (how_.foreignLink == ForeignLink::refuse && name != "." && name != "..") {
        refuseForeignAtTheEnd(folder_.get(), info, shown(name));
      }
      // Before anything is made beside it, its lock included; reading it
      // judges the file opened again.
      if (S_ISREG(info.st_mode)) refuseUnlessTheOwners(how_.owners, info, shown(name));
    }
    // A path that ends at a folder names the folder, which no file reader takes.
    if (name.empty()) name = ".";
    // Held readable where it may be, so that it can be synced.
    FileDescriptor readable = openRetrying(folder_.get(), ".", O_RDONLY | O_DIRECTORY, 0);
    fs::path path = shown(name);
    return FolderEntry(Folder(readable ? std::move(readable) : std::move(folder_), at_), std::move(name),
                       std::move(path), false, how_.owners);
  }

  // Named as given, so that a file beside it is reached through the same
  // links, and is made, or not, by the same rules.
  FolderEntry missingFolder() const {
    return FolderEntry(Folder(), given_.filename().string(), given_, !lastNamed_, how_.owners);
  }

  fs::path shown(const std::string& name) const { return followed_ ? at_ / name : given_; }

  // A file of the store is walked from the root: every folder on the way to
  // it, those above the current one included, is judged, whichever folder
  // the process started in.
  static fs::path fromTheStart(const fs::path& given, Resolving how) {
    if (how.foreignLink != ForeignLink::refuse || given.is_absolute() || given.empty()) return given;
    std::error_code error;
    fs::path here = fs::current_path(error);
    if (error) throw std::system_error(error.value(), std::generic_category(), given.string());
    return here / given;
  }

  const fs::path given_;
  Resolving how_;
  std::vector<std::string> pending_;  // the next name last
  // How many of pending_, from the first, the path itself names; the rest
  // came from links.
  std::size_t named_ = 0;
  bool lastNamed_ = true;
  FileDescriptor folder_;  // O_PATH: searched, not read
  fs::path at_;            // where folder_ is, as followed
  fs::path asNamed_;       // the same, as the path names it, until a link is followed
  bool followed_ = false;
  int links_ = 0;
};

}  // namespace

FolderEntry FolderEntry::resolve(const fs::path& path, Resolving how) { return Walk(path, how).resolve(); }

FolderEntry::FolderEntry(Folder folder, std::string name, fs::path path, bool leadsNowhere, Owners owners)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(std::move(path)),
      leadsNowhere_(leadsNowhere),
      owners_(owners) {}

FolderEntry FolderEntry::sibling(std::string name) const {
  fs::path path = path_.parent_path() / name;
  return FolderEntry(folder_, std::move(name), std::move(path), leadsNowhere_);
}

Folder Folder::subfolder(const std::string& name) const {
  fs::path path = path_ / name;
  if (!fd_) throw std::system_error(ENOENT, std::generic_category(), path.string());
  // A link there is judged as a link at the end of the store's path is.
  Walk walk(*this, path, name, {.foreignLink = ForeignLink::refuse, .createFolders = true});
  FolderEntry entry = walk.resolve();
  const int in = folderOf(entry).fd();
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
  FileDescriptor opened = openRetrying(in, entry.name().c_str(), flags, 0);
  if (!opened && errno == ENOENT) {
    // Only where the name itself stands: never as the target of a link.
    if (!walk.lastNamedByPath()) throw std::system_error(ENOENT, std::generic_category(), path.string());
    if (::mkdirat(in, entry.name().c_str(), 0700) != 0 && errno != EEXIST) throwErrno(path.string());
    opened = openRetrying(in, entry.name().c_str(), flags, 0);
  }
  if (!opened) throwErrno(path.string());
  // Made meanwhile by another user, it is refused as it would have been found.
  refuseAnotherUsers(in, statusOf(opened.get(), path), path);
  return Folder(std::move(opened), path);
}

fs::path resolvedPath(const fs::path& path, Resolving how) { return FolderEntry::resolve(path, how).path(); }

void writeAtomically(const fs::path& target, std::string_view bytes, std::string_view temporarySuffix) {
  writeAtomically(FolderEntry::resolve(target), bytes, temporarySuffix);
}

void writeAtomically(const FolderEntry& target, std::string_view bytes, std::string_view temporarySuffix) {
  const int folder = folderOf(target).fd();
  mode_t mode = modeToWrite(target);
  std::string temp;
  if (temporarySuffix.empty()) {
    temp = uniqueTemporary(target.name());
  } else {
    temp.append(target.name()).append(1, '.').append(temporarySuffix);
    // Whatever is left there, a planted link included, goes; O_EXCL refuses
    // what cannot go (a folder) or what appears meanwhile.
    ::unlinkat(folder, temp.c_str(), 0);
  }
  const fs::path shownTemp = target.path().parent_path() / temp;
  FileDescriptor file = openRetrying(folder, temp.c_str(), kCreateNew, 0600);
  if (!file) {
    int saved = errno;
    // What the unlink above could not remove, a shared sticky folder kept for its owner.
    if (struct stat there{}; saved == EEXIST && ::fstatat(folder, temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                             there.st_uid != ::geteuid()) {
      throw ForeignLinkRefused(shownTemp, there.st_mode);
    }
    throw std::system_error(saved, std::generic_category(), shownTemp.string());
  }
  fillNew(std::move(file), folder, temp.c_str(), bytes, mode, shownTemp);
  if (::renameat(folder, temp.c_str(), folder, target.name().c_str()) != 0) {
    int saved = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    throw std::system_error(saved, std::generic_category(), target.path().string());
  }
  target.folder().sync();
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
FileDescriptor openStateFile(int folder, const char* name, const fs::path& shown, bool mayBeMissing) {
  FileDescriptor file = openRetrying(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!file) {
    if (mayBeMissing && errno == ENOENT) return file;
    throwErrno(shown.string());
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    int saved = errno;
    mode_t mode = info.st_mode;
    file.reset();
    if (mode == 0) throw std::system_error(saved, std::generic_category(), shown.string());
    refuseKind(shown, mode);
  }
  return file;
}

FileDescriptor openStateFile(const fs::path& path, bool mayBeMissing) {
  return openStateFile(AT_FDCWD, path.c_str(), path, mayBeMissing);
}

// A file in a folder that is missing is missing too. What is read through a
// folder held is a file of the store, which another user may not have made
// in a shared sticky folder, not even since it was resolved.
FileDescriptor openStateFile(const FolderEntry& file, bool mayBeMissing) {
  if (!file.folder() && mayBeMissing) return {};
  const int folder = folderOf(file).fd();
  FileDescriptor opened = openStateFile(folder, file.name().c_str(), file.path(), mayBeMissing);
  if (opened) {
    const struct stat status = statusOf(opened.get(), file.path());
    refuseAnotherUsers(folder, status, file.path());
    refuseUnlessTheOwners(file.owners(), status, file.path());
  }
  return opened;
}

std::optional<FileIdentity> identityAt(int folder, const char* name, const fs::path& shown) {
  struct stat info {};
  if (::fstatat(folder, name, &info, 0) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(shown.string());
  }
  return identityFrom(info);
}

// False when `file` is not valid: there was no file to open.
bool readOpened(const FileDescriptor& file, const fs::path& shown, std::string& out,
                std::optional<FileIdentity>* identity, std::size_t maxBytes) {
  if (!file) return false;
  auto before = identityOfOpen(file.get());
  readAll(file.get(), shown, out, before ? std::optional(before->size) : std::nullopt, maxBytes);
  if (identity) {
    // Only a file that held still names the bytes read.
    auto after = identityOfOpen(file.get());
    *identity =
        before && before == after && static_cast<std::size_t>(before->size) == out.size() ? before : std::nullopt;
  }
  return true;
}

}  // namespace

std::optional<FileIdentity> identityOf(const fs::path& path) { return identityAt(AT_FDCWD, path.c_str(), path); }

std::optional<FileIdentity> identityOf(const FolderEntry& file) {
  if (!file.folder()) return std::nullopt;
  return identityAt(file.folder().fd(), file.name().c_str(), file.path());
}

void refuseAnotherUsers(const FolderEntry& entry) {
  if (!entry.folder()) return;
  const int folder = entry.folder().fd();
  struct stat there {};
  if (::fstatat(folder, entry.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    refuseForeignAtTheEnd(folder, there, entry.path());
  }
}

std::string readFile(const fs::path& path, std::size_t maxBytes) {
  return readDescriptor(openStateFile(path, false).get(), path, maxBytes);
}

std::string readFile(const FolderEntry& file, std::size_t maxBytes) {
  return readDescriptor(openStateFile(file, false).get(), file.path(), maxBytes);
}

std::optional<std::string> readFileIfExists(const fs::path& path, std::size_t maxBytes) {
  std::string out;
  if (!readFileInto(path, out, nullptr, maxBytes)) return std::nullopt;
  return out;
}

std::optional<std::string> readFileIfExists(const FolderEntry& file, std::size_t maxBytes) {
  std::string out;
  if (!readFileInto(file, out, nullptr, maxBytes)) return std::nullopt;
  return out;
}

bool readFileInto(const fs::path& path, std::string& out, std::optional<FileIdentity>* identity, std::size_t maxBytes) {
  return readOpened(openStateFile(path, true), path, out, identity, maxBytes);
}

bool readFileInto(const FolderEntry& file, std::string& out, std::optional<FileIdentity>* identity,
                  std::size_t maxBytes) {
  return readOpened(openStateFile(file, true), file.path(), out, identity, maxBytes);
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
  fillNew(openOrThrow(to, kCreateNew, 0600), AT_FDCWD, to.c_str(), bytes, mode, to);
}

NewFile::NewFile(FolderEntry target, std::string_view bytes)
    : target_(std::move(target)), temporary_(uniqueTemporary(target_.name())) {
  const int folder = folderOf(target_).fd();
  const fs::path shown = target_.path().parent_path() / temporary_;
  FileDescriptor file = openOrThrow(folder, temporary_.c_str(), kCreateNew, 0600, shown);
  if (struct stat made{}; ::fstat(file.get(), &made) == 0) {
    device_ = made.st_dev;
    inode_ = made.st_ino;
  }
  fillNew(std::move(file), folder, temporary_.c_str(), bytes, 0600, shown);
}

NewFile::~NewFile() {
  if (!placed_) ::unlinkat(target_.folder().fd(), temporary_.c_str(), 0);
}

bool NewFile::place() {
  const int folder = target_.folder().fd();
  const char* name = target_.name().c_str();
  // An entry that vanishes between the step and the look at it leaves the
  // name free for the next round; one that keeps doing so is an error.
  constexpr int kRounds = 1000;
  for (int round = 1; round <= kRounds; ++round) {
    if (put(folder, name)) {
      placed_ = true;
      target_.folder().sync();
      return true;
    }
    if (errno != EEXIST) throwErrno(target_.path().string());
    struct stat there {};
    if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
      refuseForeignAtTheEnd(folder, there, target_.path());
      return false;
    }
    if (errno != ENOENT) throwErrno(target_.path().string());
  }
  throw std::system_error(EAGAIN, std::generic_category(), target_.path().string());
}

namespace {

// What a file system or kernel says of a way to place a file that it does
// not offer (FUSE gives EPERM or EOPNOTSUPP).
bool notOffered(int error) { return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

}  // namespace

bool NewFile::put(int folder, const char* name) {
  if (::renameat2(folder, temporary_.c_str(), folder, name, RENAME_NOREPLACE) == 0) return true;
  if (!notOffered(errno)) return false;
  // A hard link never replaces either.
  if (::linkat(folder, temporary_.c_str(), folder, name, 0) == 0) {
    ::unlinkat(folder, temporary_.c_str(), 0);
    return true;
  }
  if (!notOffered(errno)) return false;
  return makeAtTheName(folder, name);
}

bool NewFile::makeAtTheName(int folder, const char* name) {
  const fs::path shownTemp = target_.path().parent_path() / temporary_;
  // The bytes are the temporary's: the file made, not what stands at its
  // name now.
  FileDescriptor made = openRetrying(folder, temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!made) throwErrno(shownTemp.string());
  const struct stat madeStatus = statusOf(made.get(), shownTemp);
  if (madeStatus.st_dev != device_ || madeStatus.st_ino != inode_) {
    throw std::system_error(ENOENT, std::generic_category(), shownTemp.string());
  }
  std::string bytes;
  readAll(made.get(), shownTemp, bytes, madeStatus.st_size, kAnySize);
  FileDescriptor file = openRetrying(folder, name, kCreateNew, 0600);
  if (!file) return false;
  const struct stat placed = statusOf(file.get(), target_.path());
  fillNew(std::move(file), folder, name, bytes, 0600, target_.path());
  device_ = placed.st_dev;
  inode_ = placed.st_ino;
  ::unlinkat(folder, temporary_.c_str(), 0);
  return true;
}

void NewFile::withdraw() noexcept {
  if (!placed_) return;
  const int folder = target_.folder().fd();
  struct stat there {};
  if (::fstatat(folder, target_.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != device_ ||
      there.st_ino != inode_) {
    return;
  }
  if (::unlinkat(folder, target_.name().c_str(), 0) == 0) ::fsync(folder);
}

bool holdsOwnCopy(const FolderEntry& entry) {
  const int folder = folderOf(entry).fd();
  const char* name = entry.name().c_str();
  const fs::path& shown = entry.path();
  struct stat there {};
  if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throwErrno(shown.string());
  }
  // A name that the person's own copy holds, or the folder owner's: what
  // they may replace at will anyway.
  const struct stat folderStatus = statusOf(folder, shown.parent_path());
  if (!trustedAtTheEnd(folderStatus, there)) throw ForeignLinkRefused(shown, there.st_mode);
  if (S_ISLNK(there.st_mode) && ::fstatat(folder, name, &there, 0) != 0) throwErrno(shown.string());
  if (!S_ISREG(there.st_mode)) refuseKind(shown, there.st_mode);
  if (!trustedAtTheEnd(folderStatus, there)) throw ForeignLinkRefused(shown, there.st_mode);
  refuseMoreThanOneName(there, shown);
  return true;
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

fs::path lockFileOf(const fs::path& file) { return withSuffix(resolvedPath(file), "lock"); }

void removeUniqueTemporaries(const FolderEntry& target) {
  const Folder& folder = folderOf(target);
  FileDescriptor listed = openOrThrow(folder.fd(), ".", O_RDONLY | O_DIRECTORY, 0, folder.path());
  DIR* names = ::fdopendir(listed.get());
  if (!names) throwErrno(folder.path().string());
  (void)listed.release();  // closedir closes it
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(names)) {
    if (isUniqueTemporaryOf(target.name(), entry->d_name)) doomed.emplace_back(entry->d_name);
  }
  ::closedir(names);
  // Unlinking removes a planted link itself, never what it names.
  for (const std::string& name : doomed) ::unlinkat(folder.fd(), name.c_str(), 0);
}

FileLock::FileLock(const fs::path& path, Wait wait) {
  // Never through a link: opening with O_CREAT would create its target.
  fd_ = openOrThrow(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  take(path, wait);
}

FileLock::FileLock(const FolderEntry& lockFile, Wait wait, ForeignLink foreignFile, const FileLock* heldAlready) {
  const int folder = folderOf(lockFile).fd();
  const char* name = lockFile.name().c_str();
  const fs::path& shown = lockFile.path();
  const bool refuse = foreignFile == ForeignLink::refuse;
  // Judged before it is opened too: the kernel may refuse to open another
  // user's file there with O_CREAT, which would hide why.
  if (struct stat there{}; refuse && ::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    refuseAnotherUsers(folder, there, shown);
  }
  fd_ = openRetrying(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd_) {
    if (errno == ELOOP) throw LinkAtLockName(shown);
    throwErrno(shown.string());
  }
  const struct stat opened = statusOf(fd_.get(), shown);
  if (refuse) refuseAnotherUsers(folder, opened, shown);
  if (heldAlready && heldAlready->holds(opened))
    throw std::system_error(EDEADLK, std::generic_category(), shown.string());
  take(shown, wait);
}

bool FileLock::holds(const struct stat& file) const {
  struct stat held {};
  return ::fstat(fd_.get(), &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino;
}

void FileLock::take(const fs::path& path, Wait wait) {
  int operation = LOCK_EX | (wait == Wait::fail ? LOCK_NB : 0);
  // A step that holds nothing yet ends at a signal while it waits here.
  std::optional<platform::SignalHold::LockWait> endable;
  if (wait == Wait::block) endable.emplace();
  while (::flock(fd_.get(), operation) != 0) {
    if (errno == EINTR) continue;
    throwErrno(path.string());
  }
}

FileLock::~FileLock() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

bool FileLock::guards(const FolderEntry& lockFile) const {
  struct stat named {};
  return lockFile.folder() &&
         ::fstatat(lockFile.folder().fd(), lockFile.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && holds(named);
}

LockedFile lockBeside(const fs::path& file, FileLock::Wait wait, Resolving how, const FileLock* heldAlready) {
  // Each round that finds the path moved went back to where it now leads; a
  // path that keeps moving faster than its lock can be taken is an error.
  constexpr int kRounds = 1000;
  for (int round = 1;; ++round) {
    FolderEntry entry = FolderEntry::resolve(file, how);
    FolderEntry lockFile = entry.sibling(entry.name() + ".lock");
    FileLock lock(lockFile, wait, how.foreignLink, heldAlready);
    if (lock.guards(lockFile) && FolderEntry::resolve(file, {.foreignLink = how.foreignLink}) == entry) {
      return {std::move(entry), std::move(lock)};
    }
    if (round == kRounds) throw std::system_error(EAGAIN, std::generic_category(), file.string());
  }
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
