#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Log.h"

namespace marlowick::platform {
namespace {

constexpr int kNoNamespace = 77;

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

bool writeProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Gives this process an empty /dev of its own. Without root it takes a user
// namespace too, where our IDs must be mapped before we may make any file.
bool privateDev() {
  if (::unshare(CLONE_NEWNS) != 0) {
    std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1") ||
        !writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
}

// In a child with a private /dev, our socket is /dev/log, where syslog(3)
// sends; the datagram that arrives is written to `out`, and the child's
// standard error goes to `err`.
[[noreturn]] void logInPrivateDev(int out, int err, const Log& log, const std::string& message) {
  ::dup2(err, STDERR_FILENO);
  if (!privateDev()) ::_exit(kNoNamespace);
  int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);

  log.error(message);

  pollfd ready{server, POLLIN, 0};
  if (::poll(&ready, 1, 10'000) != 1) ::_exit(3);
  char datagram[8192];
  ssize_t n = ::recv(server, datagram, sizeof datagram, 0);
  if (n <= 0 || ::write(out, datagram, static_cast<std::size_t>(n)) != n) ::_exit(4);
  ::_exit(0);
}

TEST(Log, ErrorsReachTheSystemLogWithIdentAndCategoryAndNothingOnStandardError) {
  const Log log("companion");
  const std::string message = "active plan p%s%n cannot be published: reason";
  EXPECT_EQ(log.line(message), "companion: " + message);

  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) logInPrivateDev(out[1], err[1], log, message);
  ::close(out[1]);
  ::close(err[1]);
  std::string datagram = readAll(out[0]);
  std::string errors = readAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // "<priority>timestamp ident[pid]: message", priority 11 = user facility, error level.
  EXPECT_TRUE(datagram.starts_with("<11>")) << datagram;
  EXPECT_NE(datagram.find(" com.orvendale.marlowick[" + std::to_string(child) + "]: companion: " + message),
            std::string::npos)
      << datagram;
  EXPECT_EQ(errors, "");
}

TEST(Log, ControlCharactersReachTheLogEscaped) {
  EXPECT_EQ(Log("companion").line("active plan \x1b]0;owned\x07 cannot be published: todo \"A\nB\""),
            "companion: active plan \\u001B]0;owned\\u0007 cannot be published: todo \"A\\nB\"");
}

TEST(Log, WithoutALogDaemonNothingReachesStandardError) {
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err[1], STDERR_FILENO);
    privateDev();  // no log socket at all, where the machine allows it
    Log("companion").error("dropped");
    ::_exit(0);
  }
  ::close(err[1]);
  std::string errors = readAll(err[0]);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace marlowick::platform
