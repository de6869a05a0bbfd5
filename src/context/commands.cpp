/*
 * Puts the memory and ledger commands on the command table, each as a small handler that runs on
 * the pool. A handler looks its folders up when it is called, after turning a trigger's text into
 * a checked value where it takes one, then hands the work to the memory policy or the ledger
 * functions and returns their result. Nothing is kept between calls except the `start_ingest`
 * callback, which lives inside the memory_acknowledge handler.
 */
#include "context/commands.hpp"

#include "context/ledger_commands.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"

namespace tamlix::context {
namespace {

using core::NoArgs;
using core::Runs;

struct SwitchArgs {
  bool on = false;
};
TAMLIX_ARGS(SwitchArgs, (on, req));

struct PassagesArgs {
  std::string id;
};
TAMLIX_ARGS(PassagesArgs, (id, req));

struct ForgetArgs {
  std::string id;
  std::uint64_t record_id = 0;
  bool confirmed = false;
};
TAMLIX_ARGS(ForgetArgs, (id, req), (record_id, req), (confirmed, req));

struct TriggerArgs {
  std::string trigger;
};
TAMLIX_ARGS(TriggerArgs, (trigger, req));

// Built anew for each call, so a command works with the settings and folders as they stand at that
// moment; a failed home folder lookup ends the command with that error.
Result<MemoryCommandContext> context_here() {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  return memory_command_context(dirs.data_dir, dirs.home);
}

// One body for the three switches: the returned handler carries its own copy of `which`, so it
// stays valid after this function returns.
auto switch_command(MemorySwitch which) {
  return [which](const SwitchArgs& a) -> Result<MemoryState> {
    return memory_set_switch(TAMLIX_TRY(context_here()), which, a.on);
  };
}

}  // namespace

void register_context_commands(core::CommandTable& table, StartIngest start_ingest) {
  // Every one of them reads or rewrites settings.json under the settings
  // write lock, which another save may hold: none runs on the main thread.
  table.add<TriggerArgs>(
      "memory_disclosure",
      [](const TriggerArgs& a) -> Result<Disclosure> {
        auto trigger = TAMLIX_TRY(disclosure_trigger(a.trigger));
        return memory_disclosure(TAMLIX_TRY(context_here()), trigger, "/sys");
      },
      Runs::pool);
  table.add<SwitchArgs>("memory_set_thinking", switch_command(MemorySwitch::thinking), Runs::pool);
  table.add<SwitchArgs>("memory_set_lookups", switch_command(MemorySwitch::web_lookups), Runs::pool);
  table.add<SwitchArgs>("memory_set_enabled", switch_command(MemorySwitch::enabled), Runs::pool);
  // The callback is moved into this handler, so `start_ingest` must not be used further down.
  table.add<TriggerArgs>(
      "memory_acknowledge",
      [start_ingest = std::move(start_ingest)](const TriggerArgs& a) -> Result<MemoryState> {
        auto trigger = TAMLIX_TRY(disclosure_trigger(a.trigger));
        return memory_acknowledge(TAMLIX_TRY(context_here()), trigger, start_ingest);
      },
      Runs::pool);
  table.add<NoArgs>(
      "memory_state",
      [](const NoArgs&) -> Result<MemoryState> {
        auto ctx = TAMLIX_TRY(context_here());
        return memory_state_of(ctx.settings.memory, ctx.settings.hq_root);
      },
      Runs::pool);
  // The ledger chip's two commands.
  table.add<PassagesArgs>(
      "ledger_passages",
      [](const PassagesArgs& a) -> Result<std::vector<core::LedgerRef>> {
        return line_passages(TAMLIX_TRY(core::app_config_dir()), a.id);
      },
      core::Runs::pool);
  table.add<ForgetArgs>(
      "ledger_forget",
      [](const ForgetArgs& a) -> Result<LedgerForgetResult> {
        auto folders = TAMLIX_TRY(core::app_settings());
        return forget_ledger_passage(folders.data_dir, folders.hq_root, a.id, a.record_id, a.confirmed);
      },
      core::Runs::pool);
}

}  // namespace tamlix::context
