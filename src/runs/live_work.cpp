#include "runs/live_work.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/busy.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "core/record_compare.hpp"
#include "core/text.hpp"
#include "runs/work_titles.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

reports::LiveWork live_work(const std::filesystem::path& hq, bool turn_running) {
  reports::LiveWork work = compute_work(hq);
  if (turn_running) {
    reports::TeamWork& team = work.teams.try_emplace("HQ").first->second;
    if (!team.working) {
      team.working = true;
      team.basis = reports::Basis::turn;
      team.state = core::CardState::working;
    }
  }
  return work;
}

namespace {

Result<core::JsonText> board_text(const reports::LiveWork& work) {
  // The board of a large queue is megabytes of text, about as long as the
  // last one: room for it is made once.
  static std::atomic<std::size_t> last_size{0};
  const std::size_t was = last_size.load();
  Result<std::string> text = core::json::write_compact(work, was + was / 8 + 128);
  if (text) last_size = text->size();
  return core::JsonText{TAMLIX_TRY(std::move(text))};
}

// The titled board's text, row by row from the last answer's where it can.
// The page asks every few seconds and a large board is mostly the same rows
// as the last time, moved on by the clock: a row the same in all but its
// elapsed seconds keeps its text, those seconds written afresh, and is not
// titled again while the stored titles have not changed.
//
// A board asked for by name (`BoardAsk::named`) carries its name in its
// "board" key. The name stands for the board but for those seconds and the
// time of the check, so a caller that already holds the board of that name
// (`known`) is answered with the seconds alone, row by row in its order:
// a large queue's board is megabytes of text, and would be sent and read
// again every few seconds though only its clock moved.
class KeptBoardText {
 public:
  Result<core::JsonText> text(reports::LiveWork work, const fs::path& data_folder, const BoardAsk& ask) {
    const std::lock_guard hold(lock_);
    std::vector<reports::WorkRow> rows = std::move(work.rows);
    work.rows.clear();
    const std::string checked_at = std::exchange(work.checked_at, std::string());
    std::string unclocked_head = TAMLIX_TRY(core::json::write_compact(work));
    work.checked_at = checked_at;
    std::string head = TAMLIX_TRY(core::json::write_compact(work));
    // The rows go into the one array a board with none writes as this; a
    // quote inside a text is always escaped, so no text can look like it.
    constexpr std::string_view kNoRows = "\"rows\":[]";
    const std::size_t rows_at = head.find(kNoRows);
    if (rows_at == std::string::npos) {
      work.rows = std::move(rows);
      work_titles_for_runs(data_folder, work.rows);
      return board_text(work);
    }
    const std::size_t split = rows_at + kNoRows.size() - 1;

    std::string out;
    out.reserve(text_.size() + text_.size() / 8 + head.size());
    out.append(head, 0, split);
    std::vector<Span> spans;
    spans.reserve(rows.size());
    // Whether each row is the last answer's row in the same place.
    bool in_place = true;
    runs::MissingTitleViews missing;
    {
      WorkTitleReader reader(data_folder);
      if (reader.changes() != titles_ || data_folder_ != data_folder) forget();
      titles_ = reader.changes();
      data_folder_ = data_folder;
      Finder find(rows_, spans_);
      for (reports::WorkRow& row : rows) {
        if (!spans.empty()) out += ',';
        if (const Span* kept = find.same_as(row)) {
          in_place = in_place && kept == spans_.data() + spans.size();
          spans.push_back(place(out, *kept, row.elapsed_secs));
          if (kept->titled_later)
            missing.emplace_back(row.project ? std::string_view(*row.project) : std::string_view(),
                                 core::trim_text(row.task));
          continue;
        }
        in_place = false;
        const std::size_t asked = missing.size();
        title_row(reader, row, missing);
        const std::string text = TAMLIX_TRY(core::json::write_compact(row));
        spans.push_back(written(out, text, missing.size() > asked));
      }
    }
    start_work_titles(data_folder, missing);
    out.append(head, split);
    const bool same_board = in_place && rows.size() == rows_.size() && unclocked_head == unclocked_head_;
    if (!same_board) ++board_;
    const std::string name = fmt::format("b{}", board_);
    rows_ = std::move(rows);
    spans_ = std::move(spans);
    unclocked_head_ = std::move(unclocked_head);
    if (ask.named && ask.known == name) {
      text_ = std::move(out);
      return core::JsonText{clock_only(name, checked_at)};
    }
    text_ = out;
    // The name goes last, after the rows, where no kept row's place moves.
    if (ask.named && out.ends_with('}')) out.insert(out.size() - 1, fmt::format(R"(,"board":"{}")", name));
    return core::JsonText{std::move(out)};
  }

