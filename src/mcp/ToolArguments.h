#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/Vocabulary.h"
#include "mcp/McpError.h"
#include "platform/Enum.h"
#include "platform/Json.h"
#include "wire/CompanionWire.h"

// Readers of one tool call's argument object. Required readers raise
// McpError::invalidParams; optional readers take a value of the wrong type as
// absent. Nothing is trimmed or limited here: the store validates.
namespace marlowick::MarlowickMCP {

using Arguments = boost::json::object;

// A JSON string of at least one character (blanks count).
std::string string(std::string_view key, const Arguments& arguments);
// A JSON number that is exactly a signed 64-bit integer (2.0 reads as 2).
std::int64_t integer(std::string_view key, const Arguments& arguments);
bool flag(std::string_view key, const Arguments& arguments);

std::optional<std::string> optionalString(std::string_view key, const Arguments& arguments);
std::optional<std::int64_t> optionalInteger(std::string_view key, const Arguments& arguments);
// A JSON boolean, else the fallback.
bool flagOr(std::string_view key, const Arguments& arguments, bool fallback);
// Empty unless an array of strings only.
std::vector<std::string> stringList(std::string_view key, const Arguments& arguments);
// Absent is empty; otherwise an array of strings only.
std::vector<std::string> exactStringList(std::string_view key, const Arguments& arguments);

// A required text equal, case-sensitively, to one of the enum's words.
template <StringEnum E>
E enumeration(std::string_view key, const Arguments& arguments) {
  if (auto value = parseEnum<E>(string(key, arguments))) return *value;
  throw McpError::invalidParams();
}

// Absent is none; otherwise one of the enum's words (null and other types are refused).
template <StringEnum E>
std::optional<E> optionalEnumeration(std::string_view key, const Arguments& arguments) {
  const auto* value = arguments.if_contains(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw McpError::invalidParams();
  if (auto parsed = parseEnum<E>(value->get_string())) return parsed;
  throw McpError::invalidParams();
}

// A JSON string, even empty.
std::string anyString(std::string_view key, const Arguments& arguments);

// A tool declares its arguments once, in a field list that both reads them
// and describes them in its input schema:
//   template <class Fields> void fields(Fields& f) { f("runID", runID); ... }
// The member's type picks the reader: std::string is a required text,
// std::optional<std::string> an optional one, and so on. The schema lists an
// argument as required exactly when its reader requires it, unless the field
// says otherwise. A member that is itself a record with a field list (an ask,
// the todos of a plan) is read and described through that list.
enum class Listing {
  asRead,
  required,  // asked of the client, yet read as optional: the store words its absence
  unlisted,  // read all the same, though the schema leaves it out
  unread,    // listed for the client, never read
};

// A string field, or an optional one, that is required yet may be empty.
struct EmptyAllowed {};
inline constexpr EmptyAllowed kEmptyAllowed{};
// An optional member that the tool requires: read as its type's required form.
struct ReadRequired {};
inline constexpr ReadRequired kReadRequired{};

// What the input schema says of a field of a nested record beyond its type.
struct FieldNote {
  std::string_view key;
  std::optional<std::int64_t> minLength{};
  std::optional<std::int64_t> maxLength{};  // of the text, or of each text of a list
  std::optional<std::int64_t> maxItems{};
  std::string_view description{};
};

// How a record nested in a tool's arguments is read and described beyond its
// field list. An open record, like a tool's own arguments, ignores keys it
// does not know, and reads an optional value of the wrong type as absent. A
// closed one refuses both; it takes a text even when empty, leaving that to
// the store. The schema of each lists the words of its enum fields.
template <class Record>
struct InputForm {
  static constexpr bool closed = false;
  static constexpr std::string_view description{};
  static constexpr std::array<FieldNote, 0> notes{};
};

template <>
struct InputForm<Ask> {
  static constexpr bool closed = true;
  static constexpr std::string_view description =
      "What you need from the person, addressed to them. Good: 'Should the panel open on hover or on click?' Bad: "
      "'Implemented the panel; waiting on design.'";
  static constexpr std::array notes = {
      FieldNote{.key = "text",
                .minLength = 1,
                .maxLength = wire::CompanionWire::askTextMaxLength,
                .description = "One sentence to the person, ideally a question"},
      FieldNote{.key = "kind",
                .description = "decide: choose or approve; check: look at or try something; unblock: provide "
                               "something outside the agent's reach"},
      FieldNote{.key = "options",
                .maxLength = wire::CompanionWire::askOptionMaxLength,
                .maxItems = wire::CompanionWire::askOptionsMaxCount,
                .description = "The choices, for a decision"},
      FieldNote{.key = "where",
                .maxLength = wire::CompanionWire::askWhereMaxLength,
                .description = "Where to act: a URL, device, app or session"},
  };
};

// An argument that the tool reads when it asks, for a check that must follow
// a store lookup. Valid while the argument object lives, as during `run`.
template <class T>
class Deferred {
 public:
  Deferred() = default;
  Deferred(std::string_view key, const Arguments& arguments) : key_(key), arguments_(&arguments) {}
  T read() const;

 private:
  std::string_view key_;
  const Arguments* arguments_ = nullptr;
};

// Fills a tool's fields, or a nested record's, from its argument object; the
// first fault raises McpError::invalidParams.
class ArgumentReader {
 public:
  // `closed`: the object of a closed record (see InputForm).
  explicit ArgumentReader(const Arguments& arguments, bool closed = false) : arguments_(arguments), closed_(closed) {}

  template <class T>
  void operator()(std::string_view key, T& member, Listing listing = Listing::asRead) {
    if (listing == Listing::unread) return;
    known(key);
    member = read(key, member);
  }
  void operator()(std::string_view key, bool& member, bool fallback, Listing = Listing::asRead) {
    known(key);
    member = flagOr(key, arguments_, fallback);
  }
  void operator()(std::string_view key, std::string& member, EmptyAllowed) {
    known(key);
    member = anyString(key, arguments_);
  }
  void operator()(std::string_view key, std::optional<std::string>& member, EmptyAllowed) {
    known(key);
    member = anyString(key, arguments_);
  }
  template <class T>
  void operator()(std::string_view key, std::optional<T>& member, ReadRequired) {
    known(key);
    member = read(key, T{});
  }
  // One of `choices` is required, also of an optional member.
  template <StringEnum E, std::size_t N>
  void operator()(std::string_view key, E& member, const std::array<E, N>&) {
    known(key);
    member = enumeration<E>(key, arguments_);
  }
  template <StringEnum E, std::size_t N>
  void operator()(std::string_view key, std::optional<E>& member, const std::array<E, N>&) {
    known(key);
    member = enumeration<E>(key, arguments_);
  }
  // A list whose absence reads as empty.
  void omitEmpty(std::string_view key, std::vector<std::string>& member) {
    known(key);
    member = read(key, member);
  }

  // Whether the object holds only keys that the field list read.
  bool onlyKnownKeys() const;

 private:
  std::string read(std::string_view key, const std::string&) {
    return closed_ ? anyString(key, arguments_) : string(key, arguments_);
  }
  std::int64_t read(std::string_view key, std::int64_t) { return integer(key, arguments_); }
  bool read(std::string_view key, bool) { return flag(key, arguments_); }
  template <StringEnum E>
  E read(std::string_view key, E) {
    return enumeration<E>(key, arguments_);
  }
  // Of a closed record, and of any record, a present value must be of the type.
  template <class T>
  std::optional<T> read(std::string_view key, const std::optional<T>&) {
    if (closed_ || json::HasFields<T>) {
      if (!arguments_.contains(key)) return std::nullopt;
      return read(key, T{});
    }
    if constexpr (std::is_same_v<T, std::string>) {
      return optionalString(key, arguments_);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return optionalInteger(key, arguments_);
    } else if constexpr (StringEnum<T>) {
      return optionalEnumeration<T>(key, arguments_);
    } else {
      static_assert(json::HasFields<T>, "no reader for this optional type");
      return std::nullopt;
    }
  }
  std::vector<std::string> read(std::string_view key, const std::vector<std::string>&) {
    return closed_ ? exactStringList(key, arguments_) : stringList(key, arguments_);
  }
  // A non-empty array of records.
  template <json::HasFields R>
  std::vector<R> read(std::string_view key, const std::vector<R>&) {
    const auto* value = arguments_.if_contains(key);
    if (!value || !value->is_array() || value->get_array().empty()) throw McpError::invalidParams();
    std::vector<R> records;
    for (const auto& element : value->get_array()) {
      if (!element.is_object()) throw McpError::invalidParams();
      records.push_back(record<R>(element.get_object()));
    }
    return records;
  }
  template <json::HasFields R>
  R read(std::string_view key, const R&) {
    const auto* value = arguments_.if_contains(key);
    if (!value || !value->is_object()) throw McpError::invalidParams();
    return record<R>(value->get_object());
  }
  template <class T>
  Deferred<T> read(std::string_view key, const Deferred<T>&) {
    return Deferred<T>(key, arguments_);
  }

  template <class R>
  static R record(const Arguments& fields) {
    R record{};
    ArgumentReader reader(fields, InputForm<R>::closed);
    record.fields(reader);
    if (InputForm<R>::closed && !reader.onlyKnownKeys()) throw McpError::invalidParams();
    return record;
  }

  void known(std::string_view key) {
    if (closed_) read_.push_back(key);
  }

  const Arguments& arguments_;
  bool closed_;
  std::vector<std::string_view> read_;
};

template <class T>
T Deferred<T>::read() const {
  T value{};
  ArgumentReader reader(*arguments_);
  reader(key_, value);
  return value;
}

}  // namespace marlowick::MarlowickMCP
