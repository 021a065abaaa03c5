/*
 * Resolves a call request to a catalogue tool and runs it; hasTool shares the same lookup.
 */
#include "mcp/ToolDispatch.h"

#include "mcp/McpError.h"
#include "mcp/ToolCatalogue.h"

namespace marlowick::MarlowickMCP {

boost::json::value call(const boost::json::object& params, QuorinStore& store) {
  const auto* name = params.if_contains("name");
  if (!name || !name->is_string()) throw McpError::invalidParams();
  static const Arguments kNoArguments;
  const auto* given = params.if_contains("arguments");
  // Any other type, null included, reads as no arguments, so required readers then fail as
  // missing.
  const Arguments& arguments = given && given->is_object() ? given->get_object() : kNoArguments;

  const Tool* tool = findTool(name->get_string());
  if (!tool) throw McpError::methodNotFound(std::string(name->get_string()));
  return tool->call(arguments, store);
}

bool hasTool(std::string_view name) { return findTool(name) != nullptr; }

}  // namespace marlowick::MarlowickMCP
