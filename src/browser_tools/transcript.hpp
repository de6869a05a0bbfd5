#pragma once
// read_transcript: a video's transcript (YouTube's own panel, else the
// video's captions), polled from the page and given back in windows of
// 40,000 characters, fenced as the page's own words.
#include <chrono>
#include <cstdint>
#include <string>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser_tools {

// Polls the page's transcript command until it is done or `deadline` passed.
Result<core::json::Json> poll_transcript(const DrawerOps& ops, std::optional<std::uint32_t> tab,
                             std::chrono::milliseconds deadline = std::chrono::seconds(12));

// The answer text of a done transcript, from character `text_from` on.
std::string read_transcript_tool(const core::json::Json& done, std::uint64_t text_from);

// "4:05", "1:02:03".
std::string clock_text(std::uint64_t seconds);

}  // namespace tamlix::browser_tools
