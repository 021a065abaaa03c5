#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

#include "core/store/QuorinStore.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {

using Arguments = boost::json::object;

// Reads its arguments, makes its one call and returns the tool's value.
using ToolHandler = boost::json::value (*)(const Arguments& arguments, QuorinStore& store);

struct ToolEntry {
  std::string_view name;
  ToolHandler handler;
};

// A record in its JSON form as MCP results carry it: dates as seconds since 2001.
template <class T>
boost::json::value render(const T& record) {
  return json::parse(json::encode(record, json::JsonStyle::mcp()));
}

// {"ok": true}
inline boost::json::value confirmation() { return boost::json::object{{"ok", true}}; }

}  // namespace marlowick::MarlowickMCP
