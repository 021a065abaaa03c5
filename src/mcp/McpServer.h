#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "core/store/QuorinStore.h"

// The JSON-RPC side of the server: one message in, at most one reply out.
namespace marlowick::MarlowickMCP {

// Compact, slashes escaped, as every reply and tool text is written.
std::string serialise(const boost::json::value& value);

// The reply line to one message, or none. A message without a string
// "method" is ignored; a message without "id" is a notification and is never
// answered, although its method still runs. Throws only when not even the
// error reply can be serialised.
std::optional<std::string> respond(const boost::json::object& message, QuorinStore& store);

// The result of "tools/call": every failure of the tool is folded into a
// result with "isError" true. "structuredContent" is present only when the
// tool's value is an object, as MCP clients require.
boost::json::object toolResult(const boost::json::object& params, QuorinStore& store);

// Answers lines from `input` on `output`, one at a time, until end of input
// or a line whose top level is an array. Throws the parser's error for a line
// that is not a JSON object or array.
void runLoop(QuorinStore& store, int input, int output);

// Opens the store named by the environment, then runs the loop on standard
// input and output.
void serve();

// The process: 0 when serve() returns; 1 after the "marlowick-mcp: " line on
// standard error when it throws.
int main();

}  // namespace marlowick::MarlowickMCP
