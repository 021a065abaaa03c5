#pragma once

#include <span>

#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

// The reporting of a run: start, task updates, activity, next task, finish,
// asks, owners and human decisions. Each makes exactly one store call.
std::span<const ToolEntry> runTools();

}  // namespace marlowick::MarlowickMCP
