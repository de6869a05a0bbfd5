#pragma once
// One turn on the brain "gemini": Google's Antigravity command-line tool
// `agy` run with its stream-json input and output, or, where agy is not
// installed, Google's Gemini CLI (`gemini`) in its headless stream-json
// mode; their events written as Viviro-style stream-json lines on standard
// output, ending in exactly one result line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brains/adapter.hpp"
#include "brains/sign_in_probe.hpp"
#include "core/result.hpp"

namespace tamlix::brains {

// 0 after a success result line, 1 after an error result line.
int run_gemini_brain(const AdapterArgs& args);

// Puts this program's `tamlix_browser` entry in Antigravity's MCP
// configuration under the home folder; whether it is there afterwards. A
// file that is not a JSON object (or whose mcpServers is not one) is left
// as it is.
bool put_gemini_browser_entry(const std::filesystem::path& home, const std::filesystem::path& executable);

// Whether agy's or the Gemini CLI's words say it is not signed in.
bool is_gemini_signed_out(std::string_view text);

// Whether the brain's program is Google's Gemini CLI rather than
// Antigravity's agy: any program whose file is not named agy.
bool is_gemini_cli(const std::filesystem::path& program);

// The Gemini CLI's home for one run (its GEMINI_CLI_HOME), in the run
// folder: its `.gemini/settings.json` is the owner's own settings with this
// program's guard hook first among the BeforeTool hooks and, when the
// browser tools are connected, the `tamlix_browser` MCP server; the owner's
// sign-in files are linked in. The owner's own ~/.gemini is never written.
// The settings file's path, or why it could not be made.
Result<std::filesystem::path> make_gemini_cli_home(const std::filesystem::path& run_home, const std::filesystem::path& home,
                                                   const std::filesystem::path& executable, bool browser);

// Where the owner's Gemini CLI looks for its sign-in for a run in HQ
// (`hq`), skipping the folders agents write (HQ, projects, worktrees, the
// temporary folders): a key there could have been put there by an agent.
GeminiSignInPlaces gemini_sign_in_places(const std::filesystem::path& home, const std::optional<std::filesystem::path>& data,
                                         const std::string& hq);

}  // namespace tamlix::brains
