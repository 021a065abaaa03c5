#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickMCP {

// Runs the tool named by `params.name` with `params.arguments` (an empty
// object unless an object). Throws McpError for a missing name or an unknown
// tool, and lets every other failure of the tool through unchanged.
boost::json::value call(const boost::json::object& params, QuorinStore& store);

// Whether a tool of that name can be called.
bool hasTool(std::string_view name);

}  // namespace marlowick::MarlowickMCP
