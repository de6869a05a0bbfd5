/*
 * Carries out an installed app's request to open an address and keeps the folder permissions such
 * a request may need. start_company_link_signin runs the sign-in and turns its outcome into a
 * finished request, a question to the owner, the sign-in sheet, an error or a drawer tab. A yes
 * from the owner is written to the folders file under a lock, and the repeated sign-in reads it
 * back from there, so the write must come first. replay_waiting_links goes through the same
 * outcomes for queued links, but it has no app waiting for an answer and returns nothing.
 */
#include "store/company_links.hpp"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/paths.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "core/window_port.hpp"
#include "store/company_link.hpp"
#include "store/stores_file.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;
namespace lo = link_outcome;

namespace {

// The owner is not signed in to the company: the main window comes forward
// with its sign-in sheet, or without a main window the link opens in the
// drawer; the hand-over waits for his sign-in either way.
Result<void> ask_for_sign_in(const fs::path& data_dir, std::string_view app_id, std::string_view address,
                             const lo::NeedsSignIn& need) {
  // Queued before anything is shown, so the link is already waiting when the owner finishes
  // signing in, and it stays queued even if the event below fails.
  queue_waiting_link(std::string(app_id), std::string(address));
  const std::string app = app_display_name(data_dir, app_id);
  const auto main = core::read_main_window();
  if (!main || !main->exists) return open_link_in_drawer(address);
  (void)core::post_to_main_thread([] {
    // Opening a window that is open brings it forward.
    if (core::window_is_open("main")) (void)core::open_window(core::WindowRequest{"main", "", "", 900, 700});
  });
  return core::emit("dovrin://company-link-signin", company_link_signin_payload(need.org, need.name, need.sign_in, app));
}

}  // namespace

// An address that doesn't parse or has no host is refused, and so is any scheme besides these two,
// whatever its host.
bool is_https_or_local(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url || url->host.empty()) return false;
  return url->scheme == "https" || (url->scheme == "http" && core::is_local_host(url->host));
}

Result<void> open_link_in_drawer(std::string_view address) {
  // Checked here and not by the callers, because they pass on an app's address as it came whenever
  // it turns out to be no company link.
  if (!is_https_or_local(address)) return fail("only https links open");
  (void)TAMLIX_TRY(core::open_in_drawer(std::string(address), false));
  return {};
}

Result<void> start_company_link_signin(const fs::path& data_dir, std::string_view app_id, std::string_view address) {
  LinkOutcome outcome = company_link_sign_in(data_dir, app_id, address);
  if (const auto* consent = std::get_if<lo::NeedsConsent>(&outcome)) {
    TAMLIX_TRY(ask_company_link_consent(data_dir, app_id, consent->folder, consent->org));
    // The whole sign-in runs again instead of resuming, since the link, the copy and the company
    // may have changed while the question was open.
    outcome = company_link_sign_in(data_dir, app_id, address);
    // Still needing consent means the permission just saved doesn't fit the copy found now, for
    // example because its folder changed meanwhile. Stopping here keeps it to one question per
    // request.
    if (std::holds_alternative<lo::NeedsConsent>(outcome)) return fail("Tamlix signs in only a folder you added or allowed");
  }
  if (std::holds_alternative<lo::Handed>(outcome)) return {};
  if (const auto* need = std::get_if<lo::NeedsSignIn>(&outcome)) return ask_for_sign_in(data_dir, app_id, address, *need);
  if (const auto* failed = std::get_if<lo::Failed>(&outcome)) return fail(failed->sentence);
  // NotALink is the one outcome left at this point.
  return open_link_in_drawer(address);
}

// Succeeds only when the owner said yes and the permission was saved. The calling thread is held
// while the gate waits for his answer, for the time in `wait`.
Result<void> ask_company_link_consent(const fs::path& data_dir, std::string_view app_id, std::string_view folder,
                                      std::string_view org, std::chrono::seconds wait) {
  const std::string app = app_display_name(data_dir, app_id);
  const std::string company = company_display_name(data_dir, org);
  guards::GateQuestion question;
  question.tool = "company_sign_in";
  question.action = "sign in with your company account";
  question.target = fmt::format("{} from {}", app, core::tilde_home_path(folder, core::home_dir()));
  question.detail = fmt::format(
      "This copy of {} runs from a folder on this computer that you didn't add yourself (an agent or Dovrin listed "
      "it). Allow, and Tamlix signs it in to {} as you, with your role, now and from now on for this folder.",
      app, company);
  question.fine =
      "Only allow a folder you know: an app there sees the company data your role can see. Don't, and it keeps its "
      "data on this computer.";
  // Any outcome the gate doesn't count as allowing is a refusal. Nothing is written for it, so the
  // app's next request asks again.
  if (!guards::gate_outcome_allows(guards::tamlix_gate_ask(std::move(question), wait))) {
    core::debug_linef("store: {}'s sign-in wasn't handed to {}'s folder copy (he didn't allow it)", org, app_id);
    return fail(fmt::format("you didn't allow this folder's copy to sign in to {}, so its data stays on this computer",
                            company));
  }
  // A failed write ends in an error despite his yes, because the sign-in that follows looks for
  // the permission in the file.
  TAMLIX_TRY(allow_company_link_folder(data_dir, folder, app_id));
  core::debug_linef("store: he allowed {}'s folder copy to be signed in to {}", app_id, org);
  return {};
}

