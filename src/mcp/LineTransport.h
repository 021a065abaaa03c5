#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/JsonDocument.h"

namespace marlowick {

// Reads newline-terminated lines straight from a file descriptor. The line
// feed, and a carriage return before it, are not part of the line; a last
// line without a line feed is still a line.
class LineReader {
 public:
  // Every line is one JSON document, so a line of more than `maxLineBytes`
  // bytes before its line feed is refused as a document over its limit.
  explicit LineReader(int fd, std::size_t maxLineBytes = json::Document::kMaxTextBytes)
      : fd_(fd), maxLineBytes_(maxLineBytes) {}

  // The next line, or none at end of input. Throws std::system_error when
  // reading fails, and json::documentTooLarge() for a line over the limit,
  // after reading no more than one byte past it.
  std::optional<std::string> readLine();

 private:
  int fd_;
  std::size_t maxLineBytes_;
  std::string buffer_;       // the line being read first, then what came after it
  std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
  bool atEnd_ = false;
};

// Writes the text and one line feed with write(2), looping over partial
// writes, so that the whole line is on the pipe when this returns.
// Throws std::system_error when writing fails.
void writeLine(int fd, std::string_view text);

}  // namespace marlowick
