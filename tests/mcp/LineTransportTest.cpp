#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BytesRead.h"
#include "mcp/LineTransport.h"
#include "platform/FileDescriptor.h"

namespace marlowick {
namespace {

struct Reading {
  std::vector<std::string> lines;  // before the end or the refusal
  bool refused = false;
  std::size_t consumed = 0;  // bytes taken from the input
};

// Reads `input` line by line from a descriptor whose offset tells how much
// of it the reader took.
Reading readLines(const std::string& input, std::size_t maxLineBytes) {
  platform::FileDescriptor file(::memfd_create("lines", MFD_CLOEXEC));
  EXPECT_TRUE(file);
  EXPECT_EQ(::write(file.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(file.get(), 0, SEEK_SET);
  Reading reading;
  LineReader reader(file.get(), maxLineBytes);
  try {
    while (auto line = reader.readLine()) reading.lines.push_back(*line);
  } catch (const json::DecodeError& error) {
    EXPECT_STREQ(error.what(), testing::kTooLarge);
    reading.refused = true;
  }
  reading.consumed = static_cast<std::size_t>(::lseek(file.get(), 0, SEEK_CUR));
  return reading;
}

TEST(LineReaderTest, ALineOverTheLimitIsRefusedWhereverItStands) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
    bool refused;
  } cases[] = {
      {"12345678\n", {"12345678"}, false},
      {"12345678", {"12345678"}, false},
      {"1234567\r\n", {"1234567"}, false},
      {"ok\n\n12345678\nlast", {"ok", "", "12345678", "last"}, false},
      {"123456789\n", {}, true},
      {"123456789", {}, true},
      {"12345678\r\n", {}, true},  // the carriage return is the line's until the line feed
      {"ok\n123456789\n{}\n", {"ok"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Reading reading = readLines(c.input, 8);
    EXPECT_EQ(reading.lines, c.lines);
    EXPECT_EQ(reading.refused, c.refused);
  }
}

// A line longer than one read takes several; the reader stops one byte past
// the limit, however much of the line is still to come.
TEST(LineReaderTest, ReadsALongLineWholeAndStopsOneBytePastTheLimit) {
  constexpr std::size_t kLimit = 200'000;
  std::string atLimit(kLimit, 'a');
  Reading whole = readLines(atLimit + "\nnext\n", kLimit);
  EXPECT_FALSE(whole.refused);
  ASSERT_EQ(whole.lines.size(), 2u);
  EXPECT_EQ(whole.lines[0].size(), kLimit);
  EXPECT_EQ(whole.lines[1], "next");

  std::string before = "{}\n";
  Reading endless = readLines(before + std::string(10 * kLimit, 'a') + "\n{}\n", kLimit);
  EXPECT_TRUE(endless.refused);
  EXPECT_EQ(endless.lines, std::vector<std::string>{"{}"});
  EXPECT_EQ(endless.consumed, before.size() + kLimit + 1);
}

}  // namespace
}  // namespace marlowick
