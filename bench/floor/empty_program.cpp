// The floors of the whole-process figures: a C++ program that loads the
// shared libraries the core links and uses none of them.
//
//   empty_program                  start-up alone
//   empty_program read FILE        start-up, then read FILE
//   empty_program write FILE       start-up, then read FILE, write it to FILE.tmp, fsync, rename
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool readAll(const char* path, std::string& into) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) return ::close(fd), false;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

bool writeAtomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return ::close(fd), false;
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return ::close(fd), false;
  return ::close(fd) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return 0;
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  std::string bytes;
  if (!readAll(argv[2], bytes)) return std::perror(argv[2]), 1;
  if (mode == "read") return 0;
  if (mode == "write") return writeAtomically(argv[2], bytes) ? 0 : (std::perror(argv[2]), 1);
  return 2;
}
