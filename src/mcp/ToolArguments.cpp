#include "mcp/ToolArguments.h"

#include <algorithm>
#include <array>

#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {

namespace {

const boost::json::value* member(std::string_view key, const Arguments& arguments) {
  return arguments.if_contains(key);
}

bool isStringArray(const boost::json::value& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) return false;
  }
  return true;
}

std::vector<std::string> strings(const boost::json::array& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const auto& element : array) out.emplace_back(element.get_string());
  return out;
}

}  // namespace

std::string string(std::string_view key, const Arguments& arguments) {
  std::string text = anyString(key, arguments);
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
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::int64_t> optionalInteger(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value) return std::nullopt;
  return json::exactInt64(*value);
}

bool flagOr(std::string_view key, const Arguments& arguments, bool fallback) {
  const auto* value = member(key, arguments);
  return value && value->is_bool() ? value->get_bool() : fallback;
}

std::vector<std::string> stringList(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value || !isStringArray(*value)) return {};
  return strings(value->get_array());
}

std::string eventID(std::string_view key, const Arguments& arguments) {
  if (auto given = optionalString(key, arguments)) return *given;
  return crypto::newUUID();
}

std::optional<Ask> ask(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value) return std::nullopt;
  if (!value->is_object() || value->get_object().empty()) throw McpError::invalidParams();
  const auto& object = value->get_object();
  static constexpr std::array<std::string_view, 4> kKeys = {"text", "kind", "options", "where"};
  for (const auto& entry : object) {
    if (std::find(kKeys.begin(), kKeys.end(), std::string_view(entry.key())) == kKeys.end()) {
      throw McpError::invalidParams();
    }
  }
  const auto* text = object.if_contains("text");
  if (!text || !text->is_string()) throw McpError::invalidParams();  // empty text is the store's to refuse
  const auto* kind = object.if_contains("kind");
  if (!kind || !kind->is_string()) throw McpError::invalidParams();
  auto parsedKind = parseEnum<AskKind>(kind->get_string());
  if (!parsedKind) throw McpError::invalidParams();

  Ask result;
  result.text = std::string(text->get_string());
  result.kind = *parsedKind;
  if (const auto* options = object.if_contains("options")) {
    if (!isStringArray(*options)) throw McpError::invalidParams();
    result.options = strings(options->get_array());
  }
  if (const auto* where = object.if_contains("where")) {
    if (!where->is_string()) throw McpError::invalidParams();
    result.location = std::string(where->get_string());
  }
  return result;
}

std::vector<Todo> todoList(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value || !value->is_array() || value->get_array().empty()) throw McpError::invalidParams();
  std::vector<Todo> todos;
  for (const auto& element : value->get_array()) {
    if (!element.is_object()) throw McpError::invalidParams();
    const auto& item = element.get_object();
    std::string id = string("id", item);
    std::string description = string("description", item);
    std::string acceptance = optionalString("acceptance", item).value_or("");
    std::optional<std::string> stage = optionalString("stage", item);
    TaskOwner owner = taskOwner(item);
    todos.emplace_back(std::move(id), std::move(description), std::move(acceptance), TodoStatus::pending, std::nullopt,
                       std::vector<std::string>{}, 0, std::move(stage), owner);
  }
  return todos;
}

TaskOwner taskOwner(const Arguments& item) {
  return optionalEnumeration<TaskOwner>("owner", item).value_or(TaskOwner::agent);
}

std::string anyString(std::string_view key, const Arguments& arguments) {
  const auto* value = member(key, arguments);
  if (!value || !value->is_string()) throw McpError::invalidParams();
  return std::string(value->get_string());
}

}  // namespace marlowick::MarlowickMCP
