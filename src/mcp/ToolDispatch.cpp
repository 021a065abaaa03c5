#include "mcp/ToolDispatch.h"

#include <vector>

#include "mcp/GitHubTools.h"
#include "mcp/McpError.h"
#include "mcp/PlanTools.h"
#include "mcp/RunTools.h"
#include "mcp/SessionTools.h"
#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

namespace {

const std::vector<ToolEntry>& handlers() {
  static const std::vector<ToolEntry> all = [] {
    std::vector<ToolEntry> entries;
    for (auto group : {planTools(), runTools(), sessionTools(), gitHubTools()})
      entries.insert(entries.end(), group.begin(), group.end());
    return entries;
  }();
  return all;
}

ToolHandler find(std::string_view name) {
  for (const auto& entry : handlers()) {
    if (entry.name == name) return entry.handler;
  }
  return nullptr;
}

}  // namespace

boost::json::value call(const boost::json::object& params, QuorinStore& store) {
  const auto* name = params.if_contains("name");
  if (!name || !name->is_string()) throw McpError::invalidParams();
  static const Arguments kNoArguments;
  const auto* given = params.if_contains("arguments");
  const Arguments& arguments = given && given->is_object() ? given->get_object() : kNoArguments;

  ToolHandler handler = find(name->get_string());
  if (!handler) throw McpError::methodNotFound(std::string(name->get_string()));
  return handler(arguments, store);
}

bool hasTool(std::string_view name) { return find(name) != nullptr; }

}  // namespace marlowick::MarlowickMCP
