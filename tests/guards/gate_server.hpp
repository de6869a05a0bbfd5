#pragma once
// A loopback stand-in for the running program's guard route, and the run
// folder's tool-server configuration pointing at it.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/loopback_server.hpp"

namespace tamlix::test {

using GateServer = LoopbackServer;

// Writes the run folder's tool-server configuration pointing at `server`.
inline void write_run_config(const GateServer& server, const std::filesystem::path& run_folder,
                             const std::string& token = "tok") {
  std::filesystem::create_directories(run_folder);
  const std::string text = fmt::format(
      R"({{"mcpServers":{{"tamlix_gate":{{"url":"http://127.0.0.1:{}/mcp?turn=7","headers":{{"Authorization":"Bearer {}"}}}}}}}})",
      server.port(), token);
  FILE* f = std::fopen((run_folder / "browser-mcp.json").c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

}  // namespace tamlix::test
