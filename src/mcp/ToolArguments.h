#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/Todo.h"
#include "core/model/Vocabulary.h"
#include "mcp/McpError.h"
#include "platform/Enum.h"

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
// The given string, even empty, else a fresh upper-case UUID.
std::string eventID(std::string_view key, const Arguments& arguments);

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

// Absent is none; otherwise a non-empty object of text, kind, options and where.
std::optional<Ask> ask(std::string_view key, const Arguments& arguments);
// A non-empty array of todo items, each a pending todo at revision 0.
std::vector<Todo> todoList(std::string_view key, const Arguments& arguments);
// `owner` of one todo item: absent is agent.
TaskOwner taskOwner(const Arguments& item);
// A JSON string, even empty.
std::string anyString(std::string_view key, const Arguments& arguments);

// A tool declares its arguments once, in a field list that both reads them
// and describes them in its input schema:
//   template <class Fields> void fields(Fields& f) { f("runID", runID); ... }
// The member's type picks the reader: std::string is a required text,
// std::optional<std::string> an optional one, and so on. The schema lists an
// argument as required exactly when its reader requires it, unless the field
// says otherwise.
enum class Listing {
  asRead,
  required,  // asked of the client, yet read as optional: the store words its absence
  unlisted,  // read all the same, though the schema leaves it out
  unread,    // listed for the client, never read
};

// A string field that falls back to a fresh upper-case UUID when absent or not a string.
struct FreshUUID {};
inline constexpr FreshUUID kFreshUUID{};
// A required string field that may be empty.
struct EmptyAllowed {};
inline constexpr EmptyAllowed kEmptyAllowed{};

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

// Fills a tool's fields from its argument object; the first fault raises McpError::invalidParams.
class ArgumentReader {
 public:
  explicit ArgumentReader(const Arguments& arguments) : arguments_(arguments) {}

  template <class T>
  void operator()(std::string_view key, T& member, Listing listing = Listing::asRead) {
    if (listing != Listing::unread) member = read(key, member);
  }
  void operator()(std::string_view key, bool& member, bool fallback, Listing = Listing::asRead) {
    member = flagOr(key, arguments_, fallback);
  }
  void operator()(std::string_view key, std::string& member, FreshUUID) { member = eventID(key, arguments_); }
  void operator()(std::string_view key, std::string& member, EmptyAllowed) { member = anyString(key, arguments_); }
  template <StringEnum E, std::size_t N>
  void operator()(std::string_view key, E& member, const std::array<E, N>&) {
    member = enumeration<E>(key, arguments_);
  }

 private:
  std::string read(std::string_view key, const std::string&) { return string(key, arguments_); }
  std::int64_t read(std::string_view key, std::int64_t) { return integer(key, arguments_); }
  bool read(std::string_view key, bool) { return flag(key, arguments_); }
  template <StringEnum E>
  E read(std::string_view key, E) {
    return enumeration<E>(key, arguments_);
  }
  std::optional<std::string> read(std::string_view key, const std::optional<std::string>&) {
    return optionalString(key, arguments_);
  }
  std::optional<std::int64_t> read(std::string_view key, std::optional<std::int64_t>) {
    return optionalInteger(key, arguments_);
  }
  template <StringEnum E>
  std::optional<E> read(std::string_view key, std::optional<E>) {
    return optionalEnumeration<E>(key, arguments_);
  }
  std::optional<Ask> read(std::string_view key, const std::optional<Ask>&) { return ask(key, arguments_); }
  std::vector<std::string> read(std::string_view key, const std::vector<std::string>&) {
    return stringList(key, arguments_);
  }
  std::vector<Todo> read(std::string_view key, const std::vector<Todo>&) { return todoList(key, arguments_); }
  template <class T>
  Deferred<T> read(std::string_view key, const Deferred<T>&) {
    return Deferred<T>(key, arguments_);
  }

  const Arguments& arguments_;
};

template <class T>
T Deferred<T>::read() const {
  T value{};
  ArgumentReader reader(*arguments_);
  reader(key_, value);
  return value;
}

}  // namespace marlowick::MarlowickMCP
