#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"
#include "platform/JsonDocument.h"

namespace marlowick::files {

namespace fs = std::filesystem;

class FolderEntry;

// Whether text from outside that is to name a file holds a NUL. The system
// reads a path only up to its first NUL, so such text would open, check or
// store another file than the one its checks saw: each caller refuses it with
// the message its own rule gives for a bad path, before anything is touched.
inline bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Replaces `target` whole so that a crash leaves either the old or the new
// content: write a temporary beside it, fsync, rename over the target, fsync
// the folder. A target that is a symbolic link of this user's is written
// through to the file it names, and the link stays. The temporary is created
// new (O_EXCL|O_NOFOLLOW), so it never writes through a planted link: with no
// `temporarySuffix` it gets a fresh unique name, else it is the resolved
// target's name plus "." and the suffix (the store's "<store>.tmp"), and an
// entry left there is removed first; the caller's lock makes that name its
// own, but another user's entry that stays there (a shared sticky folder
// keeps it) is ForeignLinkRefused for it. A new file is 0600, a replaced one
// keeps its mode unless another user owns it (0600 then). Refuses a target
// that exists and is not a regular file, and one that the entry's Owners
// refuse.
void writeAtomically(const fs::path& target, std::string_view bytes, std::string_view temporarySuffix = {});
// The same, in the folder held: a rename above it cannot move the write.
void writeAtomically(const FolderEntry& target, std::string_view bytes, std::string_view temporarySuffix = {});

// Copies a file's bytes into `to`, which must not exist yet, created with
// `permissions` (exactly, whatever the umask) or else with those of `from`.
// The copy never exists with wider permissions than it ends with. `from`
// must be a regular file.
void copyFile(const fs::path& from, const fs::path& to, std::optional<fs::perms> permissions = std::nullopt);

// What resolving does with a link at the end that is neither this user's
// own nor its folder owner's: someone else planted it.
enum class ForeignLink {
  stop,  // the link's own name is the answer: a write replaces the link
  // ForeignLinkRefused, for reading and writing alike; so is a file or folder
  // at the end that another user made in a shared sticky folder, one that its
  // group or everyone may write (as the kernel's protected_regular judges
  // creating there at its strictest, whatever its setting): the rule for
  // every file of the store
  refuse,
};

// Whose file a reader or writer of the entry takes, once it is reached.
enum class Owners {
  any,  // whoever's the rules above let through
  // Only this user's or root's, wherever it lies; another user's gives
  // ForeignLinkRefused, and one that others may write or that has more
  // than one name FileOpenToOthers: for a file that decides where the
  // person's secrets and publications go, which nobody else may choose for
  // them
  personOrRoot,
};

struct Resolving {
  ForeignLink foreignLink = ForeignLink::stop;
  // Makes each missing folder that the path itself names, 0700 less the
  // umask (they hold the user's store, whose evidence may quote secrets), so
  // that the answer is the file a write will create; a folder missing behind
  // a link, which leads nowhere, is ENOENT for the path. Without it, a path
  // whose folder is missing is answered as given, with no folder.
  bool createFolders = false;
  Owners owners = Owners::any;
};

// The file that opening `path` reaches, as FolderEntry::resolve finds it:
// `path` itself, as given, when no link is on the way, so that messages name
// the file as the person did.
fs::path resolvedPath(const fs::path& path, Resolving how = {});

// A symbolic link that another user planted where this user's file should be,
// or, in a shared sticky folder, a file or folder of theirs there; `kind` is
// the st_mode of what was found, which the message names, under `path`, the
// entry's own.
class ForeignLinkRefused : public std::runtime_error {
 public:
  explicit ForeignLinkRefused(const fs::path& path, mode_t kind = S_IFLNK);
};

// A file of the right owner that someone else may change all the same, as
// ssh judges its own files: others may write it (a group or other write bit,
// which an ACL that grants write shows too), or it has another name, which
// may lie where others may write.
class FileOpenToOthers : public std::runtime_error {
 public:
  enum class Why { othersMayWrite, moreThanOneName };
  FileOpenToOthers(const fs::path& path, Why why);
};

// A symbolic link where a lock file belongs: a lock is never taken through
// one. Its code stays ELOOP, what opening said.
class LinkAtLockName : public std::system_error {
 public:
  explicit LinkAtLockName(const fs::path& path);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A folder held open: what is read, written or renamed in it stays in it,
// whatever is renamed above it meanwhile. Copies share the one descriptor.
class Folder {
 public:
  // No folder: the one a path names is missing, so nothing is in it.
  Folder() = default;
  // Holds `fd`, the folder open at `path`.
  Folder(platform::FileDescriptor fd, fs::path path);
  explicit operator bool() const { return fd_ != nullptr; }
  int fd() const { return fd_->get(); }
  // The folder's path when it was opened, for messages.
  const fs::path& path() const { return path_; }
  // Whether both are the same folder, compared by identity.
  bool operator==(const Folder& other) const;
  // The folder `name` in this one, made (0700) when missing. A link there is
  // followed when this user or the folder's owner made it (ForeignLinkRefused
  // otherwise), and its target is never made: one that is missing is ENOENT.
  Folder subfolder(const std::string& name) const;
  // Makes what was renamed, created or removed in it durable.
  void sync() const;

