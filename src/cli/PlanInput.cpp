#include "cli/PlanInput.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Files.h"

namespace marlowick::MarlowickCLI {

namespace {

std::string readStandardInput() {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read standard input");
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string readInputDocument(const Arguments& arguments) {
  if (std::optional<std::string> path = value("--input", arguments)) return files::readStream(*path);
  return readStandardInput();
}

}  // namespace marlowick::MarlowickCLI
