#pragma once

#include <string>
#include <string_view>

#include "platform/Json.h"

namespace marlowick::MarlowickCLI {

// Makes the standard streams safe to use: SIGPIPE is ignored so that a closed
// reader shows up as a failed write, and a standard descriptor that the
// parent left closed is held by /dev/null opened the wrong way round, so that
// no file the program opens takes its number and a write to it still fails.
void prepareStandardStreams();

// Writes all of `text` to standard output; throws std::system_error when the
// write fails (a closed or full output, a reader that went away).
void writeStandardOutput(std::string_view text);

// Closes standard output after the result and reports what the close finds,
// so that a result that never reached its destination does not pass for one.
void finishStandardOutput();

// "marlowick: " + description + newline, in one write to standard error. The
// description's control and format characters are escaped: it may quote a
// plan ID, an option value or another program's words, none of which may
// drive the terminal, start a line of their own or reorder the line.
void writeErrorLine(std::string_view description);
// The same for a usage listing of the program's own, whose lines stay lines.
void writeErrorListing(std::string_view listing);

// Writes the text to standard error, in one write where the system allows;
// a failure is ignored, there being nowhere left to report it.
void writeStandardError(std::string_view text);

// The document that printJSON writes: pretty, sorted keys, escaped slashes,
// whole-second dates, one trailing newline.
template <class T>
std::string renderJSON(const T& value) {
  std::string text = json::encode(value, json::JsonStyle::cli());
  text.push_back('\n');
  return text;
}

// Encodes first, so that an encoding failure writes nothing.
template <class T>
void printJSON(const T& value) {
  writeStandardOutput(renderJSON(value));
}

// A confirmation word (or a short line) followed by a newline.
void printLine(std::string_view line);
// The same for a line that quotes gh's or the relay's words (a URL that gh
// answered), escaped as the error line is: they may neither drive the
// terminal nor make the one line two.
void printQuotingLine(std::string_view line);

// Text that a person reviews before it is posted, followed by a newline. On
// a terminal its control characters other than line feed and tab, and its
// bidirectional overrides, are escaped, so that agent text can neither hide
// nor reorder part of it; a pipe or a file gets the exact text.
void printForReview(std::string_view text);

}  // namespace marlowick::MarlowickCLI
