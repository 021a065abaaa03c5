#pragma once

// Strict decoding for the companion wire contract. A record declares its
// fields once; that list gives its encoder, its allowed key set and the order
// in which its decoder reads:
//
// clang-format off
//   struct CompanionWireTodo {
//     ...
//     template <class Fields> void fields(Fields& f) {
//       f("todoID", todoID);                 // required
//       f("ask", ask);                       // std::optional: left out when absent; missing or null reads absent
//       f.nullable("startedAt", startedAt);  // std::optional written as null when absent; missing or null reads absent
//       f.presentOrNull("evidenceSummary", evidenceSummary,   // the key must be there, its value may be null
//                       "todo.evidenceSummary is required (null when absent)");
//     }
//     // The record's own checks in their fixed order; leave it out when there are none.
//     void check(const CompanionDecoder& d) const;
//
//     void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
//     static void decodeJson(json::Decoder& d, json::Node v, CompanionWireTodo& into) { decodeRecord(d, v, into); }
//   };
// clang-format on
//
// Versioned messages declare f.schemaVersion(schemaVersion) first, which is
// refused unless 1 as soon as it is read, before any other field.
//
// decodeRecord follows the contract's recipe: unknown keys first, then the
// fields in declaration order (a nested record decodes, with its own checks,
// as it is read), then check(). A record whose reading order is irregular
// writes decodeJson by hand from the same CompanionDecoder operations (see
// CompanionWireEvent). Through encodeJson/decodeJson every record also fits
// the platform codec, so files that hold wire records decode them strictly.
//
// Failures are json::DecodeError: a missing key, a null where a value is
// required or a value of the wrong JSON type give keyNotFound, valueNotFound
// or typeMismatch; every rule of the contract gives dataCorrupted with its
// message as problem() and the record's path as codingPath().

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

namespace marlowick::wire {

class CompanionDecoder {
 public:
  // Fails with a type mismatch unless `value` is an object. Records decode
  // only with CompanionWire::decodeOptions(): their timestamps are RFC 3339.
  CompanionDecoder(json::Decoder& decoder, json::Node value);

  // Names the smallest key (in byte order) outside `allowed`, if any.
  void rejectUnknownKeys(std::span<const std::string_view> allowed) const;

  // A required field, or for std::optional one that may be missing or null.
  template <class T>
  void read(std::string_view key, T& member) const {
    json::FieldDecoder(decoder_, object_)(key, member);
  }
  // The key must be present; its value may be null.
  template <class T>
  void readPresentOrNull(std::string_view key, std::optional<T>& member, std::string_view missingMessage) const {
    if (!json::FieldDecoder(decoder_, object_).find(key)) fail(missingMessage);
    read(key, member);
  }
  // "schemaVersion", refused unless it is the contract's one version.
  void readSchemaVersion(std::int64_t& member) const;
  // The key is there, whatever its value (null included).
  bool has(std::string_view key) const { return json::FieldDecoder(decoder_, object_).find(key).has_value(); }

  // `value` matches `pattern` as a whole (CompanionPattern::matches).
  void require(std::string_view value, std::string_view pattern, std::string_view label) const;
  // The same, but the message names only the label and the pattern: for values
  // that must never reach an error text.
  void requireUnquoted(std::string_view value, std::string_view pattern, std::string_view label) const;
  // Unicode scalar count within [min, max].
  void requireLength(std::string_view value, std::int64_t min, std::int64_t max, std::string_view label) const;
  void require(bool condition, std::string_view message) const {
    if (!condition) fail(message);
  }
  // The message is built only on failure.
  template <std::invocable Message>
  void require(bool condition, Message&& message) const {
    if (!condition) fail(message());
  }

  // "<label> must contain at most <max> entries".
  void requireAtMost(std::size_t count, std::size_t max, std::string_view label) const;
  // At most `max` entries, then no repeats, then each matching `pattern` (as
  // "<label> item"), in that order.
  void requireIDList(const std::vector<std::string>& ids, std::size_t max, std::string_view pattern,
                     std::string_view label) const;

  // The data-corrupted error every rule raises, at the record's path.
  [[nodiscard]] json::DecodeError invalid(std::string_view message) const;
  [[noreturn]] void fail(std::string_view message) const;

 private:
  json::Decoder& decoder_;
  json::Node object_;
};

namespace detail {

class FieldWriter {
 public:
  explicit FieldWriter(json::JsonWriter& w) : w_(w) {}
  template <class T>
  void operator()(std::string_view key, const T& member) {
    if constexpr (json::IsOptional<T>::value) {
      if (!member) return;
    }
    write(key, member);
  }
  template <class T>
  void nullable(std::string_view key, const std::optional<T>& member) {
    write(key, member);  // an absent value writes null
  }
  template <class T>
  void presentOrNull(std::string_view key, const std::optional<T>& member, std::string_view) {
    write(key, member);
  }
  void schemaVersion(std::int64_t member) { write("schemaVersion", member); }

 private:
  template <class T>
  void write(std::string_view key, const T& member) {
    w_.key(key);
    json::encodeValue(w_, member);
  }
  json::JsonWriter& w_;
};

class FieldReader {
 public:
  explicit FieldReader(const CompanionDecoder& d) : d_(d) {}
  template <class T>
  void operator()(std::string_view key, T& member) {
    d_.read(key, member);
  }
  template <class T>
  void nullable(std::string_view key, std::optional<T>& member) {
    d_.read(key, member);
  }
  template <class T>
  void presentOrNull(std::string_view key, std::optional<T>& member, std::string_view missingMessage) {
    d_.readPresentOrNull(key, member, missingMessage);
  }
  void schemaVersion(std::int64_t& member) { d_.readSchemaVersion(member); }

 private:
  const CompanionDecoder& d_;
};

// The platform's collector, taught the wire's field kinds.
struct KeyCollector : json::detail::KeyCollector {
  using json::detail::KeyCollector::operator();
  template <class T>
  void nullable(std::string_view key, T&) {
    keys.push_back(key);
  }
  template <class T>
  void presentOrNull(std::string_view key, T&, std::string_view) {
    keys.push_back(key);
  }
  void schemaVersion(std::int64_t&) { keys.push_back("schemaVersion"); }
};

}  // namespace detail

// The keys of a record's field list, in declaration order.
template <class T>
const std::vector<std::string_view>& recordKeys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> collected;
    T probe{};
    detail::KeyCollector collector{{collected}};
    probe.fields(collector);
    return collected;
  }();
  return keys;
}

// A record's keys and the key of the tag that selected it: the allowed keys of
// one variant of a tagged union. Each T is tagged by one key only.
template <class T>
std::span<const std::string_view> taggedRecordKeys(std::string_view tag) {
  static const std::vector<std::string_view> keys = [tag] {
    std::vector<std::string_view> all = recordKeys<T>();
    all.push_back(tag);
    return all;
  }();
  return keys;
}

// The members of a record's field list, into an object the caller opened.
template <class T>
void writeFields(json::JsonWriter& w, const T& value) {
  detail::FieldWriter writer(w);
  const_cast<T&>(value).fields(writer);  // the writer only reads
}

template <class T>
void encodeRecord(json::JsonWriter& w, const T& value) {
  w.beginObject();
  writeFields(w, value);
  w.endObject();
}

template <class T>
void decodeRecord(json::Decoder& d, json::Node v, T& into) {
  CompanionDecoder record(d, v);
  record.rejectUnknownKeys(recordKeys<T>());
  detail::FieldReader reader(record);
  into.fields(reader);
  if constexpr (requires { into.check(record); }) into.check(record);
}

}  // namespace marlowick::wire
