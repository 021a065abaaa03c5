#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Timestamp.h"

namespace marlowick::json {

enum class Layout { compact, pretty };
enum class KeyOrder { declaration, sorted };
enum class DateForm { iso8601, secondsSince2001 };

// The few options that tell one rendering of the same records from another.
struct JsonStyle {
  Layout layout = Layout::compact;
  KeyOrder keys = KeyOrder::declaration;
  bool escapeSlashes = true;
  DateForm dates = DateForm::iso8601;

  static JsonStyle store() { return {Layout::compact, KeyOrder::declaration, true, DateForm::iso8601}; }
  static JsonStyle cli() { return {Layout::pretty, KeyOrder::sorted, true, DateForm::iso8601}; }
  static JsonStyle mcp() { return {Layout::compact, KeyOrder::declaration, true, DateForm::secondsSince2001}; }
  static JsonStyle watchState() { return {Layout::pretty, KeyOrder::sorted, true, DateForm::iso8601}; }
  static JsonStyle wire(bool pretty = false) {
    return {pretty ? Layout::pretty : Layout::compact, KeyOrder::sorted, false, DateForm::iso8601};
  }
};

class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Streams one JSON document. Sorted objects write their members' values as
// they come and reorder that text by key bytes when they close.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style);
  // Writes over `buffer`'s text and into its storage, so a caller that renders
  // often can hand back what take() returned instead of allocating afresh.
  JsonWriter(JsonStyle style, std::string buffer);

  const JsonStyle& style() const { return style_; }

  void beginObject();
  // For a caller that gives the keys in the style's order already: a sorted
  // object then costs no reordering (and no copy of its text).
  void beginObjectInKeyOrder();
  void key(std::string_view name);
  void endObject();
  void beginArray();
  void endArray();

  void string(std::string_view text);
  void boolean(bool flag);
  void null();
  void integer(std::int64_t number);
  void unsignedInteger(std::uint64_t number);
  // Shortest text that reads back the same; whole values carry no ".0".
  // Throws EncodeError for NaN and infinities, which JSON cannot hold.
  void number(double number);
  void timestamp(Timestamp instant);
  void value(const boost::json::value& any);

  // Room for a document of about this size, to spare regrowing a large one.
  void reserve(std::size_t bytes);
  // The finished document, without a trailing newline.
  std::string take();

  // Whether something went out in a form that reads back as another value:
  // bytes that are not UTF-8 (written as U+FFFD), or an ISO date outside the
  // years 0000 to 9999, which no reader takes. Dates losing their fraction
  // of a second do not count.
  bool altered() const { return altered_; }

 private:
  struct Frame {
    bool object;
    bool sorted;
    std::size_t count = 0;
    std::size_t start = 0;        // sorted objects: where their values' text begins
    std::size_t firstMember = 0;  // sorted objects: their first entry in members_
  };
  struct Member {
    std::string key;
    std::size_t start;  // where its value's text begins
    std::size_t end = 0;
  };

  // The hot paths write through a pointer: ask room() for the most a write can
  // take, write, then commit() where it ended.
  char* room(std::size_t bytes) {
    if (out_.size() - used_ < bytes) grow(bytes);
    return out_.data() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view text);
  void grow(std::size_t bytes);

  void beforeValue();
  void newline(std::size_t depth);
  void putColon();
  template <std::integral Integer>
  void putInteger(Integer number);
  void appendQuoted(std::string_view text);
  void appendEscaping(char* out, std::string_view text, std::uint64_t slashes);
  void holdKey(std::string_view name);
  void reorderMembers(const Frame& frame);

  JsonStyle style_;
  // The document is out_[0, used_); the bytes after it are room already sized,
  // since std::string cannot grow without writing.
  std::string out_;
  std::size_t used_ = 0;
  std::vector<Frame> frames_;
  std::vector<Member> members_;  // of every open sorted object, innermost last
  std::string scratch_;          // a sorted object's text while it is reordered
  bool altered_ = false;
};

}  // namespace marlowick::json
