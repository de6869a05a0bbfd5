#include "runs/live_work.hpp"

#include <atomic>

#include "core/busy.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "runs/work_titles.hpp"

namespace tamlix::runs {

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

}  // namespace

Result<core::JsonText> live_work_text(const std::filesystem::path& hq, bool turn_running,
                                      const std::filesystem::path& data_folder) {
  reports::LiveWork work = live_work(hq, turn_running);
  work_titles_for_runs(data_folder, work.rows);
  return board_text(work);
}

Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args) {
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  if (auto data = core::app_config_dir()) return live_work_text(hq, core::BUSY().load(), *data);
  return board_text(live_work(hq, core::BUSY().load()));
}

}  // namespace tamlix::runs