Result<void> allow_company_link_folder(const fs::path& data_dir, std::string_view folder, std::string_view app_id) {
  const fs::path file = company_link_folders_path(data_dir);
  std::error_code ec;
  // On the first permission the folder may not exist yet; one that is already there is no error.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  // Held until the function returns, so that reading, changing and writing are one step. Without
  // it two answers given at once could each start from the old file, and the later write would
  // lose the other's folder.
  const core::FileLock lock = TAMLIX_TRY(core::with_file_lock(file));
  Json folders = Json::object();
  // Tells a missing file from a damaged one. read_company_link_folders treats both as empty, which
  // here would replace the earlier permissions with a single entry.
  if (core::exists_no_follow(file)) {
    std::optional<Json> value;
    if (auto text = core::read_text_or_error(file))
      if (auto parsed = core::json::parse_text(*text); parsed && parsed->is_object()) value = std::move(*parsed);
    if (value) {
      folders = std::move(*value);
    } else {
      // The folders he allowed before stay readable beside the new file.
      const auto aside = core::keep_aside(file);
      // Gives up before the write, so the unreadable file stays where it is.
      if (!aside) return fail(fmt::format("couldn't set aside {}, which doesn't read: {}", core::path_text(file), aside.error()));
      core::debug_linef("store: {} did not read; kept as {}", core::path_text(file), core::path_text(*aside));
    }
  }
  // Each folder holds one app: allowing "tasks" for a folder saved with "notes" leaves just
  // "tasks", and "notes" would have to ask again.
  folders[std::string(folder)] = std::string(app_id);
  // Readers take no lock, so the file has to change in one step: they find either the old
  // permissions or the new ones, not half a file.
  return core::write_file_atomic(file, folders.dump(2));
}

std::string company_display_name(const fs::path& data_dir, std::string_view org) {
  // A saved company without a name is passed over, so the text shown to the owner falls back to
  // the org and is not blank.
  for (const Company& c : read_stores(data_dir).companies)
    if (c.org == org && !c.name.empty()) return c.name;
  return std::string(org);
}

std::string app_display_name(const fs::path& data_dir, std::string_view app_id) {
  const auto app = core::find_installed_app(data_dir, app_id);
  return app ? app->name : std::string(app_id);
}

Json company_link_signin_payload(std::string_view org, std::string_view name, std::string_view sign_in,
                                 std::string_view app) {
  return Json{{"org", org}, {"name", name}, {"sign_in", sign_in}, {"app", app}};
}

void replay_waiting_links(const fs::path& data_dir) {
  // The list is emptied before the first link is tried, so a link queued again inside the loop
  // waits for a later replay and can't keep this one running.
  for (auto& [app, link] : take_waiting_links()) {
    // Handed and Failed need nothing more below: the sign-in has already logged both.
    const LinkOutcome outcome = company_link_sign_in(data_dir, app, link);
    if (std::holds_alternative<lo::NeedsSignIn>(outcome)) {
      // Queuing again restarts its 840 s.
      queue_waiting_link(app, link);
    } else if (std::holds_alternative<lo::NotALink>(outcome)) {
      if (auto opened = open_link_in_drawer(link); !opened)
        core::debug_linef("store: {}'s link page didn't open: {}", app, opened.error());
    } else if (const auto* consent = std::get_if<lo::NeedsConsent>(&outcome)) {
      // A refusal drops the hand-over; after his yes the store's answer is the app's to see.
      if (ask_company_link_consent(data_dir, app, consent->folder, consent->org))
        (void)company_link_sign_in(data_dir, app, link);
    }
  }
}

}  // namespace tamlix::store
