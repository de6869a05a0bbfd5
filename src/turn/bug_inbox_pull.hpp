#pragma once
// The "bug-inbox" thread of the maker's own computer: every ten minutes the
// reports and tickets that came into the bug inbox are pulled into HQ's Log
// folders, and she tells the owner in the conversation what arrived. Every
// failure ends only that pass, with one debug line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::turn {

// One pass against the inbox at `base`: the reason it ended early, or none.
std::optional<std::string> bug_inbox_pass(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          const std::string& base, std::int64_t now);

// Whether this run starts the thread: the main copy, with a token file.
bool bug_inbox_wanted(const std::filesystem::path& home);

// Sleeps 90 s, then a pass every 600 s until the program quits.
void bug_inbox_thread(const std::filesystem::path& data_dir, const std::filesystem::path& home);

}  // namespace tamlix::turn
