/*
 * Decodes JSON into typed values. Decoder reports each error under a path of the keys and indexes
 * it has walked. The exactInt64 and exactUInt64 family turns any JSON number kind into a 64-bit
 * integer, but only when the value is whole and in range. Timestamps are read in whichever form
 * the decoder's options name. parse builds a Boost JSON tree with TreeBuilder, which reparses
 * every fractional or oversized number from its full text so the double read is the nearest one.
 */
#include "platform/Json.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace marlowick::json {

// Every decoding failure goes through here, so each message carries the path at the point of
// failure; fail throws it, so code after a failed check never runs.
DecodeError Decoder::error(std::string_view problem, DecodeErrorKind kind) const {
  return DecodeError(kind, path(), std::string(problem));
}

void Decoder::fail(std::string_view problem, DecodeErrorKind kind) const { throw error(problem, kind); }

// Reads only the first depth_ segments. A segment whose key has non-null data is a key, even an
// empty one; any other segment is an index. Keys "a", index 2, key "b" give "a[2].b", since the
// dot is added only when something precedes a key.
std::string Decoder::path() const {
  std::string out;
  for (std::size_t i = 0; i < depth_; ++i) {
    const Segment& segment = path_[i];
    if (segment.key.data()) {
      if (!out.empty()) out.push_back('.');
      out.append(segment.key);
    } else {
      out.append(1, '[').append(std::to_string(segment.index)).append(1, ']');
    }
  }
  return out;
}

Node Decoder::object(Node v) const {
  if (v.kind() != NodeKind::object) fail("expected an object", DecodeErrorKind::typeMismatch);
  return v;
}

Node Decoder::array(Node v) const {
  if (v.kind() != NodeKind::array) fail("expected an array", DecodeErrorKind::typeMismatch);
  return v;
}

std::string_view Decoder::string(Node v) const {
  if (v.kind() != NodeKind::string) fail("expected a string", DecodeErrorKind::typeMismatch);
  return v.string();
}

// Scans every member and keeps the last match, so with a repeated key the later value wins; an
// object without the key gives nothing.
std::optional<Node> FieldDecoder::find(std::string_view key) const {
  std::optional<Node> found;
  for (auto [name, value] : object_.members()) {
    if (name == key) found = value;
  }
  return found;
}

