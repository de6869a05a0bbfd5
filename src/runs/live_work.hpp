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
  std::optional<std::string> known;  // the name of the board the caller holds
};
TAMLIX_ARGS(ReadLiveWorkArgs, (hqRoot, opt), (known, opt));

// The board of the HQ folder, with team "HQ" working on basis "turn" while
// the assistant's turn runs and no session says more.
reports::LiveWork live_work(const std::filesystem::path& hq, bool turn_running);

// How a board is asked for: by name, it carries a "board" key naming it; and
// a caller that holds the board of that name (`known`) while it is still the
// same but for its clock gets {"same_board": name, "checked_at", "elapsed"}:
// each row's elapsed seconds, in the rows' order.
struct BoardAsk {
  bool named = false;
  std::optional<std::string> known;
};

// The text of a board already computed, as the page gets it: its rows titled
// from the titles kept in `data_folder`. A row the same as one of the last
// answer in all but its elapsed seconds keeps that answer's text and title.
Result<core::JsonText> titled_board_text(reports::LiveWork work, const std::filesystem::path& data_folder,
                                         const BoardAsk& ask = {});

// The board as the page gets it: one JSON object, its rows titled from the
// titles kept in `data_folder`, asked for by name.
Result<core::JsonText> live_work_text(const std::filesystem::path& hq, bool turn_running,
                                      const std::filesystem::path& data_folder,
                                      std::optional<std::string> known = std::nullopt);

// The same for the HQ folder and data folder in use (untitled without a data
// folder); fails only when the HQ folder cannot be had.
Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args);

}  // namespace tamlix::runs
