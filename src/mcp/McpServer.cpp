#include "mcp/McpServer.h"

#include <unistd.h>

#include <csignal>

#include "mcp/LineTransport.h"
#include "mcp/McpError.h"
#include "mcp/ToolCatalogue.h"
#include "mcp/ToolDispatch.h"
#include "platform/Json.h"
#include "platform/JsonWriter.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"
#include "platform/Unicode.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

constexpr std::string_view kJsonRpcVersion = "2.0";
// Every failure is answered with JSON-RPC's "internal error", an unknown method too.
constexpr std::int64_t kErrorCode = -32603;
// Answered whatever version the client asks for.
constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::string_view kServerName = "marlowick";
constexpr std::string_view kServerVersion = "0.2.0";

object textContent(std::string text) {
  return object{{"content", array{object{{"type", "text"}, {"text", std::move(text)}}}}};
}

object initializeResult() {
  return object{{"protocolVersion", kProtocolVersion},
                {"capabilities", object{{"tools", object{}}}},
                {"serverInfo", object{{"name", kServerName}, {"version", kServerVersion}}}};
}

object resultOf(std::string_view method, const object& message, QuorinStore& store) {
  if (method == "initialize") return initializeResult();
  if (method == "tools/list") return object{{"tools", tools()}};
  if (method == "tools/call") {
    static const object kNoParams;
    const auto* params = message.if_contains("params");
    return toolResult(params && params->is_object() ? params->get_object() : kNoParams, store);
  }
  throw McpError::methodNotFound(std::string(method));
}

std::string errorReply(const value& id, std::string_view description) {
  return serialise(object{
      {"jsonrpc", kJsonRpcVersion}, {"id", id}, {"error", object{{"code", kErrorCode}, {"message", description}}}});
}

// The line as a JSON object, none for an array, or the parser's error.
std::optional<object> parseMessage(const std::string& line) {
  value parsed = json::parse(line);
  if (parsed.is_object()) return std::move(parsed.get_object());
  if (parsed.is_array()) return std::nullopt;
  throw json::DecodeError(
      "The data couldn't be read because it isn't in the correct format: the top level is not an object or array");
}

}  // namespace

std::string serialise(const value& v) {
  json::JsonWriter writer(json::JsonStyle::mcp());
  writer.value(v);
  return writer.take();
}

object toolResult(const object& params, QuorinStore& store) {
  try {
    value result = call(params, store);
    object reply = textContent(serialise(result));
    if (result.is_object()) reply["structuredContent"] = std::move(result);
    reply["isError"] = false;
    return reply;
  } catch (const std::exception& error) {
    object reply = textContent(error.what());
    reply["isError"] = true;
    return reply;
  }
}

std::optional<std::string> respond(const object& message, QuorinStore& store) {
  const auto* method = message.if_contains("method");
  if (!method || !method->is_string()) return std::nullopt;
  std::string_view name = method->get_string();
  if (name == "notifications/initialized") return std::nullopt;

  const auto* givenID = message.if_contains("id");
  value id = givenID ? *givenID : value(nullptr);
  std::optional<object> result;
  std::string failure;
  try {
    result = resultOf(name, message, store);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!givenID) return std::nullopt;  // JSON-RPC never answers a notification
  if (!result) return errorReply(id, failure);
  try {
    return serialise(object{{"jsonrpc", kJsonRpcVersion}, {"id", id}, {"result", std::move(*result)}});
  } catch (const std::exception& error) {
    return errorReply(id, error.what());
  }
}

void runLoop(QuorinStore& store, int input, int output) {
  LineReader reader(input);
  while (auto line = reader.readLine()) {
    auto message = parseMessage(*line);
    if (!message) return;
    if (auto reply = respond(*message, store)) writeLine(output, *reply);
    // A signal that came while a tool that failed held it ends the server
    // once the call has its answer.
    platform::SignalHold::endByUnreleasedSignal();
  }
}

void serve() {
  // Checked only: reading tools decode what they show, the first update the rest.
  QuorinStore store(QuorinStore::defaultURL(), QuorinStore::Opening::checked);
  runLoop(store, STDIN_FILENO, STDOUT_FILENO);
}

int main() {
  // A client that closes its end must not kill the server mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    serve();
    return 0;
  } catch (const platform::Subprocess::Interrupted& interrupted) {
    interrupted.endProcess();
  } catch (const std::exception& error) {
    try {
      // One line in the order written, whatever the description quotes from
      // the client or the store.
      writeLine(STDERR_FILENO, "marlowick-mcp: " + unicode::escapingControlAndFormatCharacters(error.what()));
    } catch (const std::exception&) {
      // Nowhere left to report it; the status still tells.
    }
    platform::SignalHold::endByUnreleasedSignal();
    return 1;
  }
}

}  // namespace marlowick::MarlowickMCP
