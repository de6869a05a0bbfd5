#pragma once
// The turn's browser tool server as its MCP configuration file names it: the
// loopback address and the bearer token a brain reaches it with.
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::brains {

struct BrowserMcpServer {
  std::string url;    // exactly as the file holds it
  std::string token;  // after "Bearer "
};

// mcpServers.tamlix_browser of the file, when its url is http on 127.0.0.1
// with the path /mcp and its Authorization header a bearer token; else none.
std::optional<BrowserMcpServer> read_browser_mcp_config(const std::optional<std::filesystem::path>& file);

}  // namespace tamlix::brains
