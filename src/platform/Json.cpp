#include "platform/Json.h"

#include <cmath>

namespace marlowick::json {

void Decoder::fail(std::string_view problem) const {
  std::string where = path();
  throw DecodeError("The data couldn't be read because it isn't in the correct format: " +
                    (where.empty() ? std::string(problem) : where + ": " + std::string(problem)));
}

std::string Decoder::path() const {
  std::string out;
  for (const auto& segment : path_) {
    if (const auto* key = std::get_if<std::string_view>(&segment)) {
      if (!out.empty()) out.push_back('.');
      out.append(*key);
    } else {
      out.append("[" + std::to_string(std::get<std::size_t>(segment)) + "]");
    }
  }
  return out;
}

const boost::json::object& Decoder::object(const boost::json::value& v) const {
  if (!v.is_object()) fail("expected an object");
  return v.get_object();
}

const boost::json::array& Decoder::array(const boost::json::value& v) const {
  if (!v.is_array()) fail("expected an array");
  return v.get_array();
}

std::string_view Decoder::string(const boost::json::value& v) const {
  if (!v.is_string()) fail("expected a string");
  return v.get_string();
}

std::optional<std::int64_t> exactInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return v.get_int64();
    case boost::json::kind::uint64:
      if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v.get_uint64());
    case boost::json::kind::double_: {
      double d = v.get_double();
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> exactUInt64(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      if (v.get_int64() < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v.get_int64());
    case boost::json::kind::uint64:
      return v.get_uint64();
    case boost::json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

Timestamp Codec<Timestamp>::decode(Decoder& d, const boost::json::value& v) {
  switch (d.options().dates) {
    case DateReading::iso8601: {
      auto t = timestamp::parseISO8601(d.string(v));
      if (!t) d.fail("Expected date string to be ISO8601-formatted.");
      return *t;
    }
    case DateReading::rfc3339: {
      std::string_view text = d.string(v);
      auto t = timestamp::parseRFC3339(text);
      if (!t) d.fail("expected an RFC 3339 UTC timestamp ending in Z, got " + std::string(text));
      return *t;
    }
    case DateReading::secondsSince2001: {
      if (!v.is_number()) d.fail("expected a number of seconds");
      double seconds = v.to_number<double>();
      if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) d.fail("date out of range");
      return timestamp::fromSecondsSince2001(seconds);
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