 private:
  std::shared_ptr<const platform::FileDescriptor> fd_;
  fs::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A name in a folder held open: the file that a path led to when it was
// resolved, reached again through that folder and never through the path.
class FolderEntry {
 public:
  // Follows `path` as the kernel follows it, folder by folder and link by
  // link (a relative link from the folder it lies in), never tidied as text,
  // so "missing/../x" is not "x" until "missing" exists. The file itself need
  // not exist; without its folder (and with no `createFolders`) nothing is
  // held and the entry names the path as given. Links are judged by the
  // kernel's rule for shared folders (fs.protected_symlinks) at its
  // strictest, whatever the system's setting: in a sticky folder that its
  // group or everyone may write, only this user's link or one of the
  // folder's owner is followed; a link on the way that the rule refuses gives
  // ForeignLinkRefused for the link, with nothing made. With
  // ForeignLink::refuse a folder on the way that another user made there is
  // refused alike, and a relative path is walked from the root through the
  // current folder, so that the folders above it are judged too. The link
  // at the end must also be this user's or its folder owner's, else
  // `how.foreignLink` says.
  static FolderEntry resolve(const fs::path& path, Resolving how = {});

  FolderEntry(Folder folder, std::string name, fs::path path, bool leadsNowhere = false, Owners owners = Owners::any);

  const Folder& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // The path that names it now: as given when no link was on the way.
  const fs::path& path() const { return path_; }
  // Whether its folder is missing behind a link (a volume not mounted, say):
  // the path leads nowhere, and nothing may be made or read in its place.
  // A folder missing where the path itself names it (a first use) is not.
  bool leadsNowhere() const { return leadsNowhere_; }
  // Whose file reading or writing it takes (Resolving::owners).
  Owners owners() const { return owners_; }
  // Another name in the same folder, whoever's file it is.
  FolderEntry sibling(std::string name) const;
  // Whether both name one name in one folder, the folder compared by identity.
  bool operator==(const FolderEntry& other) const { return folder_ == other.folder_ && name_ == other.name_; }

