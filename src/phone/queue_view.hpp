#pragma once
// The queue as the phone draws it: one card per project, each row told in
// plain words with its light, and the four counts the phone filters by. Every
// phone client reads the same objects; nothing is kept between requests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_queue.hpp"
#include "projects/recent_projects.hpp"

namespace tamlix::phone {

using Json = nlohmann::ordered_json;

// One row's state in plain words: its group ("now", "look", "waiting",
// "done"), the colour of its light and the line shown under it.
struct PlainState {
  std::string group;
  std::string light;
  std::string word;
};

struct QueueCards {
  Json cards = Json::array();
  Json counts = Json::object();
};

// The state's `queue` object: the flat list (`items`, the number `done`)
// beside the cards and counts; a queue that cannot be read gives an empty
// list and its `error` sentence, and no cards.
// Rows carry their work titles from the data folder's store.
Json phone_state_queue(const std::filesystem::path& hq, const std::filesystem::path& data_dir);

// The cards in card order and the counts over every row read.
QueueCards phone_queue_cards(const std::vector<core::QueueItem>& rows, const projects::ProjectIndex& index);

PlainState phone_status_words(const core::QueueItem& row);

// "superseded", "done", "queued", "failed", "dismissed", "dispatched",
// "decision", "unchecked", "held" or "other".
std::string queue_bucket(const core::QueueItem& row);

Json phone_queue_row(const core::QueueItem& row);

// The tag of the card a row belongs on; empty for a row with no project.
std::string queue_row_project(const core::QueueItem& row, const projects::ProjectIndex& index);

// The text trimmed and read as a UTC stamp, else as the compact activity stamp.
std::optional<std::int64_t> stamp_seconds(const std::optional<std::string>& text);

// The trimmed text, cut at a late word break (else at the limit) with "…"
// when it has more than `limit` characters.
std::string clip_row_text(std::string_view text, std::size_t limit);

}  // namespace tamlix::phone
