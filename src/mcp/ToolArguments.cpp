/*
 * Readers fetch one named member from a tool's arguments object. Required readers (string,
 * integer, flag, anyString, exactStringList) throw McpError::invalidParams, which names no key.
 * Lenient readers (optionalString, flagOr, stringList) fall back quietly when a value is missing
 * or of the wrong type. ArgumentReader::onlyKnownKeys then checks that no argument was left
 * unread.
 */
#include "mcp/ToolArguments.h"

#include <algorithm>

#include "platform/Json.h"

namespace marlowick::MarlowickMCP {

namespace {

// Gives a pointer into the arguments object, or null when the key is absent.
const boost::json::value* member(std::string_view key, const Arguments& arguments) {
  return arguments.if_contains(key);
}

bool isStringArray(const boost::json::value& value) {
  // A non-array fails; an empty array passes.
  if (!value.is_array()) return false;
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) return false;
  }
  return true;
}

std::vector<std::string> strings(const boost::json::array& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  // Each element is known to be a string, because every caller checks isStringArray first.
  for (const auto& element : array) out.emplace_back(element.get_string());
  return out;
}

}  // namespace

std::string string(std::string_view key, const Arguments& arguments) {
  std::string text = anyString(key, arguments);
  // Unlike anyString, the empty string is refused; for example {"runID": ""} throws here.
  if (text.empty()) throw McpError::invalidParams();
  return text;
}

std::int64_t integer(std::string_view key, const Arguments& arguments) {
  if (auto number = optionalInteger(key, arguments)) return *number;
  throw McpError::invalidParams();
}

bool flag(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value || !value->is_bool()) throw McpError::invalidParams();
  return value->get_bool();
}

std::optional<std::string> optionalString(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  // A number given where a string is expected reads as absent, not as an error.
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::int64_t> optionalInteger(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value) return std::nullopt;
  // Present values of any type go to exactInt64; only a missing key returns nullopt here.
  return json::exactInt64(*value);
}

bool flagOr(std::string_view key, const Arguments& arguments, bool fallback) {
  const auto* value = member(key, arguments);
  // For example {"includeArchived": "yes"} falls back instead of throwing.
  return value && value->is_bool() ? value->get_bool() : fallback;
}

std::vector<std::string> stringList(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  // Any non-array, or an array with one non-string element, gives an empty list.
  if (!value || !isStringArray(*value)) return {};
  return strings(value->get_array());
}

std::vector<std::string> exactStringList(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value) return {};
  // Unlike stringList, a present value of the wrong shape throws; only absence gives an empty
  // list.
  if (!isStringArray(*value)) throw McpError::invalidParams();
  return strings(value->get_array());
}

std::string anyString(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value || !value->is_string()) throw McpError::invalidParams();
  return std::string(value->get_string());
}

// True when every key sent is among the names read; an empty arguments object is always true.
bool ArgumentReader::onlyKnownKeys() const {
  for (const auto& entry : arguments_) {
    if (std::find(read_.begin(), read_.end(), std::string_view(entry.key())) == read_.end()) return false;
  }
  return true;
}

}  // namespace marlowick::MarlowickMCP