 private:
  Folder folder_;
  std::string name_;
  fs::path path_;
  bool leadsNowhere_ = false;
  Owners owners_ = Owners::any;
};

// Thrown for a state file that is there but is not a regular file (a FIFO, a
// device, a socket): reading it could block or never end.
class NotRegularFile : public std::runtime_error {
 public:
  explicit NotRegularFile(const fs::path& path) : std::runtime_error(path.string() + ": Not a regular file") {}
};

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry; empty when neither knows one.
fs::path homeFolder();

// Which file a path names and which version of it: every write through a
// rename gives a new inode, and any change to an inode moves its ctime.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names now; nothing when it does not exist.
// Throws std::system_error for any other failure.
std::optional<FileIdentity> identityOf(const fs::path& path);
std::optional<FileIdentity> identityOf(const FolderEntry& file);

// A file made whole under a private temporary name beside `target` (written,
// synced), then put at the target's name in one step that never replaces
// what is there: renamed without replacing, or hard-linked where the file
// system cannot. Where it offers neither (a FUSE file system without links),
// the file is made new at the name (O_EXCL|O_NOFOLLOW) and written and
// synced there, which replaces nothing either, though a crash meanwhile may
// leave it part-written. The temporary goes with it when it is not placed.
class NewFile {
 public:
  NewFile(FolderEntry target, std::string_view bytes);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // True once it stands at the name. False when the name was taken by an
  // entry that ForeignLink::refuse would take, which stays as it is; another
  // user's there is ForeignLinkRefused. Judged on what that step met, so an
  // entry that comes and goes meanwhile is never taken for either.
  bool place();
  // Removes the file placed, for a step that takes back what it made; a
  // name that holds another file by now keeps it. Failures leave it there.
  void withdraw() noexcept;

 private:
  // Puts the file at the name unless it is taken; false, errno set, when not.
  bool put(int folder, const char* name);
  bool makeAtTheName(int folder, const char* name);

  FolderEntry target_;
  std::string temporary_;
  // The file made, whichever name it has.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool placed_ = false;
};

// Whether a copy of the person's own stands at `entry`'s name: a regular
// file with one name, theirs or the folder owner's, reached through such a
// link of theirs when one is there. False when the name is free. Anything
// else there is refused: what another user made (ForeignLinkRefused), a file
// with more than one name (FileOpenToOthers), a folder (EISDIR) or another
// kind (NotRegularFile); a link that leads nowhere is ENOENT.
bool holdsOwnCopy(const FolderEntry& entry);

// Refuses what another user made at `entry`'s name as resolving with
// ForeignLink::refuse would (ForeignLinkRefused); a name not taken passes.
void refuseAnotherUsers(const FolderEntry& entry);

// The most the readers below take unless told otherwise: every state file is
// one JSON document, and a document holds no more.
inline constexpr std::size_t kMaxStateFileBytes = json::Document::kMaxTextBytes;
// For a file whose reader sets no limit of its own.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// The readers below are for this system's own files: they open without
// blocking and refuse anything but a regular file (NotRegularFile; a folder
// gives EISDIR), and one that an entry's Owners refuse, before reading a byte. A file over `maxBytes` is refused as a
// document over its limit is (json::documentTooLarge), by its size before a
// byte is read, and by its bytes should it grow while it is read.

// Reads a whole file; throws std::system_error (ENOENT included) on failure.
std::string readFile(const fs::path& path, std::size_t maxBytes = kMaxStateFileBytes);
std::string readFile(const FolderEntry& file, std::size_t maxBytes = kMaxStateFileBytes);

// Reads a whole file, or nothing when it does not exist.
std::optional<std::string> readFileIfExists(const fs::path& path, std::size_t maxBytes = kMaxStateFileBytes);
std::optional<std::string> readFileIfExists(const FolderEntry& file, std::size_t maxBytes = kMaxStateFileBytes);

// Reads a whole file into `out`, reusing its storage; false, with `out`
// unchanged, when the file does not exist. When `identity` is given it
// receives the identity of the bytes read, or nothing when the file changed
// in place while it was read.
bool readFileInto(const fs::path& path, std::string& out, std::optional<FileIdentity>* identity = nullptr,
                  std::size_t maxBytes = kMaxStateFileBytes);
bool readFileInto(const FolderEntry& file, std::string& out, std::optional<FileIdentity>* identity = nullptr,
                  std::size_t maxBytes = kMaxStateFileBytes);

// Reads whatever `path` gives until its end, a FIFO or a process
// substitution included: for a file the person names, never for state.
std::string readStream(const fs::path& path, std::size_t maxBytes = kMaxStateFileBytes);

// Reads an open descriptor (standard input) until its end; errors name `name`.
std::string readDescriptor(int fd, const fs::path& name, std::size_t maxBytes = kMaxStateFileBytes);

// The store's sidecar naming: the last extension replaced ("store-v3.json"
// with "watchers.json" gives "store-v3.watchers.json").
fs::path sidecarPath(const fs::path& file, std::string_view extension);

// `file` with ".<suffix>" appended to its full name ("store-v3.json.lock").
fs::path withSuffix(const fs::path& file, std::string_view suffix);

// The lock file that guards `file`: "<file>.lock" beside the file that a
// symbolic link at `file` names, so that every name of one file shares it.
fs::path lockFileOf(const fs::path& file);

// Removes the temporaries that writes of `target` without a temporary suffix
// leave behind when they are killed (".<name>.<8 letters or digits>.tmp"
// beside the resolved target). Only for a caller whose lock makes it the one
// writer of `target`: another writer's temporary would go too.
void removeUniqueTemporaries(const FolderEntry& target);

// An exclusive advisory lock (flock) on a lock file that is created 0600 and
// never removed. Released and closed on destruction. A blocking wait for it
// is one that a signal may end (platform::SignalHold::LockWait).
class FileLock {
 public:
  enum class Wait { block, fail };

