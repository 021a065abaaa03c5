/*
 * Writes the program's output and error text with raw descriptor writes, all of them through one
 * loop that retries interrupted and partial writes. A failure on standard output throws so that
 * the command fails, while a failure on standard error is dropped.
 */
#include "cli/Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/FileDescriptor.h"
#include "platform/Unicode.h"

namespace marlowick::MarlowickCLI {

namespace {

void writeAll(int fd, std::string_view text, const char* what) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // A partial write advances the view and loops; EINTR retries the same bytes.
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void prepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl reports as EBADF is replaced; an open one, or any other
    // failure, is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd`, since the ones below it are open by now.
    ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  }
}

void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text, "cannot write to standard output"); }

void finishStandardOutput() {
  if (int error = platform::FileDescriptor(STDOUT_FILENO).close()) {
    throw std::system_error(error, std::generic_category(), "cannot write to standard output");
  }
}

void writeErrorListing(std::string_view listing) {
  // The whole line is built first so that it goes out through one writeAll call.
  std::string text = "marlowick: ";
  text.append(listing);
  text.push_back('\n');
  writeStandardError(text);
}

void writeErrorLine(std::string_view description) {
  writeErrorListing(unicode::escapingControlAndFormatCharacters(description));
}

void writeStandardError(std::string_view text) {
  try {
    writeAll(STDERR_FILENO, text, "cannot write to standard error");
  } catch (const std::system_error&) {
    // Nowhere left to report it.
  }
}

void printLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  writeStandardOutput(text);
}

void printQuotingLine(std::string_view line) { printLine(unicode::escapingControlAndFormatCharacters(line)); }

void printForReview(std::string_view text) {
  // isatty is checked on each call, so redirected output gets the text unescaped.
  printLine(::isatty(STDOUT_FILENO) ? unicode::escapingTerminalControls(text) : std::string(text));
}

}  // namespace marlowick::MarlowickCLI
