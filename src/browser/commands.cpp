/*
 * Binds the drawer's page commands to the functions that do the work. Small argument records
 * describe what a page sends, and the registration gives each command its name, its record and the
 * place it runs. Lambdas unpack those records, add the calling view's label where the callee asks
 * for it, or wrap JSON text for the reply. No drawer state is kept here: it is reached through the
 * called functions, which do their own locking.
 */
#include "browser/commands.hpp"

#include "browser/browser_find.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_notify.hpp"
#include "browser/browser_pins.hpp"
#include "browser/browser_pip.hpp"
#include "browser/downloads.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/drawer_export.hpp"
#include "browser/fenced_pages.hpp"
#include "browser/open_local.hpp"
#include "browser/page_reading.hpp"
#include "browser/tab_groups.hpp"
#include "browser_tools/browser_confirm.hpp"
#include "core/command_table.hpp"

namespace tamlix::browser {

namespace {

using core::Call;
using core::JsonText;
using core::NoArgs;
using core::Runs;

struct ExportArgs {
  std::string format;
};
TAMLIX_ARGS(ExportArgs, (format, req));

// Both fields are required, so a call that leaves out `allow` is not taken for a refusal.
struct ConfirmDecideArgs {
  std::uint64_t id = 0;
  bool allow = false;
};
TAMLIX_ARGS(ConfirmDecideArgs, (id, req), (allow, req));

// The caller's label is compared before the decision is touched, so an answer from a drawer tab
// such as "browser-3" fails and the question stays as it was. The match is exact: a further window
// that should answer needs its label added here.
Result<void> browser_confirm_decide(const ConfirmDecideArgs& a, const Call& call) {
  if (call.webview_label != "main" && call.webview_label != "popup") return fail("not from this window");
  return browser_tools::decide_browser_confirm(a.id, a.allow);
}

struct ProtectedArgs {
  std::string site;
  bool protected_site = false;  // "protected" is a word C++ keeps for itself
};
// The quoted text is the argument's outside name: the page sends `protected`, and C++ holds it in
// `protected_site`.
TAMLIX_ARGS(ProtectedArgs, (site, req), (protected_site, "protected", req));

// An omitted `query` or `pane` reaches browser_find as an empty optional, so it can tell no query
// from an empty one. `step` is signed and has to be sent even when it is 0.
struct FindArgs {
  std::optional<std::string> query;
  std::int64_t step = 0;
  std::optional<std::uint8_t> pane;
};
TAMLIX_ARGS(FindArgs, (query, opt), (step, req), (pane, opt));

// The settings travel as one nested record under `settings`, not as loose arguments.
struct PipSetArgs {
  browser_pip::PipSettings settings;
};
TAMLIX_ARGS(PipSetArgs, (settings, req));

struct OriginArgs {
  std::string origin;
  std::string state;
};
TAMLIX_ARGS(OriginArgs, (origin, req), (state, req));

// Shared by two commands whose ids come from different lists. For a download it is the id of the
// DownloadAsk, not the key the view gave the download.
struct DecideArgs {
  std::uint64_t id = 0;
  bool allow = false;
};
TAMLIX_ARGS(DecideArgs, (id, req), (allow, req));

struct NoticeArgs {
  std::uint64_t id = 0;
};
TAMLIX_ARGS(NoticeArgs, (id, req));

// `title` stays optional all the way to browser_pin, while a missing `her` becomes false at the
// registration.
struct PinArgs {
  std::string action;
  std::string url;
  std::optional<std::string> title;
  std::optional<bool> her;
};
TAMLIX_ARGS(PinArgs, (action, req), (url, req), (title, opt), (her, opt));

struct SourceArgs {
  std::string source;
};
TAMLIX_ARGS(SourceArgs, (source, req));

// The text is already JSON, so it is moved into JsonText to keep it apart from an ordinary string.
// A failure passes through with its error text unchanged.
Result<JsonText> as_text(Result<std::string> json) {
  if (!json) return fail(json.error());
  return JsonText{std::move(*json)};
}

}  // namespace

// A function whose signature already fits is registered as it is; a lambda stands where arguments
// must be unpacked or a result wrapped. The names are what pages call, so renaming one here breaks
// its callers.
void register_browser_commands(core::CommandTable& table) {
  // The drawer's state and its tabs.
  table.add<NoArgs>("browser_confirm_pending", [] { return browser_tools::browser_confirm_pending(); }, Runs::main);
  table.add<ConfirmDecideArgs>("browser_confirm_decide", browser_confirm_decide, Runs::main);
  table.add<NoArgs>("drawer_export_info", [] { return drawer_export_info(); }, Runs::pool);
  table.add<ExportArgs>("drawer_export", [](const ExportArgs& a) { return drawer_export(a.format); }, Runs::pool);
  table.add<NoArgs>("google_drive_ready", [] { return google_drive_ready(); }, Runs::pool);
  // Reads a copy and changes nothing. With a poisoned lock the page gets an empty drawer here,
  // while a changing command such as browser_split answers "busy".
  table.add<NoArgs>("browser_state", [] { return as_text(browser_state_value(browser_snapshot())); }, Runs::main);
  // This has to stay off the main thread: for an app address browser_show posts work to that
  // thread and waits up to three seconds for it, and a wait on the same thread would keep that
  // work from running.
  table.add<ShowArgs>("browser_show", [](const ShowArgs& a) { return as_text(browser_show(a)); }, Runs::pool);
  table.add<BoundsArgs>("browser_bounds", browser_bounds, Runs::pool);
  table.add<HideArgs>("browser_hide", browser_hide, Runs::pool);
  // Each call removes one entry, the oldest, so a page that wants them all calls until it gets
  // none.
  table.add<NoArgs>("browser_take_pending", browser_take_pending, Runs::main);
  table.add<TabArgs>("browser_tab", [](const TabArgs& a) { return as_text(browser_tab(a)); }, Runs::pool);
  table.add<GoArgs>("browser_go", browser_go, Runs::pool);
  table.add<PaneArgs>("browser_focus_pane", [](const PaneArgs& a) { return as_text(browser_focus_pane(a)); },
                      Runs::pool);
  table.add<SplitArgs>("browser_split", [](const SplitArgs& a) { return as_text(browser_split(a)); }, Runs::pool);
  table.add<LayoutArgs>("browser_layout", browser_layout, Runs::pool);
  table.add<GroupArgs>("browser_group", [](const GroupArgs& a) { return as_text(browser_group(a)); }, Runs::pool);
  // Protected sites and the lock's card.
  table.add<NoArgs>("browser_protected_list", [] { return JsonText{protected_sites_reply()}; }, Runs::main);
  table.add<ProtectedArgs>(
      "browser_protected_set",
      [](const ProtectedArgs& a) { return as_text(browser_protected_set(a.site, a.protected_site)); }, Runs::pool);
  table.add<NoArgs>("browser_security", browser_security, Runs::pool);
  // Find, reading and fenced pages.
  table.add<FindArgs>("browser_find", [](const FindArgs& a) { return browser_find(a.query, a.step, a.pane); },
                      Runs::pool);
  table.add<NoArgs>("browser_read", browser_read, Runs::pool);
  table.add<SourceArgs>("browser_fence_page", [](const SourceArgs& a) { return browser_fence_page(a.source); },
                        Runs::pool);
  // Picture in Picture.
  table.add<NoArgs>("browser_pip_settings", browser_pip_settings, Runs::pool);
  table.add<PipSetArgs>("browser_pip_set", [](const PipSetArgs& a) { return browser_pip_set(a.settings); }, Runs::pool);
  table.add<NoArgs>("browser_pip_toggle", browser_pip_toggle, Runs::pool);
  // Site notifications.
  table.add<OriginArgs>(
      "site_notify_set",
      [](const OriginArgs& a, const Call& call) { return site_notify_set(call.webview_label, a.origin, a.state); },
      Runs::pool);
  table.add<NoArgs>("site_notify_sites", site_choices, Runs::main);
  table.add<NoArgs>("site_notices", site_notices, Runs::main);
  table.add<NoArgs>("site_notify_pending", site_notify_pending, Runs::main);
  // The caller's label goes along with the answer, so site_notify_decide knows which view it came
  // from.
  table.add<DecideArgs>(
      "site_notify_decide",
      [](const DecideArgs& a, const Call& call) { return site_notify_decide(call.webview_label, a.id, a.allow); },
      Runs::pool);
  table.add<NoticeArgs>(
      "site_notice_dismiss",
      [](const NoticeArgs& a, const Call& call) { return site_notice_dismiss(call.webview_label, a.id); }, Runs::main);
  table.add<NoticeArgs>(
      "site_notice_open",
      [](const NoticeArgs& a, const Call& call) { return site_notice_open(call.webview_label, a.id); }, Runs::pool);
  // Pins.
  table.add<PinArgs>(
      "browser_pin", [](const PinArgs& a) { return browser_pin(a.action, a.url, a.title, a.her.value_or(false)); },
      Runs::pool);
  table.add<NoArgs>("browser_pins", browser_pins, Runs::pool);
  // Downloads and what leaves the drawer.
  table.add<DecideArgs>("browser_download_decide",
                        [](const DecideArgs& a) { return browser_download_decide(a.id, a.allow); }, Runs::main);
  table.add<NoArgs>("browser_download_pending", download_pending, Runs::main);
  table.add<core::PathArgs>("open_local", [](const core::PathArgs& a) { return open_local(a.path); }, Runs::pool);
  table.add<core::UrlArgs>("drawer_open_outside", [](const core::UrlArgs& a) { return drawer_open_outside(a.url); }, Runs::pool);
  table.add<core::PathArgs>("drawer_reveal", [](const core::PathArgs& a) { return drawer_reveal(a.path); }, Runs::pool);
}

}  // namespace tamlix::browser
