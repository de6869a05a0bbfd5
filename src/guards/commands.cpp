/*
 * Puts the guards area's commands on the app's command table: answering the permission gate's
 * waiting question, showing and changing the permission switches, and reading the company policy.
 * The permissions handlers follow one path: check the calling window, load the folders from the
 * settings, make the change if there is one, then answer with a newly built view. A step that
 * fails ends the handler with its error before the later steps run.
 */
#include "guards/commands.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "guards/permissions.hpp"
#include "guards/policy.hpp"

namespace tamlix::guards {
namespace {

using core::Call;
using core::NoArgs;
using core::Runs;

// ---- The permission gate ----

struct GateDecideArgs {
  std::uint64_t id = 0;
  std::string decision;
};
TAMLIX_ARGS(GateDecideArgs, (id, req), (decision, req));

// Turns the window's word into a GateAnswer and passes it with the question's id to decide_gate.
// The window check comes before anything else, so a refused window's call fails without touching
// the question.
Result<std::optional<std::string>> permission_gate_decide(const GateDecideArgs& a, const Call& call,
                                                          const FolderGrant& grant) {
  TAMLIX_TRY(window_must_be_main(call.webview_label));
  // The words are matched exactly: "always" passes, while "Always" or an empty word ends in the
  // error below and the question is left undecided.
  GateAnswer answer = GateAnswer::deny;
  if (a.decision == "allow") answer = GateAnswer::allow;
  else if (a.decision == "always") answer = GateAnswer::always;
  else if (a.decision == "deny") answer = GateAnswer::deny;
  else return fail("allow, always or deny");
  auto home = TAMLIX_TRY(core::owner_home_dir());
  // The folder itself is not used here; the call is made for its error, which stops the decision
  // before the settings are read.
  TAMLIX_TRY(core::app_config_dir());
  auto folders = TAMLIX_TRY(core::app_settings());
  return decide_gate(a.id, answer, folders.hq_root, home, grant);
}

// ---- Settings → Permissions ----

struct SetArgs {
  std::string kind;
  std::string key;
  bool read = true;
  bool send = true;
};
TAMLIX_ARGS(SetArgs, (kind, req), (key, req), (read, req), (send, req));

struct GuardArgs {
  bool on = true;
};
TAMLIX_ARGS(GuardArgs, (on, req));

struct RevokeArgs {
  std::string kind;
  std::string key;
  std::optional<std::string> what;
};
TAMLIX_ARGS(RevokeArgs, (kind, req), (key, req), (what, opt));

// The window check first, then the folders from the settings.
Result<core::HqFolders> permissions_folders(const Call& call) {
  TAMLIX_TRY(window_must_be_main(call.webview_label));
  return core::app_settings();
}

PermissionsView view_of(const core::HqFolders& f, const HqFolderOps& ops) {
  return permissions_summary(f.data_dir, f.home, f.hq_root, ops);
}

}  // namespace

void register_guards_commands(core::CommandTable& table, GuardsCommandNeeds needs) {
  // The handlers outlive this call, so they hold the needs through a shared pointer; const keeps
  // one handler from changing what the others use.
  auto shared = std::make_shared<const GuardsCommandNeeds>(std::move(needs));

  table.add<NoArgs>(
      "permission_gate_pending", [](const NoArgs&) -> std::optional<GateQuestion> { return first_gate_question(); },
      Runs::main);
  // On the pool: Always rewrites HQ's settings.
  table.add<GateDecideArgs>(
      "permission_gate_decide",
      [shared](const GateDecideArgs& a, const Call& call) { return permission_gate_decide(a, call, shared->grant_folder); },
      Runs::pool);

  table.add<NoArgs>(
      "permissions_list",
      [shared](const NoArgs&, const Call& call) -> Result<PermissionsView> {
        return view_of(TAMLIX_TRY(permissions_folders(call)), shared->hq_folders);
      },
      Runs::pool);
  table.add<SetArgs>(
      "permissions_set",
      [shared](const SetArgs& a, const Call& call) -> Result<PermissionsView> {
        auto f = TAMLIX_TRY(permissions_folders(call));
        // Saved before the log line and the view: a failed write returns its error here, and the
        // window gets no view that shows an unsaved switch.
        TAMLIX_TRY(set_permission(f.data_dir, a.kind, a.key, a.read, a.send));
        core::debug_linef("permissions: {} {} read={} send={}", a.kind, a.key, a.read, a.send);
        return view_of(f, shared->hq_folders);
      },
      Runs::pool);
  table.add<GuardArgs>(
      "permissions_guard",
      [shared](const GuardArgs& a, const Call& call) -> Result<PermissionsView> {
        auto f = TAMLIX_TRY(permissions_folders(call));
        TAMLIX_TRY(set_guard(f.data_dir, a.on));
        core::debug_linef("permissions: guard {}", a.on ? "on" : "off");
        return view_of(f, shared->hq_folders);
      },
      Runs::pool);
  table.add<RevokeArgs>(
      "permissions_revoke",
      [shared](const RevokeArgs& a, const Call& call) -> Result<PermissionsView> {
        auto f = TAMLIX_TRY(permissions_folders(call));
        TAMLIX_TRY(revoke_permission(f.data_dir, f.home, f.hq_root, a.kind, a.key, a.what, shared->hq_folders));
        core::debug_linef("permissions: revoked {} {}", a.kind, a.key);
        return view_of(f, shared->hq_folders);
      },
      Runs::pool);

  // The company policy, read afresh: it may wait on a disk.
  table.add<NoArgs>(
      "policy_state",
      [](const NoArgs&) {
        // This handler has no error to give back: without a config folder it goes on with an empty
        // path and still answers.
        const std::filesystem::path data = core::app_config_dir().value_or(std::filesystem::path());
        return policy_state(data, core::home_dir(), policy_file_candidates());
      },
      Runs::pool);
}

}  // namespace tamlix::guards
