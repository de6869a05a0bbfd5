#pragma once
// An endpoint model's tool calls, carried out by the adapter itself: the six
// file tools behind the run's permission settings and the owner's answers on
// the permission card, and the browser tools over the turn's loopback server.
// Each call writes its tool-use and tool-result lines and gives the model one
// tool message back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brains/browser_mcp.hpp"
#include "brains/local_tool_run.hpp"
#include "brains/stream_json.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

struct DenyRule {
  bool writes_only = false;
  std::filesystem::path path;
};

struct Approval {
  bool covers_writes = false;
  std::filesystem::path path;
};

// Where the tools may work and what the owner has allowed, for one turn.
struct ToolAccess {
  std::filesystem::path working_folder;
  std::filesystem::path home;
  std::vector<std::filesystem::path> allowed_folders;
  std::vector<DenyRule> deny_rules;
  std::vector<std::string> allow_entries;
  std::vector<Approval> approvals;  // only grows, by one per "allow"
};

// The permission gate that puts a question to the owner.
struct GateServer {
  std::string url;
  std::string authorization;
};

// "Read(...)", "Edit(...)" or "Write(...)" as a rule; none for anything else
// and for a path with a pattern in it.
std::optional<DenyRule> read_deny_rule(std::string_view entry, const std::filesystem::path& home);

// The record from the working folder, the extra folders and the grants file
// (a missing or damaged file grants nothing).
ToolAccess tool_access_new(const std::filesystem::path& cwd, const std::vector<std::string>& add_dirs,
                           const std::optional<std::filesystem::path>& grants, const std::filesystem::path& home);

// mcpServers.tamlix_gate of the turn's MCP configuration file, when it is a
// loopback http address with an Authorization value.
std::optional<GateServer> read_gate_config(const std::optional<std::filesystem::path>& file);

// Whether `path` is `folder` or inside it, by whole components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

// A local tool's result within what one tool message may carry.
std::string cut_tool_result(std::string text);

// Everything the calls of one turn share.
struct EndpointTools {
  ToolAccess access;
  std::optional<GateServer> gate;
  std::optional<BrowserMcpServer> browser;
  std::filesystem::path request_folder;  // where the gate and browser request bodies go
  LocalToolSecrets secrets;
  long pid = 0;  // names the request files
};

// Runs one entry of the assistant message's "tool_calls": writes its two
// stream lines and appends its tool message to `messages`.
void run_endpoint_tool_call(EndpointTools& tools, StreamJsonEmitter& writer, const core::json::Json& call,
                            int round, int position, core::json::Json& messages);

}  // namespace tamlix::brains
