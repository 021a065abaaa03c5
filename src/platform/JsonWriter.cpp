#include "platform/JsonWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/TextScan.h"

namespace marlowick::json {
namespace {

using scan::firstMarked;
using scan::kOnes;
using scan::load8;
using scan::specialBytes;
using scan::store8;
using scan::validSequence;

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go out as they are, for the few after copyPlain's last word.
// The slash is left to the escaping path, which knows the rendering.
constexpr auto kPlainASCII = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\' && c != '/';
  return table;
}();

// The letter after the backslash for the characters with a short escape.
constexpr auto kEscapeLetter = [] {
  std::array<char, 128> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['\b'] = 'b';
  table['\f'] = 'f';
  return table;
}();

// Copies the bytes of `text` that need no escaping, up to the first that
// does, and returns how many. Strings are mostly such runs, so they go 16
// bytes at a time where the machine can, else a word. It may write up to 15
// bytes past what it copies. Inlined into both callers: a call per string
// costs more than most strings' scan.
[[gnu::always_inline]] inline std::size_t copyPlain(char* out, const char* text, std::size_t size,
                                                    std::uint64_t slashes) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8(static_cast<char>(slashes & 0xFF));
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= size; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);  // whole, as below
    // A signed comparison puts non-ASCII bytes below the space, with the controls.
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                 _mm_or_si128(_mm_cmpeq_epi8(block, slash), _mm_cmplt_epi8(block, space)));
    if (int mask = _mm_movemask_epi8(stops))
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = load8(text + i);
    store8(out + i, word);  // whole; what follows a special byte is overwritten later
    if (std::uint64_t marks = specialBytes(word, slashes)) return i + firstMarked(marks);
  }
  for (; i < size && kPlainASCII[static_cast<unsigned char>(text[i])]; ++i) out[i] = text[i];
  return i;
}

// std::string zero-fills whatever it grows by; growing a step at a time keeps
// that fill in cache just ahead of the writes that replace it.
constexpr std::size_t kGrowthStep = 64 * 1024;

}  // namespace

JsonWriter::JsonWriter(JsonStyle style) : style_(style) {}

// The old text stays as room already sized, sparing the zero fill of growing.
JsonWriter::JsonWriter(JsonStyle style, std::string buffer) : style_(style), out_(std::move(buffer)) {}

void JsonWriter::grow(std::size_t bytes) {
  std::size_t size = std::max(used_ + bytes, out_.size() + kGrowthStep);
  if (size > out_.capacity()) out_.reserve(std::max(size, 2 * out_.capacity()));
  out_.resize(size);
}

void JsonWriter::put(std::string_view text) {
  std::memcpy(room(text.size()), text.data(), text.size());
  used_ += text.size();
}

void JsonWriter::newline(std::size_t depth) {
  if (style_.layout != Layout::pretty) return;
  char* out = room(1 + depth * 2);
  *out++ = '\n';
  std::memset(out, ' ', depth * 2);
  commit(out + depth * 2);
}

void JsonWriter::beforeValue() {
  if (frames_.empty() || frames_.back().object) return;
  Frame& frame = frames_.back();
  if (frame.count++ > 0) put(',');
  newline(frames_.size());
}

void JsonWriter::beginObject() {
  beforeValue();
  bool sorted = style_.keys == KeyOrder::sorted;
  if (!sorted) put('{');
  frames_.push_back(Frame{true, sorted, 0, used_, members_.size()});
}

void JsonWriter::beginObjectInKeyOrder() {
  beforeValue();
  put('{');
  frames_.push_back(Frame{true, false, 0, used_, members_.size()});
}

void JsonWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (frame.sorted) {
    holdKey(name);
    return;
  }
  if (frame.count++ > 0) put(',');
  newline(frames_.size());
  appendQuoted(name);
  putColon();
}

void JsonWriter::putColon() {
  if (style_.layout == Layout::pretty) {
    put(" : ");
  } else {
    put(':');
  }
}

// Apart from key(), whose common path then needs no string of its own.
[[gnu::noinline]] void JsonWriter::holdKey(std::string_view name) {
  frames_.back().count++;
  members_.push_back(Member{std::string(name), used_});
}

// Takes the values written since the object began back out of the document
// and writes them again under their keys, in key order.
void JsonWriter::reorderMembers(const Frame& frame) {
  auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.firstMember);
  for (auto it = first; it != members_.end(); ++it) {
    it->end = std::next(it) == members_.end() ? used_ : std::next(it)->start;
  }
  std::stable_sort(first, members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  scratch_.assign(out_.data() + frame.start, used_ - frame.start);
  used_ = frame.start;
  std::size_t depth = frames_.size();
  put('{');
  for (auto it = first; it != members_.end(); ++it) {
    if (it != first) put(',');
    newline(depth + 1);
    appendQuoted(it->key);
    putColon();
    put(std::string_view(scratch_).substr(it->start - frame.start, it->end - it->start));
  }
  members_.erase(first, members_.end());
}

