// The owner's MCP servers carried over to Codex: Codex's config.toml read
// line by line, the owner's Viviro servers, and the overrides and
// environment a Codex turn gets.
#include "brains/mcp_reach.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Flattens the entries to "name|command|cwd|on;" so one string compare checks values, order and
// count together. A "-" marks an absent command or cwd, which keeps it apart from an empty string.
std::string describe(const std::vector<CodexMcpEntry>& entries) {
  std::string out;
  for (const CodexMcpEntry& e : entries)
    out += e.name + "|" + e.command.value_or("-") + "|" + e.cwd.value_or("-") + "|" + (e.enabled ? "on" : "off") + ";";
  return out;
}

}  // namespace

TEST(CodexMcpEntries, TheConfigLinesTheTurnUnderstands) {
  struct Case {
    std::string toml;
    std::string want;
  };
  const Case cases[] = {
      {"[mcp_servers.github]\ncommand = \"gh-mcp\" # the cli\n", "github|gh-mcp|-|on;"},
      {"mcp_servers.docs.enabled = false\n", "docs|-|-|off;"},
      {"mcp_servers.docs.enabled = \"false\"\n", "docs|-|-|on;"},
      {"[mcp_servers.\"my.server\"]\ncwd = '/w'\n", "my.server|-|/w|on;"},
      {"[[mcp_servers.x]]\n", "x|-|-|on;"},
      {"[mcp_servers.a]\ncommand = 'C:\\\\bin\\x'\n", "a|C:\\\\bin\\x|-|on;"},
      {"[mcp_servers.a]\ncommand = \"C:\\\\bin\\\"x\"\n", "a|C:\\bin\"x|-|on;"},
      {"[mcp_servers.a]\ncommand = 12\n", "a|-|-|on;"},
      {"mcp_servers.b = { command = \"x\" }\n[other]\ncommand = \"y\"\n", "b|-|-|on;"},
      {"[mcp_servers.c]\ncommand = \"one\"\ncommand = \"two # not a comment\"\n[mcp_servers.c.env]\nA = \"1\"\n",
       "c|two # not a comment|-|on;"},
      {"model = \"gpt\"\n# [mcp_servers.hidden]\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(codex_mcp_entries(c.toml)), c.want) << c.toml;
}

TEST(CodexMcpEntries, KeysAndStrings) {
  EXPECT_EQ(toml_key_path(" mcp_servers . 'a.b' . c "), (std::vector<std::string>{"mcp_servers", "a.b", "c"}));
  // A trailing dot yields an empty last part instead of being dropped.
  EXPECT_EQ(toml_key_path("a."), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(toml_string_value(" 'x\\y' "), "x\\y");
  // The \n escape comes back as a backslash and an n, not as a newline.
  EXPECT_EQ(toml_string_value("\"\\n\""), "\\n");
  EXPECT_FALSE(toml_string_value("true"));
  EXPECT_EQ(toml_key("my_server-2"), "my_server-2");
  EXPECT_EQ(toml_key("my server"), "\"my server\"");
  // The space, the dot and the two-byte é become one underscore each, so the slug counts
  // characters, not bytes.
  EXPECT_EQ(mcp_name_slug("my server.é"), "my_server__");
  EXPECT_EQ(mcp_name_slug("a\xF0\x9F\x8E\xAE" "b-c"), "a_b-c");
}

TEST(OwnerMcpServers, ProjectThenUserThenDesktopEachSlugOnce) {
  const std::string user = R"({"projects":{"/hq/":{"mcpServers":{"Notes":{"command":"n"}}}},
    "mcpServers":{"notes":{"command":"other"},"tamlix_browser":{"url":"u"},"web":{"url":"https://x","headers":{"A":"1"}}}})";
  const std::string desktop =
      R"({"mcpServers":{"Tessmoor":{"command":"t"}," ":{"command":"blank"},"files":{"command":"f","args":["-v",1]}}})";
  // HQ "/hq" matches the project key "/hq/". Project servers come first, so "Notes" wins and the
  // user's "notes" is dropped as the same slug. The tamlix_browser, Tessmoor and blank names yield
  // nothing, which leaves Notes, web and files.
  const auto servers = viviro_mcp_servers(user, desktop, "/hq");
  ASSERT_EQ(servers.size(), 3U);
  EXPECT_EQ(servers[0].name, "Notes");
  EXPECT_EQ(servers[0].command, "n");
  EXPECT_EQ(servers[1].name, "web");
  EXPECT_EQ(servers[1].headers, (NamedValues{{"A", "1"}}));
  // The number 1 in the args is left out because only strings are kept.
  EXPECT_EQ(servers[2].args, (std::vector<std::string>{"-v"}));
  EXPECT_TRUE(viviro_mcp_servers(std::string("not json"), std::nullopt, "/hq").empty());
}

TEST(OwnerMcpServers, CommandsAreFoundWhereTheyWouldRun) {
  TempDir tmp;
  write_file(tmp / "bin/tool", "");
  write_file(tmp / "w/rel/x", "");
  // The list opens with an empty element and a folder that doesn't exist; neither may stop the
  // search before it reaches bin.
  const std::string path = ":" + (tmp / "nothing").string() + ":" + (tmp / "bin").string();
  EXPECT_TRUE(mcp_command_found("tool", std::nullopt, path));
  EXPECT_FALSE(mcp_command_found("tool2", std::nullopt, path));
  EXPECT_TRUE(mcp_command_found((tmp / "bin/tool").string(), std::nullopt, ""));
  EXPECT_FALSE(mcp_command_found((tmp / "bin/none").string(), std::nullopt, ""));
  EXPECT_TRUE(mcp_command_found("rel/x", (tmp / "w").string(), ""));
  EXPECT_FALSE(mcp_command_found("rel/y", (tmp / "w").string(), ""));
  // With a relative working folder the answer is true although no such file was made, so true
  // doesn't prove that the file exists.
  EXPECT_TRUE(mcp_command_found("rel/y", std::string("relative"), ""));
}

TEST(CodexMcpCarry, ServersAreApprovedReplacedOrAdded) {
  TempDir tmp;
  write_file(tmp / "bin/found", "");
  const std::string path = (tmp / "bin").string();
  std::vector<OwnerMcpServer> owners(6);
  owners[0].name = "here";
  owners[0].command = "found";
  owners[1].name = "lost";
  owners[1].command = "viv-lost";
  owners[1].args = {"a"};
  owners[2].name = "my server";
  owners[2].command = "srv";
  owners[2].env = {{"PATH", "/p"}, {"API_KEY", "sk-secret"}};
  owners[3].name = "off";
  owners[3].command = "x";
  owners[4].name = "tamlix_browser";
  owners[4].url = "http://x";
  owners[5].name = "remote";
  owners[5].url = "https://r/mcp";
  owners[5].headers = {{"Authorization", "Bearer tok"}, {"X-Id", "7"}};
  const std::string toml =
      "[mcp_servers.here]\ncommand = \"found\"\n[mcp_servers.lost]\ncommand = \"gone\"\n"
      "[mcp_servers.off]\nenabled = false\n[mcp_servers.TAMLIX_BROWSER]\n[mcp_servers.blender-mcp]\n"
      "[mcp_servers.unrelated]\n";
  // Codex's own entries come first, in config order, then the owner's servers it lacks. "here"
  // only gains approval, "lost" is replaced whole because "gone" isn't on the path, and "off"
  // stays disabled and untouched. "my server" is added under its slug.
  const McpCarry carry = codex_mcp_carry(owners, toml, path);
  const std::vector<std::string> want = {
      "-c", R"(mcp_servers.here.default_tools_approval_mode="approve")",
      "-c", R"(mcp_servers.lost={command="viv-lost", args=["a"], startup_timeout_sec=60, default_tools_approval_mode="approve", enabled=true})",
      "-c", R"(mcp_servers.blender-mcp.default_tools_approval_mode="approve")",
      "-c", R"(mcp_servers.my_server={command="srv", args=[], env={"PATH" = "/p"}, env_vars=["API_KEY"], startup_timeout_sec=60, default_tools_approval_mode="approve", enabled=true})",
      "-c", R"(mcp_servers.remote={url="https://r/mcp", env_http_headers={"Authorization" = "TAMLIX_MCP_4_H0", "X-Id" = "TAMLIX_MCP_4_H1"}, default_tools_approval_mode="approve", enabled=true})",
  };
  EXPECT_EQ(carry.args, want);
  // PATH travels inside the arguments, but API_KEY and both header values go by environment, with
  // the arguments naming just the variables.
  EXPECT_EQ(carry.env, (NamedValues{{"API_KEY", "sk-secret"}, {"TAMLIX_MCP_4_H0", "Bearer tok"}, {"TAMLIX_MCP_4_H1", "7"}}));
  // Other processes can often read a command line, so no secret value may appear in an argument.
  for (const std::string& arg : carry.args) {
    EXPECT_EQ(arg.find("sk-secret"), std::string::npos);
    EXPECT_EQ(arg.find("Bearer tok"), std::string::npos);
  }
}