  // Throws std::system_error with the errno of the failing open or flock;
  // with Wait::fail a held lock gives EWOULDBLOCK.
  FileLock(const fs::path& path, Wait wait);
  // The lock file `lockFile`, opened in the folder held; a link there is
  // LinkAtLockName. With ForeignLink::refuse, a lock file that another user
  // made in a shared sticky folder is refused (ForeignLinkRefused) before it
  // is awaited. One
  // file is one lock whatever its names (hard links): the file that
  // `heldAlready` holds gives std::system_error(EDEADLK) instead of a wait
  // on itself that would never end.
  FileLock(const FolderEntry& lockFile, Wait wait, ForeignLink foreignFile = ForeignLink::stop,
           const FileLock* heldAlready = nullptr);
  ~FileLock();
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;

  // Whether the file locked is still the one `lockFile` names: a lock file
  // removed or replaced meanwhile guards nothing.
  bool guards(const FolderEntry& lockFile) const;

 private:
  void take(const fs::path& path, Wait wait);
  // Whether `file` is the file locked.
  bool holds(const struct stat& file) const;

  platform::FileDescriptor fd_;
};

// A file and its lock, held: while it is, the file's path led to this file
// once the lock was taken, and what is read and written goes through `file`.
struct LockedFile {
  FolderEntry file;
  FileLock lock;
};

// Takes the lock of the file `file` leads to (lockFileOf), then confirms that
// the path still leads to the same folder and name, and that the lock file
// there is the one held; otherwise lets go and starts again, so that a file
// moved or a folder swapped while the lock was awaited never has its lock
// held by one process and its content written by another. The one way every
// state file's lock is taken. With Wait::block it waits while another
// holder, in this process or another, has it. The file is resolved `how`
// says; its foreignLink applies to the lock file too, and without
// createFolders a missing folder is std::system_error (ENOENT), with nothing
// made. A path whose lock file is the one that `heldAlready` holds, under
// this name or another, gives std::system_error(EDEADLK) instead of waiting
// on itself for ever.
LockedFile lockBeside(const fs::path& file, FileLock::Wait wait = FileLock::Wait::block,
                      Resolving how = {.createFolders = true}, const FileLock* heldAlready = nullptr);

// A file opened only to be read by position. Opening never blocks, not even
// on a FIFO or a device, and never takes a terminal as the controlling one;
// `status()` then tells what was opened, so that a caller can refuse it before
// reading anything.
class ReadableFile {
 public:
  // Throws std::system_error with the errno of the failing open.
  explicit ReadableFile(const fs::path& path);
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
  platform::FileDescriptor fd_;
  struct stat status_ {};
};

}  // namespace marlowick::files