void JsonWriter::endObject() {
  Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.sorted) reorderMembers(frame);
  if (frame.count > 0) newline(frames_.size());
  put('}');
}

void JsonWriter::beginArray() {
  beforeValue();
  put('[');
  frames_.push_back(Frame{false, false});
}

void JsonWriter::endArray() {
  std::size_t count = frames_.back().count;
  frames_.pop_back();
  if (count > 0) newline(frames_.size());
  put(']');
}

// Room for a string that needs no escaping: copyPlain's overrun, then the
// closing quote; an escape, at most 6 bytes, fits there as well.
constexpr std::size_t kQuotedSpare = 16;

void JsonWriter::appendQuoted(std::string_view text) {
  const std::uint64_t slashes = (style_.escapeSlashes ? '/' : '"') * kOnes;
  char* out = room(1 + text.size() + kQuotedSpare);
  *out++ = '"';
  std::size_t plain = copyPlain(out, text.data(), text.size(), slashes);
  if (plain == text.size()) {
    out[plain] = '"';
    commit(out + plain + 1);
  } else {
    appendEscaping(out + plain, text.substr(plain), slashes);
  }
}

// The rare rest of appendQuoted, from a byte that needs care; kept apart so
// that the common path stays small. `out` is not committed yet and has room
// for `text` and kQuotedSpare more.
void JsonWriter::appendEscaping(char* out, std::string_view text, std::uint64_t slashes) {
  const char* in = text.data();
  std::size_t left = text.size();
  for (;;) {
    std::size_t consumed = 1;
    unsigned char c = static_cast<unsigned char>(*in);
    if (c >= 0x80) {
      consumed = validSequence(in, left);
      if (consumed == 0) {
        out = std::copy_n("\xEF\xBF\xBD", 3, out);  // U+FFFD for bytes that are not UTF-8
        altered_ = true;
        consumed = 1;
      } else {
        out = std::copy_n(in, consumed, out);
      }
    } else if (c == '/' && !style_.escapeSlashes) {
      *out++ = '/';
    } else if (char letter = kEscapeLetter[c]) {
      *out++ = '\\';
      *out++ = letter;
    } else if (c < 0x20) {
      out = std::copy_n("\\u00", 4, out);
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
    } else {
      *out++ = static_cast<char>(c);
    }
    in += consumed;
    left -= consumed;
    commit(out);
    out = room(left + kQuotedSpare);
    std::size_t plain = copyPlain(out, in, left, slashes);
    out += plain;
    in += plain;
    left -= plain;
    if (left == 0) break;
  }
  *out++ = '"';
  commit(out);
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendQuoted(text);
}

void JsonWriter::boolean(bool flag) {
  beforeValue();
  put(flag ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  put("null");
}

template <std::integral Integer>
void JsonWriter::putInteger(Integer number) {
  beforeValue();
  constexpr std::size_t kDigits = 24;
  char* out = room(kDigits);
  commit(std::to_chars(out, out + kDigits, number).ptr);
}

void JsonWriter::integer(std::int64_t number) { putInteger(number); }

void JsonWriter::unsignedInteger(std::uint64_t number) { putInteger(number); }

void JsonWriter::number(double number) {
  if (!std::isfinite(number)) throw EncodeError("cannot encode a non-finite number in JSON");
  beforeValue();
  // Plain decimals in the everyday range, exponents outside it, as the
  // platform's own number printing does.
  double magnitude = std::fabs(number);
  bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  constexpr std::size_t kDigits = 400;
  char* out = room(kDigits);
  commit(
      std::to_chars(out, out + kDigits, number, plain ? std::chars_format::fixed : std::chars_format::scientific).ptr);
}

void JsonWriter::timestamp(Timestamp instant) {
  if (style_.dates == DateForm::secondsSince2001) {
    number(timestamp::secondsSince2001(instant));
  } else {
    beforeValue();
    char* out = room(timestamp::kISO8601MaxLength + 2);
    *out++ = '"';
    std::size_t length = timestamp::formatISO8601(
        instant, std::span<char, timestamp::kISO8601MaxLength>(out, timestamp::kISO8601MaxLength));
    if (length != 20 || *out == '-') altered_ = true;  // not "YYYY-MM-DDTHH:MM:SSZ"
    out += length;
    *out++ = '"';
    commit(out);
  }
}

void JsonWriter::value(const boost::json::value& any) {
  switch (any.kind()) {
    case boost::json::kind::null:
      null();
      break;
    case boost::json::kind::bool_:
      boolean(any.get_bool());
      break;
    case boost::json::kind::int64:
      integer(any.get_int64());
      break;
    case boost::json::kind::uint64:
      unsignedInteger(any.get_uint64());
      break;
    case boost::json::kind::double_:
      number(any.get_double());
      break;
    case boost::json::kind::string:
      string(any.get_string());
      break;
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

std::string JsonWriter::take() {
  out_.resize(used_);
  used_ = 0;
  std::string document = std::move(out_);
  out_.clear();
  return document;
}

}  // namespace marlowick::json