 private:
  // The answer to a caller that holds this board: each row's elapsed seconds
  // as the kept text has them (a number or null), and the time of the check.
  std::string clock_only(std::string_view name, std::string_view checked_at) const {
    std::string out = fmt::format(R"({{"same_board":"{}","checked_at":)", name);
    out += core::json::write_compact(std::string(checked_at));
    out += R"(,"elapsed":[)";
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (i > 0) out += ',';
      out.append(text_, spans_[i].secs_at, spans_[i].secs_end - spans_[i].secs_at);
    }
    out += "]}";
    return out;
  }

  // Where one row's text stands in the kept text, and its elapsed seconds' value.
  struct Span {
    std::size_t at = 0, secs_at = 0, secs_end = 0, end = 0;
    bool titled_later = false;  // handed to the titling thread when titled
  };

  // The kept row each new row is the same as: the rows come in the same
  // order poll after poll, so the one after the last found is tried first.
  class Finder {
   public:
    Finder(const std::vector<reports::WorkRow>& kept, const std::vector<Span>& spans) : kept_(kept), spans_(spans) {}
    const Span* same_as(const reports::WorkRow& row) {
      if (next_ < kept_.size() && same(row, kept_[next_])) return found(next_);
      if (by_task_.empty())
        for (std::size_t i = 0; i < kept_.size(); ++i) by_task_.emplace(kept_[i].task, i);
      const auto [from, to] = by_task_.equal_range(row.task);
      for (auto it = from; it != to; ++it)
        if (same(row, kept_[it->second])) return found(it->second);
      return nullptr;
    }
    // A row with no task to title keeps whatever title it came with.
    bool same(const reports::WorkRow& row, const reports::WorkRow& kept) const {
      return same_.same(row, kept) && (!core::trim_text(row.task).empty() ||
                                       (row.title == kept.title && row.kind == kept.kind && row.points == kept.points));
    }
    const Span* found(std::size_t i) {
      next_ = i + 1;
      return spans_[i].secs_end > spans_[i].secs_at ? &spans_[i] : nullptr;
    }

   private:
    const std::vector<reports::WorkRow>& kept_;
    const std::vector<Span>& spans_;
    std::size_t next_ = 0;
    std::unordered_multimap<std::string_view, std::size_t> by_task_;
    // Titles are the titling's, the elapsed seconds the clock's.
    const core::json::RecordCompare<reports::WorkRow, 4> same_{{"elapsed_secs", "title", "kind", "points"}};
  };

  void forget() {
    rows_.clear();
    spans_.clear();
    text_.clear();
  }

  Span place(std::string& out, const Span& kept, const std::optional<std::uint64_t>& secs) {
    Span s;
    s.titled_later = kept.titled_later;
    s.at = out.size();
    out.append(text_, kept.at, kept.secs_at - kept.at);
    s.secs_at = out.size();
    if (secs) fmt::format_to(std::back_inserter(out), "{}", *secs);
    else out += "null";
    s.secs_end = out.size();
    out.append(text_, kept.secs_end, kept.end - kept.secs_end);
    s.end = out.size();
    return s;
  }

  static Span written(std::string& out, std::string_view text, bool titled_later) {
    // The seconds are written as a number or null, and their key appears only
    // there: a quote inside a text is escaped. A row without them is written
    // afresh each time.
    constexpr std::string_view kSecs = ",\"elapsed_secs\":";
    Span s;
    s.titled_later = titled_later;
    s.at = out.size();
    out += text;
    s.end = out.size();
    const std::size_t key = text.find(kSecs);
    if (key == std::string_view::npos) return s;
    const std::size_t value = key + kSecs.size();
    s.secs_at = s.at + value;
    s.secs_end = s.at + std::min(text.find_first_of(",}", value), text.size());
    return s;
  }

  std::mutex lock_;
  std::optional<fs::path> data_folder_;
  std::uint64_t titles_ = 0;
  std::vector<reports::WorkRow> rows_;  // the last answer's rows, in its order
  std::vector<Span> spans_;             // theirs in text_
  std::string text_;                    // the last answer
  std::string unclocked_head_;          // its teams and projects, without the time of the check
  std::uint64_t board_ = 0;             // the number in the name of the board it gave
};

}  // namespace

Result<core::JsonText> titled_board_text(reports::LiveWork work, const std::filesystem::path& data_folder,
                                         const BoardAsk& ask) {
  static KeptBoardText kept;
  return kept.text(std::move(work), data_folder, ask);
}

Result<core::JsonText> live_work_text(const std::filesystem::path& hq, bool turn_running,
                                      const std::filesystem::path& data_folder, std::optional<std::string> known) {
  return titled_board_text(live_work(hq, turn_running), data_folder, {.named = true, .known = std::move(known)});
}

Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args) {
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  if (auto data = core::app_config_dir()) return live_work_text(hq, core::BUSY().load(), *data, args.known);
  return board_text(live_work(hq, core::BUSY().load()));
}

}  // namespace tamlix::runs
