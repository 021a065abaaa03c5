#include "mcp/LineTransport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace marlowick {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string withoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> LineReader::readLine() {
  for (;;) {
    if (auto feed = buffer_.find('\n', scanned_); feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      scanned_ = 0;
      return withoutLineEnd(std::move(line));
    }
    scanned_ = buffer_.size();
    // With no line feed in it, the buffer holds the line being read and nothing else.
    if (buffer_.size() > maxLineBytes_) throw json::documentTooLarge();
    if (atEnd_) {
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return withoutLineEnd(std::move(line));
    }
    // Never past the byte that shows the line is too long: a line without end
    // must not be held whole.
    std::size_t old = buffer_.size();
    std::size_t room = std::min(kReadChunk - 1, maxLineBytes_ - old) + 1;
    buffer_.resize(old + room);
    ssize_t n = ::read(fd_, buffer_.data() + old, room);
    int error = errno;
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) atEnd_ = true;
    if (n < 0 && error != EINTR) throw std::system_error(error, std::generic_category(), "cannot read standard input");
  }
}

void writeLine(int fd, std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back('\n');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write standard output");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace marlowick
