#pragma once

// Records declare their fields once; that list drives encoding in every
// rendering and decoding from a parsed document:
//
//   template <class Fields> void fields(Fields& f) {
//     f("id", id);                       // required, or optional when std::optional
//     f("status", status, TodoStatus::pending);  // reading default for missing or null
//     f.omitEmpty("options", options);   // empty list: no key; missing or null: empty
//   }
//
// Records with an irregular form instead provide
//   void encodeJson(json::JsonWriter&) const;
//   static T decodeJson(json::Decoder&, const boost::json::value&);

#include <boost/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Enum.h"
#include "platform/JsonWriter.h"
#include "platform/Timestamp.h"

namespace marlowick::json {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DateReading {
  iso8601,           // "YYYY-MM-DDTHH:MM:SSZ" only
  rfc3339,           // the wire form, fraction allowed
  secondsSince2001,  // a JSON number
};

struct DecodeOptions {
  DateReading dates = DateReading::iso8601;
};

// Carries the options and the key path of the value being decoded, so that an
// error names where it happened ("plans[0].todos[2].status").
class Decoder {
 public:
  explicit Decoder(DecodeOptions options = {}) : options_(options) {}
  const DecodeOptions& options() const { return options_; }

  [[noreturn]] void fail(std::string_view problem) const;
  std::string path() const;

  class Scope {
   public:
    Scope(Decoder& decoder, std::variant<std::string_view, std::size_t> segment) : decoder_(decoder) {
      decoder_.path_.push_back(segment);
    }
    ~Scope() { decoder_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Decoder& decoder_;
  };

  const boost::json::object& object(const boost::json::value& v) const;
  const boost::json::array& array(const boost::json::value& v) const;
  std::string_view string(const boost::json::value& v) const;

 private:
  DecodeOptions options_;
  std::vector<std::variant<std::string_view, std::size_t>> path_;
};

template <class T>
struct Codec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Only used to detect a field list; never called.
struct FieldProbe {
  template <class T>
  void operator()(std::string_view, T&) {}
  template <class T>
  void operator()(std::string_view, T&, const std::type_identity_t<T>&) {}
  template <class T>
  void omitEmpty(std::string_view, std::vector<T>&) {}
};

template <class T>
concept HasFields = std::is_class_v<T> && requires(T& t) { t.fields(std::declval<FieldProbe&>()); };

template <class T>
concept HasCustomJson = requires(const T& t, JsonWriter& w, Decoder& d, const boost::json::value& v) {
  t.encodeJson(w);
  { T::decodeJson(d, v) } -> std::same_as<T>;
};

template <class T>
void encodeValue(JsonWriter& w, const T& value) {
  Codec<T>::encode(w, value);
}

template <class T>
T decodeValue(Decoder& d, const boost::json::value& v) {
  return Codec<T>::decode(d, v);
}

class FieldEncoder {
 public:
  explicit FieldEncoder(JsonWriter& w) : w_(w) {}

  template <class T>
  void operator()(std::string_view key, const T& member) {
    if constexpr (IsOptional<T>::value) {
      if (!member) return;
    }
    w_.key(key);
    encodeValue(w_, member);
  }
  template <class T>
  void operator()(std::string_view key, const T& member, const std::type_identity_t<T>&) {
    w_.key(key);
    encodeValue(w_, member);
  }
  template <class T>
  void omitEmpty(std::string_view key, const std::vector<T>& member) {
    if (member.empty()) return;
    w_.key(key);
    encodeValue(w_, member);
  }

 private:
  JsonWriter& w_;
};

class FieldDecoder {
 public:
  FieldDecoder(Decoder& d, const boost::json::object& object) : d_(d), object_(object) {}

  template <class T>
  void operator()(std::string_view key, T& member) {
    const boost::json::value* v = object_.if_contains(key);
    if constexpr (IsOptional<T>::value) {
      if (!v || v->is_null()) {
        member.reset();
        return;
      }
      Decoder::Scope scope(d_, key);
      member = decodeValue<typename T::value_type>(d_, *v);
    } else {
      Decoder::Scope scope(d_, key);
      if (!v) d_.fail("missing required key");
      if (v->is_null()) d_.fail("required value is null");
      member = decodeValue<T>(d_, *v);
    }
  }
  template <class T>
  void operator()(std::string_view key, T& member, const std::type_identity_t<T>& fallback) {
    const boost::json::value* v = object_.if_contains(key);
    if (!v || v->is_null()) {
      member = fallback;
      return;
    }
    Decoder::Scope scope(d_, key);
    member = decodeValue<T>(d_, *v);
  }
  template <class T>
  void omitEmpty(std::string_view key, std::vector<T>& member) {
    (*this)(key, member, {});
  }

