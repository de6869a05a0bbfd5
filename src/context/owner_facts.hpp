#pragma once
// The owner's facts for every brain turn: what `memory.sh brief` lists,
// reworded so that a fact picked out of a conversation reads as his answer,
// within a budget, and wrapped as one quoted record.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamlix::context {

// The whole block with its heading, or empty when there is nothing to show
// or anything went wrong (memory off, no script, a failed or slow run). The
// limit is brief's 2 s; a test on a loaded machine may give the script longer.
std::string owner_facts_block(const std::filesystem::path& data_dir, const std::filesystem::path& hq,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// One "- {date} {statement}" line of `brief` as the block shows it.
std::string reword_fact_line(std::string_view line);

}  // namespace tamlix::context
