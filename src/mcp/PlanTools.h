#pragma once

#include <span>

#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

// health, verify_reporting, plan registration and reading, tracking
// settings and decisions, archive and unarchive.
std::span<const ToolEntry> planTools();

}  // namespace marlowick::MarlowickMCP