namespace {

// A double that reached a bound may be a longer number rounded onto it
// ("-9223372036854775809" reads as -2^63): both bounds are refused. The exact
// minimum still reads, since an integer literal never becomes a double.
std::optional<std::int64_t> exactInt64(double d) {
  // A fractional value such as 1.5 fails the trunc comparison, and NaN or infinity fail isfinite.
  if (!std::isfinite(d) || d != std::trunc(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

std::optional<std::uint64_t> exactUInt64(double d) {
  // 2^64 and above are refused. -0.0 is not below zero and equals its trunc, so it reads as 0.
  if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::int64_t> exactInt64(std::uint64_t u) {
  // Values above 9223372036854775807 have no int64 form.
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

std::optional<std::uint64_t> exactUInt64(std::int64_t i) {
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

}  // namespace

// Strings, bools, null and containers give nothing; only the three number kinds are converted.
std::optional<std::int64_t> exactInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return v.get_int64();
    case boost::json::kind::uint64:
      return exactInt64(v.get_uint64());
    case boost::json::kind::double_:
      return exactInt64(v.get_double());
    default:
      return std::nullopt;
  }
}

// Same dispatch for the unsigned target: a negative int64 gives nothing.
std::optional<std::uint64_t> exactUInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return exactUInt64(v.get_int64());
    case boost::json::kind::uint64:
      return v.get_uint64();
    case boost::json::kind::double_:
      return exactUInt64(v.get_double());
    default:
      return std::nullopt;
  }
}

// The same rules over the document's own Node kinds.
std::optional<std::int64_t> exactInt64(Node v) {
  switch (v.kind()) {
    case NodeKind::int64:
      return v.int64();
    case NodeKind::uint64:
      return exactInt64(v.uint64());
    case NodeKind::double_:
      return exactInt64(v.double_());
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> exactUInt64(Node v) {
  switch (v.kind()) {
    case NodeKind::int64:
      return exactUInt64(v.int64());
    case NodeKind::uint64:
      return v.uint64();
    case NodeKind::double_:
      return exactUInt64(v.double_());
    default:
      return std::nullopt;
  }
}

// The string forms take the text through d.string, which throws a type mismatch on a non-string.
// Because fail throws, `into` is left untouched whenever decoding fails.
void Codec<Timestamp>::decode(Decoder& d, Node v, Timestamp& into) {
  switch (d.options().dates) {
    case DateReading::iso8601: {
      auto t = timestamp::parseISO8601(d.string(v));
      if (!t) d.fail("Expected date string to be ISO8601-formatted.");
      into = *t;
      return;
    }
    case DateReading::rfc3339: {
      std::string_view text = d.string(v);
      auto t = timestamp::parseRFC3339(text);
      if (!t) d.fail("expected an RFC 3339 UTC timestamp ending in Z, got " + std::string(text));
      into = *t;
      return;
    }
    case DateReading::secondsSince2001: {
      if (!v.isNumber()) d.fail("expected a number of seconds", DecodeErrorKind::typeMismatch);
      double seconds = v.toDouble();
      // Seconds beyond 1e15 in magnitude are refused before any conversion.
      if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) d.fail("date out of range");
      into = timestamp::fromSecondsSince2001(seconds);
      return;
    }
  }
  // Reached only for a dates value outside the three cases above.
  d.fail("unsupported date form");
}

namespace {

// Boost's own tree builder, but for one thing: a number with a fraction or an
// exponent, or too large for 64 bits, reads as the nearest double. Boost's
// fast conversion misses it by a unit in the last place now and then, and a
// number that reads differently from what it was written as would, for one,
// answer a JSON-RPC request under an ID the client never sent.
class TreeBuilder {
 public:
  // Boost's parser requires these limits of its handler; they are Boost's own container maxima.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // The stack is built over the caller's buffer and then reset to `storage`, so the nodes of the
  // finished tree are allocated from `storage`.
  TreeBuilder(boost::json::storage_ptr storage, unsigned char* buffer, std::size_t size)
      : stack(boost::json::storage_ptr(), buffer, size) {
    stack.reset(std::move(storage));
  }

  boost::json::value_stack stack;

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  // Begin events carry nothing: value_stack collects the elements first, and each container is
  // made at its end from its count n.
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    stack.push_array(n);
    return true;
  }
  // A key or string split across input pieces is gathered with push_chars, and the final call adds
  // the rest.
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack.push_string(s);
    return true;
  }
  // Boost sends a long number's text in pieces, and the final callback passes only the last one.
  // number_ collects them all.
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // An integer arrives already exact, so the gathered text is simply dropped.
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    double nearest = 0;
    // "0.1" is reread by from_chars to its nearest double. Text that fails or is not consumed
    // entirely, such as "1e400", keeps Boost's value.
    auto [end, error] = std::from_chars(number_.data(), number_.data() + number_.size(), nearest);
    // Beyond a double's range Boost's infinity or zero stands.
    if (error == std::errc() && end == number_.data() + number_.size()) d = nearest;
    number_.clear();
    stack.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::string number_;  // the text of a number that came in parts
};

}  // namespace

// write_some with `more` false treats the text as the whole input. It stops after one document, so
// any trailing text becomes extra_data. Every error, nesting beyond 512 levels included, is thrown
// as a DecodeError with Boost's message.
boost::json::value parse(std::string_view text, boost::json::storage_ptr storage) {
  boost::json::parse_options options;
  options.max_depth = 512;
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  boost::json::basic_parser<TreeBuilder> parser(options, std::move(storage), buffer, sizeof buffer);
  boost::system::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) throw DecodeError("The data couldn't be read because it isn't in the correct format: " + ec.message());
  return parser.handler().stack.release();
}

boost::json::value parse(std::string_view text) {
  // A monotonic arena, owned by the value, makes parsing a large store about
  // twice as fast as one allocation per node.
  return parse(text, boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

// Checks only the top-level members, each against every earlier one, so the work grows with the
// square of the member count. An empty object gives false.
bool repeatsRootKey(Node root) {
  std::vector<std::string_view> keys;
  for (auto member : root.members()) {
    if (std::find(keys.begin(), keys.end(), member.first) != keys.end()) return true;
    keys.push_back(member.first);
  }
  return false;
}

}  // namespace marlowick::json
