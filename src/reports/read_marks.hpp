#pragma once
// The one read mark: the newest of the assistant's transcript lines the owner
// has read, on this computer or on his phone, kept in read-mark.json in the
// data folder. It only moves forward; the main window and the phone link both
// set it under the file's lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::reports {


// How many of the newest transcript lines a mark may name.
inline constexpr std::size_t kMarkableLines = 400;

// The id's order key: the id without its leading "t"s, split at the first
// "-" into an unsigned 128-bit and an unsigned 64-bit decimal number; a part
// that is no such number (or missing) counts as 0.
std::pair<unsigned __int128, std::uint64_t> mark_id_key(std::string_view id);

// Whether `fresh` lies after `stored`: a greater ts, or the same ts and a
// greater id key.
bool mark_is_newer(const core::read_mark::Mark& fresh, const core::read_mark::Mark& stored);

// The mark for the transcript line with that id among the newest 400 lines
// (any role), or "no such message"; the transcript reader's sentence when it
// cannot be read.
Result<core::read_mark::Mark> read_mark_for_line(const std::filesystem::path& data_dir, std::string_view id, std::string_view by);

// The stored mark; none when the file is missing, unreadable or no mark.
std::optional<core::read_mark::Mark> read_marks(const std::filesystem::path& data_dir);

struct MarkInForce {
  core::read_mark::Mark mark;
  bool moved = false;
};

// What follows a moved mark (the phone's badge), run on a thread of its own
// after each setter moved it.
void on_mark_moved(std::function<void(const std::filesystem::path& data_dir)> follow);

// Sets the mark unless the stored one is as new or newer; answers the mark in
// force. Held under read-mark.json's lock so neither setter replaces a newer mark.
Result<MarkInForce> mark_read_from_phone(const std::filesystem::path& data_dir, const core::read_mark::Mark& mark);

struct ReadMarkSetArgs {
  std::string id;
};
TAMLIX_ARGS(ReadMarkSetArgs, (id, req));

// The main window's setter: marks the line read on this computer.
Result<core::read_mark::Mark> read_mark_set(const ReadMarkSetArgs& args);

}  // namespace tamlix::reports
