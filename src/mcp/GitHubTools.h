#pragma once

#include <span>

#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

// connect_github, disconnect_github, preview_github_sync,
// publish_github_snapshot, create_connected_issue and delete_plan.
std::span<const ToolEntry> gitHubTools();

}  // namespace marlowick::MarlowickMCP
