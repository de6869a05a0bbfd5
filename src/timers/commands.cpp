/*
 * Puts three timer commands into the command table: two answer JSON lists of the running and the
 * ringing timers, the third stops ringing ones. Each handler first asks for the config directory
 * and hands a failure on, so the caller sees an error and not an empty list.
 */
#include "timers/commands.hpp"

#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "timers/timer_ops.hpp"
#include "timers/timer_views.hpp"

namespace tamlix::timers {

using core::json::Json;

namespace {

struct StopArgs {
  std::optional<std::uint64_t> id;
  std::optional<std::string> by;
};
TAMLIX_ARGS(StopArgs, (id, opt), (by, opt));

Result<Json> timers_running() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return running_timers_json(load_timers(data));
}

Result<Json> timers_ringing() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return timer_ui_json(ringing_timers(data, core::unix_now_secs()));
}

Result<std::size_t> timers_stop(const StopArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // Without an id this stops whatever rings; `by` only reaches the log line. The answer is how
  // many were stopped, 0 when nothing rang.
  const auto stopped = TAMLIX_TRY(stop_timer(data, a.id, a.by.value_or("popup"), core::unix_now_secs()));
  return stopped.size();
}

}  // namespace

void register_timers_commands(core::CommandTable& table) {
  table.add<core::NoArgs>("timers_running", [](const core::NoArgs&) { return timers_running(); }, core::Runs::main);
  table.add<core::NoArgs>("timers_ringing", [](const core::NoArgs&) { return timers_ringing(); }, core::Runs::main);
  // Stopping takes the file's lock, which another writer may hold a moment.
  table.add<StopArgs>("timers_stop", timers_stop, core::Runs::pool);
}

}  // namespace tamlix::timers
