/*
 * Closes held descriptors, keeping errno and never retrying an interrupted close.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace marlowick::platform {

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int FileDescriptor::close() noexcept {
  // EINTR counts as success, since the number is freed anyway.
  if (::close(release()) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace marlowick::platform
