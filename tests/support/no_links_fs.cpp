// Stands in, through LD_PRELOAD, for a file system that offers neither a
// rename that refuses to replace nor hard links (FUSE ones without them):
// both fail with EPERM, and each failure adds a byte to $NO_LINKS_LOG, so
// that a test knows the stand-in was in the way.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace {

int refused() {
  if (const char* log = ::getenv("NO_LINKS_LOG")) {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, "x", 1);
      ::close(fd);
    }
  }
  errno = EPERM;
  return -1;
}

}  // namespace

extern "C" int renameat2(int, const char*, int, const char*, unsigned int) noexcept { return refused(); }
extern "C" int linkat(int, const char*, int, const char*, int) noexcept { return refused(); }
