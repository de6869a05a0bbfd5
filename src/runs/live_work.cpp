#include "runs/live_work.hpp"

#include "core/busy.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"

namespace tamlix::runs {

reports::LiveWork live_work(const std::filesystem::path& hq, bool turn_running, const reports::BoardSources& sources) {
  reports::LiveWork work = reports::compute_work(hq, sources);
  if (turn_running) {
    reports::TeamWork& team = work.teams.try_emplace("HQ").first->second;
    if (!team.working) {
      team.working = true;
      team.basis = reports::Basis::turn;
      team.state = reports::CardState::working;
    }
  }
  return work;
}

Result<core::JsonText> read_live_work(const ReadLiveWorkArgs& args, const reports::BoardSources& sources) {
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  reports::LiveWork work = live_work(hq, core::BUSY().load(), sources);
  if (sources.title_rows) sources.title_rows(work.rows);
  Result<std::string> text = core::json::write_compact(work);
  return core::JsonText{TAMLIX_TRY(std::move(text))};
}

void register_live_work_command(core::CommandTable& table, reports::BoardSources sources) {
  table.add<ReadLiveWorkArgs>(
      "read_live_work", [sources = std::move(sources)](const ReadLiveWorkArgs& a) { return read_live_work(a, sources); },
      core::Runs::pool);
}

}  // namespace tamlix::runs
