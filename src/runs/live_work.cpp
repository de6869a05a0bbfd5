#include "runs/live_work.hpp"

#include "core/busy.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"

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

Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args) {
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  reports::LiveWork work = live_work(hq, core::BUSY().load());
  title_work_rows(work.rows);
  Result<std::string> text = core::json::write_compact(work);
  return core::JsonText{TAMLIX_TRY(std::move(text))};
}

}  // namespace tamlix::runs
