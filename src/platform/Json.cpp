#include "platform/Json.h"

#include <cmath>

namespace marlowick::json {

DecodeError Decoder::error(std::string_view problem, DecodeErrorKind kind) const {
  return DecodeError(kind, path(), std::string(problem));
}

void Decoder::fail(std::string_view problem, DecodeErrorKind kind) const { throw error(problem, kind); }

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
  if (!std::isfinite(d) || d != std::trunc(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

std::optional<std::uint64_t> exactUInt64(double d) {
  if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::int64_t> exactInt64(std::uint64_t u) {
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

std::optional<std::uint64_t> exactUInt64(std::int64_t i) {
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

}  // namespace

std::optional<std::int64_t> exactInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: return exactInt64(v.get_uint64());
    case boost::json::kind::double_: return exactInt64(v.get_double());
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> exactUInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return exactUInt64(v.get_int64());
    case boost::json::kind::uint64: return v.get_uint64();
    case boost::json::kind::double_: return exactUInt64(v.get_double());
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> exactInt64(Node v) {
  switch (v.kind()) {
    case NodeKind::int64: return v.int64();
    case NodeKind::uint64: return exactInt64(v.uint64());
    case NodeKind::double_: return exactInt64(v.double_());
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> exactUInt64(Node v) {
  switch (v.kind()) {
    case NodeKind::int64: return exactUInt64(v.int64());
    case NodeKind::uint64: return v.uint64();
    case NodeKind::double_: return exactUInt64(v.double_());
    default: return std::nullopt;
  }
}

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
      if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) d.fail("date out of range");
      into = timestamp::fromSecondsSince2001(seconds);
      return;
    }
  }
  d.fail("unsupported date form");
}

boost::json::value parse(std::string_view text, boost::json::storage_ptr storage) {
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, std::move(storage), options);
  if (ec) throw DecodeError("The data couldn't be read because it isn't in the correct format: " + ec.message());
  return v;
}

boost::json::value parse(std::string_view text) {
  // A monotonic arena, owned by the value, makes parsing a large store about
  // twice as fast as one allocation per node.
  return parse(text, boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

}  // namespace marlowick::json
