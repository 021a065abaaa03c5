#include "platform/JsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace marlowick::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII but the quote, backslash and
// slash (whose escaping depends on the rendering).
constexpr auto kPlainASCII = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\' && c != '/';
  return table;
}();

// Length of the valid UTF-8 sequence at `at`, or 0 when it is malformed.
std::size_t validSequence(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  char32_t scalar = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (byte(at + i) & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

JsonWriter::JsonWriter(JsonStyle style) : style_(style) {}

void JsonWriter::resetSink() {
  sink_ = &out_;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->object && it->sorted && !it->members.empty()) {
      sink_ = &it->members.back().second;
      return;
    }
  }
}

void JsonWriter::newline(std::size_t depth) {
  if (style_.layout != Layout::pretty) return;
  std::string& out = sink();
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

void JsonWriter::beforeValue() {
  if (frames_.empty() || frames_.back().object) return;
  Frame& frame = frames_.back();
  if (frame.count++ > 0) sink().push_back(',');
  newline(frames_.size());
}

void JsonWriter::beginObject() {
  beforeValue();
  bool sorted = style_.keys == KeyOrder::sorted;
  if (!sorted) sink().push_back('{');
  frames_.push_back(Frame{true, sorted, 0, {}});
  if (sorted) frames_.back().members.reserve(16);
}

void JsonWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (frame.sorted) {
    frame.members.emplace_back(std::string(name), std::string());
    frame.count++;
    sink_ = &frame.members.back().second;
    return;
  }
  std::string& out = sink();
  if (frame.count++ > 0) out.push_back(',');
  newline(frames_.size());
  appendQuoted(out, name);
  out.append(style_.layout == Layout::pretty ? " : " : ":");
}

void JsonWriter::endObject() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  std::size_t depth = frames_.size();
  if (frame.sorted) {
    resetSink();
    std::stable_sort(frame.members.begin(), frame.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string& out = sink();
    out.push_back('{');
    bool first = true;
    for (const auto& [name, text] : frame.members) {
      if (!first) out.push_back(',');
      first = false;
      if (style_.layout == Layout::pretty) {
        out.push_back('\n');
        out.append((depth + 1) * 2, ' ');
      }
      appendQuoted(out, name);
      out.append(style_.layout == Layout::pretty ? " : " : ":");
      out.append(text);
    }
  }
  if (frame.count > 0) newline(depth);
  sink().push_back('}');
}

void JsonWriter::beginArray() {
  beforeValue();
  sink().push_back('[');
  frames_.push_back(Frame{false, false, 0, {}});
}

void JsonWriter::endArray() {
  std::size_t count = frames_.back().count;
  frames_.pop_back();
  if (count > 0) newline(frames_.size());
  sink().push_back(']');
}

void JsonWriter::appendQuoted(std::string& out, std::string_view text) const {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    // Copy the run of plain ASCII that needs no escape in one go.
    std::size_t plain = i;
    while (plain < text.size() && kPlainASCII[static_cast<unsigned char>(text[plain])]) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = validSequence(text, i);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");  // U+FFFD for bytes that are not UTF-8
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '/': out.append(style_.escapeSlashes ? "\\/" : "/"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendQuoted(sink(), text);
}

void JsonWriter::boolean(bool flag) {
  beforeValue();
  appendRaw(flag ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  appendRaw("null");
}

void JsonWriter::integer(std::int64_t number) {
  beforeValue();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  appendRaw(std::string_view(buffer, end - buffer));
}

void JsonWriter::unsignedInteger(std::uint64_t number) {
  beforeValue();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  appendRaw(std::string_view(buffer, end - buffer));
}

void JsonWriter::number(double number) {
  if (!std::isfinite(number)) throw EncodeError("cannot encode a non-finite number in JSON");
  beforeValue();
  // Plain decimals in the everyday range, exponents outside it, as the
  // platform's own number printing does.
  double magnitude = std::fabs(number);
  bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  char buffer[400];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number,
                           plain ? std::chars_format::fixed : std::chars_format::scientific)
                 .ptr;
  appendRaw(std::string_view(buffer, end - buffer));
}

void JsonWriter::timestamp(Timestamp instant) {
  if (style_.dates == DateForm::secondsSince2001) {
    number(timestamp::secondsSince2001(instant));
  } else {
    string(timestamp::formatISO8601(instant));
  }
}

void JsonWriter::value(const boost::json::value& any) {
  switch (any.kind()) {
    case boost::json::kind::null: null(); break;
    case boost::json::kind::bool_: boolean(any.get_bool()); break;
    case boost::json::kind::int64: integer(any.get_int64()); break;
    case boost::json::kind::uint64: unsignedInteger(any.get_uint64()); break;
    case boost::json::kind::double_: number(any.get_double()); break;
    case boost::json::kind::string: string(any.get_string()); break;
    case boost::json::kind::array:
      beginArray();
      for (const auto& element : any.get_array()) value(element);
      endArray();
      break;
    case boost::json::kind::object:
      beginObject();
      for (const auto& member : any.get_object()) {
        key(member.key());
        value(member.value());
      }
      endObject();
      break;
  }
}

void JsonWriter::reserve(std::size_t bytes) { out_.reserve(bytes); }

std::string JsonWriter::take() { return std::move(out_); }

}  // namespace marlowick::json
