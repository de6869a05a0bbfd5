/*
 * Builds the program's command table by passing one table through the register function of each
 * part. Where a part needs something from another, this code hands it over as a function, so the
 * two are joined here. The helpers above collect_commands prepare the larger bundles of such
 * functions. Two of them also install process-wide hooks as they run, so building the table has
 * effects beyond the table itself.
 */
#include "shell/commands.hpp"
#include "shell/window_run.hpp"
#include "shell/design_steps.hpp"

#include "account/commands.hpp"
#include "purchases/account_commands.hpp"
#include "purchases/commands.hpp"
#include "submission/commands.hpp"
#include "app_runtime/app_views.hpp"
#include "app_runtime/bridge.hpp"
#include "app_runtime/local_app_list.hpp"
#include "app_runtime/app_windows.hpp"
#include "apps/installed.hpp"
#include "browser/browser_state.hpp"
#include "browser/tab_views.hpp"
#include "app_runtime/commands.hpp"
#include "apps/app_list.hpp"
#include "apps/commands.hpp"
#include "store/commands.hpp"
#include "brain_setup/commands.hpp"
#include "brains/commands.hpp"
#include "browser/commands.hpp"
#include "page_watch/commands.hpp"
#include "browser_ext/commands.hpp"
#include "calendar/commands.hpp"
#include "cards/chat_cards.hpp"
#include "cards/commands.hpp"
#include "cards/project_pages.hpp"
#include "cards/text_links.hpp"
#include "context/commands.hpp"
#include "curiosity/commands.hpp"
#include "turn/turn_events.hpp"
#include "runs/drain_runs.hpp"
#include "context/ledger_commands.hpp"
#include "context/ledger_ingest.hpp"
#include "context/memory_policy.hpp"
#include "context/memory_sh.hpp"
#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/commands.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/window_port.hpp"
#include "demo/commands.hpp"
#include "dispatch/commands.hpp"
#include "phone/access.hpp"
#include "guards/brain_deny.hpp"
#include "guards/commands.hpp"
#include "guards/permission_sources.hpp"
#include "hq/commands.hpp"
#include "timers/commands.hpp"
#include "mail/commands.hpp"
#include "keeper/commands.hpp"
#include "hq/leave_hq.hpp"
#include "lists/activity.hpp"
#include "lists/commands.hpp"
#include "lists/queue.hpp"
#include "lists/queue_kick.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "org/commands.hpp"
#include "org/shared_agents.hpp"
#include "platform/opener.hpp"
#include "popup_voice/commands.hpp"
#include "popup_voice/pops.hpp"
#include "turn/commands.hpp"
#include "collab/commands.hpp"
#include "projects/commands.hpp"
#include "projects/recent_projects.hpp"
#include "projects/project_profile.hpp"
#include "projects/registry_rows.hpp"
#include "runs/finished_runs.hpp"
#include "runs/work_titles.hpp"
#include "reflexes/commands.hpp"
#include "upkeep/commands.hpp"
#include "reports/commands.hpp"
#include "reports/dispatch_runs.hpp"
#include "runs/commands.hpp"
#include "window/chime.hpp"
#include "window/commands.hpp"

