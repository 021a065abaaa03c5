#pragma once

#include <utility>

namespace marlowick::platform {

// Owns one open file descriptor and closes it exactly once. Linux frees the
// number even when close is interrupted, so a close is never retried: the
// number may already belong to another thread's open.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Hands the number to the caller, who closes it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the number held, if any, and holds `fd`. errno is left as it was,
  // so a failure being reported keeps its cause.
  void reset(int fd = -1) noexcept;
  // Closes now: 0, or the errno of the failure closing reported (a deferred
  // write error, say). The number is released either way.
  [[nodiscard]] int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace marlowick::platform
