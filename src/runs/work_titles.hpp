#pragma once
// Work items in plain words: a short title, one kind of work out of fifteen
// and up to three points for every request the owner's lists show. A rule
// reading of the text answers at once; a small Viviro run in the background
// titles items better, and its answers are kept in work-titles.json in the
// data folder, keyed by a hash of the item's text.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_queue.hpp"
#include "core/text.hpp"
#include "reports/work_row.hpp"

namespace tamlix::runs {

// The kinds of work, in the order the titling prompt lists them.
inline constexpr std::array<std::string_view, 15> WORK_KINDS = {
    "Building", "Bug fix", "Design", "Art",     "Gameplay", "Marketing", "Writing",  "Research",
    "Release",  "Server",  "Testing", "Setup", "Upkeep",   "Decision",  "Question"};

// The words for one work item. A stored entry with empty title and kind is a
// placeholder for an item the brain was asked about and did not answer.
struct Title {
  std::string title;
  std::string kind;
  std::vector<std::string> points;
  std::string by;  // "model" or "plain"
  std::uint64_t at = 0;
  std::uint32_t tries = 0;
};
TAMLIX_RECORD(Title,
  (title, req),
  (kind, req),
  (points, def | omit_empty),
  (by, def),
  (at, def),
  (tries, def | omit_empty));

// work-titles.json: title key to entry.
struct TitlesFile {
  std::map<std::string, Title, std::less<>> titles;
};
TAMLIX_RECORD(TitlesFile, (titles, def));

inline constexpr std::size_t WORK_TITLES_KEPT = 600;
inline constexpr std::size_t WORK_TITLES_WAITING = 40;
inline constexpr std::size_t WORK_TITLES_BATCH = 8;

// ---- Titles by rule ----

struct WorkCategory {
  std::string title;
  std::string kind;
};

// The title and kind read off an item's text; `team` names who handles it
// ("hq" is HQ itself). The owner's first name (lower case, may be empty)
// drops label clauses that speak of the owner.
WorkCategory work_category(std::string_view text, std::string_view team);
WorkCategory work_category_for(std::string_view text, std::string_view team, std::string_view owner_first_name);

// The first word of the owner's full name in the account database, lower case.
std::string owner_first_name();

std::string clean_words(std::string_view text);
std::string first_sentence(std::string_view text);
std::vector<std::string> kept_clauses(std::string_view label, std::string_view owner_first_name);

// ---- Titles by the brain ----

// (project name or "", trimmed text) of items to ask about.
using TitleItem = std::pair<std::string, std::string>;
using MissingTitles = std::vector<TitleItem>;
// The same as views into the rows being titled: a large board names
// thousands each poll, and only the few that get a place in the waiting list
// are copied.
using TitleItemView = std::pair<std::string_view, std::string_view>;
using MissingTitleViews = std::vector<TitleItemView>;

// 16 lower-case hex digits of the 64-bit FNV-1a hash of the trimmed text.
std::string title_key(std::string_view text);

// The words to show for one item, none for a blank text. An item the brain
// should still be asked about is added to `missing`. Never fails and never
// reads the file once the store is loaded for this data folder. The store is
// held once for all the items read: a large board titles thousands of rows
// each poll.
class WorkTitleReader {
 public:
  explicit WorkTitleReader(const std::filesystem::path& data_folder);
  // `missing` views `text` and `project`, which must outlive it.
  std::optional<Title> read(std::string_view text, std::string_view team, const std::optional<std::string>& project,
                            MissingTitleViews& missing);
  // A count that moves whenever the stored titles change (loaded, learned,
  // trimmed): a row titled under one count is titled the same under it.
  std::uint64_t changes() const;

 private:
  std::unique_lock<std::mutex> hold_;
};

// Hands the items to the titling thread, starting it on first use; nothing
// in the demo copy.
void start_work_titles(const std::filesystem::path& data_folder, const MissingTitleViews& missing);

// Both steps for every row that has a task, team and project to title and
// takes a title, kind and points: the work board's rows, the finished runs.
template <class Row>
void title_row(WorkTitleReader& reader, Row& row, MissingTitleViews& missing) {
  auto title = reader.read(row.task, row.team, row.project, missing);
  if (!title) return;
  row.title = std::move(title->title);
  row.kind = std::move(title->kind);
  row.points = std::move(title->points);
}

template <class Rows>
void fill_work_titles(const std::filesystem::path& data_folder, Rows& rows) {
  MissingTitleViews missing;  // views into the rows, which stay until it is handed over
  {
    WorkTitleReader reader(data_folder);
    for (auto& row : rows) title_row(reader, row, missing);
  }
  start_work_titles(data_folder, missing);
}

// The owner's queue rows with their titles, kinds and points from the store
// (by rule where it has none); when `make_missing`, the rows still untitled
// are handed to the titling thread: the newest 40, and any older row that
// is neither finished nor put aside.
void apply_titles(const std::filesystem::path& data_folder, std::vector<core::QueueItem>& rows, bool make_missing);

// Both steps for every row of the work board.
void work_titles_for_runs(const std::filesystem::path& data_folder, std::vector<reports::WorkRow>& rows);

// Set-up records once whether this is the demo copy.
void record_demo_copy(bool demo);

// Adds items to a waiting list: repeats left out, the oldest dropped past
// the limit. True when at least one item was added.
bool add_waiting_titles(std::deque<TitleItem>& pending, const MissingTitleViews& items);

// The body of the "work-titles" thread.
void work_titles_loop();

// One brain run for the batch; stores what it learns and writes the file.
// True when the run gave an answer.
bool ask_work_titles(const std::filesystem::path& data_folder, const std::vector<TitleItem>& batch);

// The prompt of one titling run.
std::string work_titles_prompt(const std::vector<TitleItem>& batch);

// The usable titles of a run's result text, by item number (1-based).
std::map<std::size_t, Title> read_title_answer(std::string_view result, std::size_t batch_size);

// The result text of a stream-json run: the last result event not marked as an error.
std::optional<std::string> stream_result_text(std::string_view stream);

// Trims the store to its limit and writes work-titles.json.
void write_work_titles(const std::filesystem::path& data_folder);

// One title or point of the brain's answer, cleaned, or none when refused.
std::optional<std::string> answer_words(const nlohmann::ordered_json& value);

// A copy of the stored entry for an item's text (the store loaded as in the lookup).
std::optional<Title> stored_work_title(const std::filesystem::path& data_folder, std::string_view text);

}  // namespace tamlix::runs
