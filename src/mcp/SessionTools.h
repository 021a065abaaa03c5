#pragma once

#include <span>

#include "mcp/ToolHandler.h"

namespace marlowick::MarlowickMCP {

// watch_session, unwatch_session and watch_status: linking runs to their
// transcripts. The server never polls; the app does.
std::span<const ToolEntry> sessionTools();

}  // namespace marlowick::MarlowickMCP
