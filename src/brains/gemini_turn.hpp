#pragma once
// One turn on the brain "gemini": Google's Antigravity command-line tool
// `agy` run with its stream-json input and output, its events written as
// Viviro-style stream-json lines on standard output, ending in exactly one
// result line.
#include <filesystem>
#include <string_view>

#include "brains/adapter.hpp"

namespace tamlix::brains {

// 0 after a success result line, 1 after an error result line.
int run_gemini_brain(const AdapterArgs& args);

// Puts this program's `tamlix_browser` entry in Antigravity's MCP
// configuration under the home folder; whether it is there afterwards. A
// file that is not a JSON object (or whose mcpServers is not one) is left
// as it is.
bool put_gemini_browser_entry(const std::filesystem::path& home, const std::filesystem::path& executable);

// Whether agy's words say it is not signed in.
bool is_gemini_signed_out(std::string_view text);

}  // namespace tamlix::brains
