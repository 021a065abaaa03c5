#pragma once

#include <boost/json/value.hpp>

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

// Streams one JSON document. Sorted objects are buffered member by member and
// ordered by key bytes when they close; everything else goes straight out.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style);

  const JsonStyle& style() const { return style_; }

  void beginObject();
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

 private:
  struct Frame {
    bool object;
    bool sorted;
    std::size_t count = 0;
    std::vector<std::pair<std::string, std::string>> members;  // sorted objects only
  };

  std::string& sink() { return *sink_; }
  void resetSink();
  void beforeValue();
  void newline(std::size_t depth);
  void appendQuoted(std::string& out, std::string_view text) const;
  void appendRaw(std::string_view text) { sink().append(text); }

  JsonStyle style_;
  std::string out_;
  std::vector<Frame> frames_;
  std::string* sink_ = &out_;  // where the next text goes: out_ or the open sorted member
};

}  // namespace marlowick::json
