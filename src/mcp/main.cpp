/*
 * Starts the MCP server and returns its exit status.
 */
#include "mcp/McpServer.h"

int main() { return marlowick::MarlowickMCP::main(); }