 private:
  Decoder& d_;
  const boost::json::object& object_;
};

template <HasFields T>
  requires(!HasCustomJson<T>)
struct Codec<T> {
  static void encode(JsonWriter& w, const T& value) {
    w.beginObject();
    FieldEncoder fields(w);
    const_cast<T&>(value).fields(fields);  // the encoder only reads
    w.endObject();
  }
  static T decode(Decoder& d, const boost::json::value& v) {
    T value{};
    FieldDecoder fields(d, d.object(v));
    value.fields(fields);
    return value;
  }
};

template <HasCustomJson T>
struct Codec<T> {
  static void encode(JsonWriter& w, const T& value) { value.encodeJson(w); }
  static T decode(Decoder& d, const boost::json::value& v) { return T::decodeJson(d, v); }
};

template <>
struct Codec<std::string> {
  static void encode(JsonWriter& w, const std::string& value) { w.string(value); }
  static std::string decode(Decoder& d, const boost::json::value& v) { return std::string(d.string(v)); }
};

template <>
struct Codec<bool> {
  static void encode(JsonWriter& w, bool value) { w.boolean(value); }
  static bool decode(Decoder& d, const boost::json::value& v) {
    if (!v.is_bool()) d.fail("expected a boolean");
    return v.get_bool();
  }
};

// Reads a JSON number as an integer only when it is exact and in range.
std::optional<std::int64_t> exactInt64(const boost::json::value& v);
std::optional<std::uint64_t> exactUInt64(const boost::json::value& v);

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static void encode(JsonWriter& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(value);
    } else {
      w.unsignedInteger(value);
    }
  }
  static T decode(Decoder& d, const boost::json::value& v) {
    if (!v.is_number()) d.fail("expected an integer");
    if constexpr (std::is_signed_v<T>) {
      auto n = exactInt64(v);
      if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) {
        d.fail("number is not an integer in range");
      }
      return static_cast<T>(*n);
    } else {
      auto n = exactUInt64(v);
      if (!n || *n > std::numeric_limits<T>::max()) d.fail("number is not an integer in range");
      return static_cast<T>(*n);
    }
  }
};

template <>
struct Codec<double> {
  static void encode(JsonWriter& w, double value) { w.number(value); }
  static double decode(Decoder& d, const boost::json::value& v) {
    if (!v.is_number()) d.fail("expected a number");
    return v.to_number<double>();
  }
};

template <>
struct Codec<Timestamp> {
  static void encode(JsonWriter& w, Timestamp value) { w.timestamp(value); }
  static Timestamp decode(Decoder& d, const boost::json::value& v);
};

template <StringEnum E>
struct Codec<E> {
  static void encode(JsonWriter& w, E value) { w.string(toString(value)); }
  static E decode(Decoder& d, const boost::json::value& v) {
    std::string_view text = d.string(v);
    auto value = parseEnum<E>(text);
    if (!value) d.fail("cannot initialize from invalid value \"" + std::string(text) + "\"");
    return *value;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void encode(JsonWriter& w, const std::vector<T>& values) {
    w.beginArray();
    for (const auto& value : values) encodeValue(w, value);
    w.endArray();
  }
  static std::vector<T> decode(Decoder& d, const boost::json::value& v) {
    const auto& array = d.array(v);
    std::vector<T> values;
    values.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      Decoder::Scope scope(d, i);
      values.push_back(decodeValue<T>(d, array[i]));
    }
    return values;
  }
};

// A set travels as an array; duplicates in the array collapse.
template <class T>
struct Codec<std::set<T>> {
  static void encode(JsonWriter& w, const std::set<T>& values) {
    w.beginArray();
    for (const auto& value : values) encodeValue(w, value);
    w.endArray();
  }
  static std::set<T> decode(Decoder& d, const boost::json::value& v) {
    const auto& array = d.array(v);
    std::set<T> values;
    for (std::size_t i = 0; i < array.size(); ++i) {
      Decoder::Scope scope(d, i);
      values.insert(decodeValue<T>(d, array[i]));
    }
    return values;
  }
};

// A map keyed by text travels as an object.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void encode(JsonWriter& w, const std::map<std::string, T>& values) {
    w.beginObject();
    for (const auto& [key, value] : values) {
      w.key(key);
      encodeValue(w, value);
    }
    w.endObject();
  }
  static std::map<std::string, T> decode(Decoder& d, const boost::json::value& v) {
    std::map<std::string, T> values;
    for (const auto& member : d.object(v)) {
      Decoder::Scope scope(d, std::string_view(member.key()));
      values.insert_or_assign(std::string(member.key()), decodeValue<T>(d, member.value()));
    }
    return values;
  }
};

// Inside containers an absent optional is written as null.
template <class T>
struct Codec<std::optional<T>> {
  static void encode(JsonWriter& w, const std::optional<T>& value) {
    if (value) {
      encodeValue(w, *value);
    } else {
      w.null();
    }
  }
  static std::optional<T> decode(Decoder& d, const boost::json::value& v) {
    if (v.is_null()) return std::nullopt;
    return decodeValue<T>(d, v);
  }
};

template <>
struct Codec<boost::json::value> {
  static void encode(JsonWriter& w, const boost::json::value& value) { w.value(value); }
  static boost::json::value decode(Decoder&, const boost::json::value& v) { return v; }
};

// Parses JSON text strictly (no comments, no trailing commas, UTF-8 only).
// Throws DecodeError with the parser's reason.
boost::json::value parse(std::string_view text);
// The same into the caller's storage, which must outlive the value.
boost::json::value parse(std::string_view text, boost::json::storage_ptr storage);

template <class T>
void encode(JsonWriter& w, const T& value) {
  encodeValue(w, value);
}

template <class T>
std::string encode(const T& value, JsonStyle style) {
  JsonWriter w(style);
  encodeValue(w, value);
  return w.take();
}

template <class T>
T decode(const boost::json::value& v, DecodeOptions options = {}) {
  Decoder d(options);
  return decodeValue<T>(d, v);
}

template <class T>
T decodeText(std::string_view text, DecodeOptions options = {}) {
  return decode<T>(parse(text), options);
}

}  // namespace marlowick::json
