#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string_view>

#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

// The tool of that name, or none.
const Tool* findTool(std::string_view name);

// The descriptors of every tool, in catalogue order; built anew on every call.
boost::json::array tools();

}  // namespace marlowick::MarlowickMCP