namespace tamlix::shell {
namespace {

// The permission gate and the permissions view, with what they take from HQ's
// folder grants and the window.
void register_gate_and_permissions(core::CommandTable& table) {
  // Filled completely before it is moved into the registration; a field set after that call would
  // not arrive.
  guards::GuardsCommandNeeds needs;
  // This goes through the wrapper further down, which adds the data folder that HQ's own grant
  // function also wants.
  needs.grant_folder = grant_gate_folder;
  needs.hq_folders.allowed = hq::outside_folders_allowed;
  needs.hq_folders.forget = guards::forget_owner_folder_grant;
  needs.hq_folders.normalize = hq::normalize_folder_path;
  needs.hq_folders.resolve_entry = hq::grant_folder_path;
  needs.hq_folders.forget_app_grant = app_runtime::forget_grant;
  guards::register_guards_commands(table, std::move(needs));

  guards::GateNeighbours gate;
  // The result is dropped on purpose: a chime that cannot play must not hold up the question.
  gate.play_chime = [] { (void)window::play_chime_sound(); };
  // The card shows where he is; the popup comes up unless he sees her page.
  gate.bring_up_for_question = popup_voice::bring_up_for_question;
  // Looked up at each call, not once at set-up. The reason for a failure is lost here; the gate
  // only learns that there is no folder.
  gate.data_folder = []() -> std::optional<std::filesystem::path> {
    auto dir = core::app_config_dir();
    return dir ? std::optional(*dir) : std::nullopt;
  };
  // The question reaches the iPhone too; nothing goes without a key and a phone.
  gate.phone_gate_push = phone_apns::apns_gate_push;
  guards::set_gate_neighbours(std::move(gate));
  // The Permissions view lists the apps the apps' own reader finds.
  guards::set_installed_apps_reader([](const std::filesystem::path& data) {
    // Only the id and the name cross over, moved out of the temporary list, so the guards need not
    // know the apps' own summary type.
    std::vector<guards::AppSummary> out;
    for (auto& app : apps::installed_app_summaries(data)) out.push_back({std::move(app.id), std::move(app.name)});
    return out;
  });
}

// An app's own window and its view are closed on the main thread before its
// files change.
apps::AppScreens app_screens() {
  // One closing function serves two routes: it is returned for the app commands and also installed
  // for local apps. A change to it affects both.
  apps::AppScreens screens;
  auto close = [](const std::string& id, const std::string& reason) {
    // A new build first lets the page in the app's own window save.
    if (reason == "updating") app_runtime::let_app_window_save(id);
    // The task on the main thread holds its own copy of the channel, so an answer that comes after
    // the five-second wait has ended still has somewhere to go.
    auto closed = core::make_answer_channel<bool>();
    (void)core::post_to_main_thread([id, reason, closed] {
      // The window label is the app's id with a prefix: id "notes" gives "vapp-notes". It has to
      // match the label the window was opened with, or the window is not found.
      const std::string label = "vapp-" + id;
      if (core::window_is_open(label)) {
        core::debug_linef("apps: closing {} ({})", label, reason);
        (void)core::close_window(label);
      }
      // Sent whether or not a window was open; otherwise an app without a window would cost the
      // full five seconds.
      closed->send(true);
    });
    (void)closed->wait_for(std::chrono::seconds(5));
    // The app's pages opened in the drawer go with it.
    const std::string base = apps::app_base(id);
    // Tabs are matched by the start of their address, so pages below the app's base are closed and
    // other tabs stay. A tab that fails to close does not stop the loop.
    for (const browser::Tab& tab : browser::browser_snapshot().tabs)
      if (tab.url.starts_with(base)) (void)browser::close_drawer_tab(tab.id);
    // Comes last, after the window and the drawer tabs have been dealt with. It runs even when the
    // main thread did not answer in time.
    app_runtime::end_view(id, reason);
  };
  // Local apps removed from Apps → Local close the same way.
  app_runtime::set_close_app_screens(close);
  // The hook above took a copy, so the same function can still be handed out here.
  screens.close_app = close;
  return screens;
}

// The history import hands folders to the archivist's memory script.
demo::DemoCommandSteps demo_steps() {
  // The demo part gets the memory functions as plain fields, which lets it import history without
  // naming the context part itself.
  demo::DemoCommandSteps steps;
  steps.seed.memory_is_on = context::memory_is_on;
  steps.seed.locate_script = context::memory_sh_path;
  steps.seed.run_script = [](const std::filesystem::path& script, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) -> Result<core::ScriptOutput> {
    // An error from the run returns early through TAMLIX_TRY. Otherwise the script's own success
    // flag travels with its output, so the caller has to look at that flag as well.
    auto run = TAMLIX_TRY(context::memory_sh_run(context::memory_sh_env(script, args), limit));
    return core::ScriptOutput{std::move(run.stdout), run.success, std::move(run.stderr), std::nullopt};
  };
  steps.seed.clip = context::ledger_hits_clip;
  steps.quit = leave_window_run;
  return steps;
}

}  // namespace

Result<std::vector<std::string>> grant_gate_folder(const std::filesystem::path& hq, const std::filesystem::path& home,
                                                   const std::filesystem::path& folder) {
  // Without a data folder the call fails here, before any grant is made.
  auto data = TAMLIX_TRY(core::app_config_dir());
  return hq::allow_outside_folders(hq, home, {folder}, data);
}

core::CommandTable collect_commands() {
  core::CommandTable table;
  core::register_core_commands(table);
  // The phone's link hooks are handed in at registration, so dispatch can reach the phone through
  // them.
  dispatch::register_dispatch_commands(table, phone::phone_link_hooks());
  phone_apns::register_phone_apns_commands(table);
  brains::register_brains_commands(table);
  brain_setup::register_brain_setup_commands(table);
  hq::register_hq_commands(table);
  timers::register_timers_commands(table);
  mail::register_mail_commands(table);
  calendar::register_calendar_commands(table);
  // Curiosity gets the turn part's function for announcing an appended transcript.
  curiosity::register_curiosity_commands(table, turn::emit_transcript_appended);
  lists::register_lists_commands(table);
  popup_voice::register_popup_voice_commands(table);
  window::register_window_commands(table);
  collab::register_collab_commands(table);
  design_docs::register_design_docs_commands(table, {art_pass_steps(), registry_paths_step()});
  // The lambda gives the projects part the site lookup that the cards part owns.
  projects::register_projects_commands(
      table, [](std::string_view folder, std::string_view home) { return cards::site_root(folder, home); });
  cards::register_cards_commands(
      table, {platform::open_with_default_app, [](const std::string& url) -> Result<void> {
                // The drawer's return value is dropped because the cards part only expects success
                // or an error; TAMLIX_TRY passes the error on.
                TAMLIX_TRY(core::open_in_drawer(url, true));
                return {};
              }});
  reflexes::register_reflexes_commands(table);
  demo::register_demo_commands(table, demo_steps());
  upkeep::register_upkeep_commands(table, [](const std::filesystem::path& hq) {
    std::vector<std::filesystem::path> folders;
    // The registry is read anew at each call, so a project added later is included. Rows without a
    // path are left out.
    for (const auto& row : projects::read_registry_rows(hq))
      if (row.path) folders.emplace_back(*row.path);
    return folders;
  });
  org::register_org_commands(table);
  context::register_context_commands(table, context::kick_ledger_ingest);
  // Besides adding commands, this sets the gate's neighbours and the reader of installed apps, so
  // leaving it out would also leave the gate without its chime, popup and phone push.
  register_gate_and_permissions(table);
  turn::register_turn_commands(table);
  reports::register_reports_commands(table);
  runs::register_runs_commands(table);
  browser::register_browser_commands(table);
  page_watch::register_page_watch_commands(table);
  keeper::register_keeper_commands(table);
  browser_ext::register_browser_ext_commands(table);
  // The argument is more than a value: making it also installs the closing hook for local apps, so
  // that hook depends on this line being run.
  apps::register_apps_commands(table, app_screens());
  store::register_store_commands(table);
  // Listing and removing shared agents stays with the org part; the store's commands only call
  // these two functions.
  store::register_agents_store_commands(table, {org::list_shared_agents, org::remove_shared_agent});
  app_runtime::register_app_runtime_commands(table);
  purchases::register_purchases_commands(table);
  // The check of an installed app's origin comes from the apps part and is handed in here.
  submission::register_submission_commands(table, apps::check_installed_submit_origin);
  account::register_account_commands(table, purchases::account_purchases_link());
  return table;
}

}  // namespace tamlix::shell
