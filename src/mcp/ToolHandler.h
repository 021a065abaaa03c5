#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <string_view>

#include "core/store/QuorinStore.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {

using Arguments = boost::json::object;

// One tool, declared once as a struct: its name, the description agents
// read, its arguments as members with their field list (see ToolArguments.h),
// and its handler, run on the arguments read.
template <class T>
concept ToolDeclaration = std::default_initializable<T> && requires(const T& tool, QuorinStore& store) {
  { T::name } -> std::convertible_to<std::string_view>;
  { T::description } -> std::convertible_to<std::string_view>;
  { tool.run(store) } -> std::same_as<boost::json::value>;
};

// A declared tool with its argument type erased, as the catalogue lists it.
struct Tool {
  std::string_view name;
  std::string_view description;
  boost::json::object (*inputSchema)();
  // Reads the arguments, then runs the handler.
  boost::json::value (*call)(const Arguments& arguments, QuorinStore& store);
};

// A record in its JSON form as MCP results carry it: dates as seconds since 2001.
template <class T>
boost::json::value render(const T& record) {
  return json::parse(json::encode(record, json::JsonStyle::mcp()));
}

// {"ok": true}
inline boost::json::value confirmation() { return boost::json::object{{"ok", true}}; }

}  // namespace marlowick::MarlowickMCP
