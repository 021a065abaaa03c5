#include "platform/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/FileDescriptor.h"
#include "platform/SignalHold.h"

extern char** environ;

namespace marlowick::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long an interruptible child without a time-out may take to end after
// a passed-on signal: the grace gh gets after its time-out.
constexpr std::chrono::milliseconds kInterruptionGrace{2'000};

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Both ends close on exec; the child gets its end through dup2 only. The
// parent's end never blocks, so one poll loop serves every stream.
Pipe makePipe(bool parentReads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwError(errno, "pipe");
  Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
  int parentEnd = parentReads ? fds[0] : fds[1];
  ::fcntl(parentEnd, F_SETFL, ::fcntl(parentEnd, F_GETFL) | O_NONBLOCK);
  return pipe;
}

// A private output file: created new with mode 0600, so no one else can have
// it open, and removed with this object on every path.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& name) : path_(fs::temp_directory_path() / name) {
    int fd;
    do {
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwError(errno, path_.string());
    fd_ = FileDescriptor(fd);
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }

  // From the start, whatever offset the child left behind.
  std::string contents() const {
    std::string out;
    char buffer[65536];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        throwError(errno, path_.string());
      }
      if (n == 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
  }

 private:
  fs::path path_;
  FileDescriptor fd_;
};

// The spawn attributes and file actions, destroyed on every path.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The parent may ignore SIGPIPE or block signals; the child starts clean.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void nullDevice(int target, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0));
  }
  void dup(int source, int target) { check(posix_spawn_file_actions_adddup2(&actions_, source, target)); }
  // The child leads a process group of its own, so that its own children
  // can be ended with it.
  void ownGroup() {
    check(posix_spawnattr_setpgroup(&attributes_, 0));
    short flags = 0;
    check(posix_spawnattr_getflags(&attributes_, &flags));
    check(posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP)));
  }

  pid_t spawn(const fs::path& executable, const std::vector<std::string>& arguments) {
    // Whatever some library opened without O_CLOEXEC stays behind too.
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
    std::string program = executable.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(program.data());
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    if (rc != 0) throwError(rc, program);
    return pid;
  }

 private:
  static void check(int rc) {
    if (rc != 0) throwError(rc, "posix_spawn");
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A started child: killed and reaped on any path that leaves it running.
class Child {
 public:
  // Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be included from C++.
  Child(pid_t pid, bool ownGroup)
      : pid_(pid), ownGroup_(ownGroup), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (!reaped_) {
      signal(SIGKILL);
      waitBlocking();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // -1 where the kernel offers no process descriptor; the loop then polls.
  int pidfd() const { return pidfd_.get(); }
  // The child's whole group when it leads one: what it started ends too.
  void signal(int number) const { ::kill(ownGroup_ ? -pid_ : pid_, number); }
  // What the child left running in its group after it ended; its reaped
  // ID stays reserved while the group has members.
  void endGroup() const {
    if (ownGroup_) ::kill(-pid_, SIGKILL);
  }

  bool reapIfExited() {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_ || (done < 0 && errno == ECHILD)) finish(status, done == pid_);
    return reaped_;
  }

  void waitBlocking() {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    finish(status, done == pid_);
  }

  void record(Subprocess::Result& result) const {
    if (!known_) return;
    if (WIFEXITED(status_)) result.exitStatus = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  }

 private:
  void finish(int status, bool known) {
    reaped_ = true;
    known_ = known;
    status_ = status;
  }

  pid_t pid_;
  bool ownGroup_;
  FileDescriptor pidfd_;
  bool reaped_ = false;
  bool known_ = false;
  int status_ = 0;
};

// A write to a child that closed its input must fail with EPIPE, not kill a
// caller that has not ignored SIGPIPE. The signal is thread-directed, so
// blocking it here is enough; one raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlock() {
    if (raised_ && !sigismember(&previous_, SIGPIPE)) {
      timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool raised_ = false;
};

// Passes on to the child's group the signals that would end this process
// while the child runs, and those the caller's hold keeps back. They are
// blocked in this thread and read from a signalfd in the wait loop: no
// handler runs, so there is no state to share with one, global or not. Only
// a signal whose action is the default is taken, and of those the caller
// has blocked, only the ones its hold keeps back; one that the caller
// ignores, handles or blocks for itself stays the caller's. (Another thread
// that leaves these signals unblocked may still take one with its default
// action, as it would without a child.)
class SignalRelay {
 public:
  explicit SignalRelay(const SignalHold* hold) : relayed_(endingSignals()) {
    if (hold) sigorset(&relayed_, &relayed_, &hold->signals());
    pthread_sigmask(SIG_BLOCK, &relayed_, &previous_);
    int fd = ::signalfd(-1, &relayed_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
      throwError(error, "signalfd");
    }
    fd_ = FileDescriptor(fd);
  }
  // One that comes after the last collect() is delivered here, as it would
  // be just after run() returned.
  ~SignalRelay() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  int fd() const { return fd_.get(); }
  // The first signal that came, else 0.
  int received() const { return received_; }

  // Takes what came and hands each signal to `forward`.
  template <class Forward>
  void collect(Forward forward) {
    signalfd_siginfo info;
    for (;;) {
      ssize_t n = ::read(fd_.get(), &info, sizeof info);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof info)) return;
      int number = static_cast<int>(info.ssi_signo);
      if (!received_) received_ = number;
      forward(number);
    }
  }

 private:
  sigset_t relayed_;
  sigset_t previous_;
  FileDescriptor fd_;
  int received_ = 0;
};

