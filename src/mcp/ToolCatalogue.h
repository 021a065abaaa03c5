#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string_view>
#include <vector>

namespace marlowick::MarlowickMCP {

// One declared argument of a tool: its name and type word ("string",
// "integer", "boolean", "array" or "object").
struct Property {
  std::string_view name;
  std::string_view type;
};

// A tool descriptor: name, description and the input schema built from the
// declared properties.
boost::json::object tool(std::string_view name, std::string_view description, const std::vector<Property>& properties);

// The schema of an ask argument.
boost::json::object askSchema();

// The descriptors of the tools that can be called, in catalogue order; built
// anew on every call.
boost::json::array tools();

}  // namespace marlowick::MarlowickMCP
