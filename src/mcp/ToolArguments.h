#pragma once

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
// False unless a JSON boolean true.
bool optionalFlag(std::string_view key, const Arguments& arguments);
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

// `reason`: absent is none; null, another type or another word is refused.
std::optional<EndingReason> optionalReason(const Arguments& arguments);
// `ask`: absent is none; otherwise a non-empty object of text, kind, options and where.
std::optional<Ask> ask(const Arguments& arguments);
// `todos`: a non-empty array of todo items, each a pending todo at revision 0.
std::vector<Todo> todoList(const Arguments& arguments);
// `owner` of one todo item: absent is agent.
TaskOwner taskOwner(const Arguments& item);

}  // namespace marlowick::MarlowickMCP