// Moves the pending input into the child; closes the pipe when all is
// written or the child has stopped reading.
void feed(FileDescriptor& in, std::string_view& pending, SigpipeBlock& sigpipe) {
  ssize_t n = ::write(in.get(), pending.data(), pending.size());
  if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < 0 && errno == EPIPE) sigpipe.raised();
  if (n < 0 || pending.empty()) in.reset();
}

// Appends what the pipe holds now; closes it at its end or on an error.
void drain(FileDescriptor& out, std::string& sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    out.reset();
    return;
  }
}

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

std::string Subprocess::Interrupted::description() const {
  const char* name = ::sigabbrev_np(signal);
  return "Interrupted by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

void Subprocess::Interrupted::endProcess() const {
  struct sigaction fallBack {};
  fallBack.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallBack, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

Subprocess::Result Subprocess::run(const fs::path& executable, const std::vector<std::string>& arguments,
                                   const Options& options) {
  // Only a child that may be stopped gets a group of its own: the others stay
  // in the caller's, where a Ctrl-C at the terminal reaches them too.
  bool ownGroup = options.timeout || options.interruptible || options.hold;
  // First, so that it is given back last: after the temporary file is gone.
  std::optional<SignalRelay> relay;
  if (ownGroup) relay.emplace(options.hold);
  SpawnPlan plan;
  Pipe in, out;
  std::optional<TemporaryFile> file;

  if (options.input) {
    in = makePipe(false);
    plan.dup(in.read.get(), STDIN_FILENO);
  } else {
    plan.nullDevice(STDIN_FILENO, O_RDONLY);
  }
  switch (options.output) {
    case Output::null:
      plan.nullDevice(STDOUT_FILENO, O_WRONLY);
      break;
    case Output::pipe:
      out = makePipe(true);
      plan.dup(out.write.get(), STDOUT_FILENO);
      break;
    case Output::temporaryFile:
      file.emplace(options.temporaryName);
      plan.dup(file->fd(), STDOUT_FILENO);
      break;
  }
  if (options.errors == Errors::joined) {
    plan.dup(STDOUT_FILENO, STDERR_FILENO);
  } else {
    plan.nullDevice(STDERR_FILENO, O_WRONLY);
  }

  if (ownGroup) plan.ownGroup();

  // A signal held back before the child would start ends the run that is
  // not started yet.
  if (relay) relay->collect([](int) {});
  if (relay && relay->received()) throw Interrupted{relay->received()};

  std::optional<SigpipeBlock> sigpipe;
  if (options.input) sigpipe.emplace();
  Child child(plan.spawn(executable, arguments), ownGroup);
  if (options.started) *options.started = true;
  in.read.reset();
  out.write.reset();

  Result result;
  std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
  if (pending.empty()) in.write.reset();
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + options.timeout->wait;
  const auto grace = options.timeout ? options.timeout->grace : kInterruptionGrace;
  // The first passed-on signal asks the child to end, as the time-out's
  // SIGTERM does, and the grace that follows is all it gets: a child that
  // ignores it holds no one up. A second signal does not wait even that, nor
  // does one after a first that waited.
  bool interrupted = false;
  bool waited = false;
  auto passOn = [&](int number) {
    if (interrupted || waited) {
      interrupted = true;
      child.signal(SIGKILL);
      return;
    }
    if (options.firstSignalWaits && options.hold && sigismember(&options.hold->signals(), number)) {
      waited = true;
      options.firstSignalWaits(number);
      return;
    }
    interrupted = true;
    child.signal(number);
    auto end = Clock::now() + grace;
    if (!deadline || end < *deadline) deadline = end;
  };

  while (!child.reapIfExited()) {
    if (deadline && Clock::now() >= *deadline) {
      if (result.timedOut || interrupted) {
        child.signal(SIGKILL);
        child.waitBlocking();
        break;
      }
      result.timedOut = true;
      child.signal(SIGTERM);
      deadline = Clock::now() + options.timeout->grace;
      continue;
    }
    pollfd fds[4];
    nfds_t count = 0;
    if (child.pidfd() >= 0) fds[count++] = {child.pidfd(), POLLIN, 0};
    if (relay) fds[count++] = {relay->fd(), POLLIN, 0};
    if (in.write.valid()) fds[count++] = {in.write.get(), POLLOUT, 0};
    if (out.read.valid()) fds[count++] = {out.read.get(), POLLIN, 0};
    int wait = deadline ? millisecondsUntil(*deadline) : -1;
    if (child.pidfd() < 0 && (wait < 0 || wait > 10)) wait = 10;
    if (::poll(fds, count, wait) < 0 && errno != EINTR) throwError(errno, "poll");
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.write.get()) feed(in.write, pending, *sigpipe);
      if (fds[i].fd == out.read.get()) drain(out.read, result.output);
      if (relay && fds[i].fd == relay->fd()) relay->collect(passOn);
    }
  }
  // One that came as the child ended finds no child to pass it to; it still ends us.
  if (relay) relay->collect([](int) {});
  int received = relay ? relay->received() : 0;
  if (result.timedOut || received) child.endGroup();
  // What the child wrote before it ended is in the pipe already; a grandchild
  // that still holds the pipe open is not waited for.
  if (out.read.valid()) drain(out.read, result.output);
  child.record(result);
  if (received) {
    // A child that ended by itself, one that a first signal waited for
    // included, did its work all the same: the caller records it, and the
    // signal waits for the hold's release().
    bool ownEnd = result.succeeded() || (options.firstSignalWaits && !interrupted);
    if (!options.hold || !sigismember(&options.hold->signals(), received) || !ownEnd) {
      throw Interrupted{received};
    }
    pthread_kill(pthread_self(), received);
  }
  if (file) result.output = file->contents();
  return result;
}

}  // namespace marlowick::platform
