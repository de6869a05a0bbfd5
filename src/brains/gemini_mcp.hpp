#pragma once
// The stdio MCP server Antigravity starts for the browser tools: each
// JSON-RPC message read from standard input is forwarded as one HTTP request
// to the local tool server on 127.0.0.1, and its answer written back as one
// line. Without a tool server it answers the handshake itself with no tools.
#include <filesystem>
#include <optional>
#include <string>

#include "brains/browser_mcp.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

// Antigravity's MCP configuration file under the home folder.
std::filesystem::path gemini_mcp_config_path(const std::filesystem::path& home);

// The answer to one message, none for a notification or a 202.
std::optional<core::json::Json> gemini_mcp_bridge(const std::optional<BrowserMcpServer>& server,
                                               const core::json::Json& message);

// The `--brain-adapter agy-mcp` mode: serves standard input until it ends.
// 0, or 1 when no worker thread could be started.
int gemini_mcp_main();

}  // namespace tamlix::brains
