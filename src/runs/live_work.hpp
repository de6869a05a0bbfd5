#pragma once
// The window's poll of who is working right now: the work board of an HQ,
// with the assistant's own running turn shown on team "HQ".
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "runs/work_board.hpp"

namespace tamlix::runs {

struct ReadLiveWorkArgs {
  std::optional<std::string> hqRoot;
};
TAMLIX_ARGS(ReadLiveWorkArgs, (hqRoot, opt));

// The board of the HQ folder, with team "HQ" working on basis "turn" while
// the assistant's turn runs and no session says more.
reports::LiveWork live_work(const std::filesystem::path& hq, bool turn_running);

// The text of a board already computed, as the page gets it: its rows titled
// from the titles kept in `data_folder`. A row the same as one of the last
// answer in all but its elapsed seconds keeps that answer's text and title.
Result<core::JsonText> titled_board_text(reports::LiveWork work, const std::filesystem::path& data_folder);

// The board as the page gets it: one JSON object, its rows titled from the
// titles kept in `data_folder`.
Result<core::JsonText> live_work_text(const std::filesystem::path& hq, bool turn_running,
                                      const std::filesystem::path& data_folder);

// The same for the HQ folder and data folder in use (untitled without a data
// folder); fails only when the HQ folder cannot be had.
Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args);

}  // namespace tamlix::runs
