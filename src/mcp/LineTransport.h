#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marlowick {

// Reads newline-terminated lines straight from a file descriptor. The line
// feed, and a carriage return before it, are not part of the line; a last
// line without a line feed is still a line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or none at end of input. Throws std::system_error when reading fails.
  std::optional<std::string> readLine();

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
  bool atEnd_ = false;
};

// Writes the text and one line feed with write(2), looping over partial
// writes, so that the whole line is on the pipe when this returns.
// Throws std::system_error when writing fails.
void writeLine(int fd, std::string_view text);

}  // namespace marlowick
