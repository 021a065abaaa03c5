// An in-process MCP server on a store in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/QuorinStore.h"
#include "mcp/McpServer.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {

class McpServerTest : public ::testing::Test {
 protected:
  using object = boost::json::object;
  using value = boost::json::value;

  void TearDown() override { std::filesystem::remove_all(root_); }

  // The parsed reply to one request line, or none.
  std::optional<value> reply(std::string_view line) {
    auto text = respond(json::parse(line).as_object(), store_);
    if (!text) return std::nullopt;
    EXPECT_EQ(text->find('\n'), std::string::npos);
    return json::parse(*text);
  }

  object callTool(std::string_view name, std::string_view arguments = "{}") {
    object params{{"name", name}, {"arguments", json::parse(arguments)}};
    return toolResult(params, store_);
  }

  // The tool's value; fails the test when the call was refused.
  value ok(std::string_view name, std::string_view arguments = "{}") {
    object result = callTool(name, arguments);
    EXPECT_EQ(result.at("isError"), value(false)) << result;
    return json::parse(result.at("content").at(0).at("text").as_string());
  }

  // The refusal's text; fails the test when the call succeeded.
  std::string refusal(std::string_view name, std::string_view arguments = "{}") {
    object result = callTool(name, arguments);
    EXPECT_EQ(result.at("isError"), value(true)) << result;
    EXPECT_FALSE(result.contains("structuredContent"));
    return std::string(result.at("content").at(0).at("text").as_string());
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("marlowick-mcp-" + crypto::newUUID());
  QuorinStore store_{root_ / "store-v3.json"};
};

}  // namespace marlowick::MarlowickMCP
