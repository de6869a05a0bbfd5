#pragma once
// The app folders a turn worked on, found from the turn's own words and the
// files: a folder counts when the texts name it and something in it changed
// since the turn began.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::packages {

// The folders, the most recently changed first.
std::vector<std::filesystem::path> find_turn_built_apps(const std::filesystem::path& hq,
                                                        const std::filesystem::path& home, std::int64_t since,
                                                        std::string_view text);

// Whether the phrase stands in the text as a word of its own ("/" may follow it).
bool mentions_as_word(std::string_view text, std::string_view phrase);

// The candidates under the home folder changed at or after `since`, each with
// its newest change, in candidate order.
std::vector<std::pair<std::filesystem::path, std::int64_t>> recent_app_folders(
    const std::vector<std::filesystem::path>& candidates, const std::filesystem::path& home, std::int64_t since);

}  // namespace tamlix::packages
