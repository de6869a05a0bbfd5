/*
 * Reopens the page of a login in flight, and signs a brain out on this computer. Opening takes the
 * address from Google's sign-in state or from the hidden login's slot, and checks it against the
 * provider's prefix before handing it to the system. Signing out first drops a pending login, then
 * removes the token file or runs the brain's own logout. Only after that succeeds is the
 * signed-out state stored and announced.
 */
#include "brain_setup/sign_out.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth_watch.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

namespace {

// The closing slash ends the host name, so a longer host that merely begins the same way doesn't
// match.
constexpr std::string_view GOOGLE_ACCOUNTS = "https://accounts.google.com/";

// These are the names the owner sees on the page, so Codex gives ChatGPT.
std::string_view page_name(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return "Viviro";
    case core::Brain::codex: return "ChatGPT";
    default: return "Google";
  }
}

}  // namespace

fs::path gemini_token_file(const fs::path& home) { return home / ".gemini/antigravity-cli/antigravity-oauth-token"; }

Result<void> auth_sign_in_open_page_command(const AuthProviderArgs& args) {
  core::Brain provider = core::Brain::gemini;
  if (args.provider) provider = TAMLIX_TRY(parse_cli_provider(*args.provider));
  std::string address;
  if (provider == core::Brain::gemini) {
    auto google = account::google_auth_state();
    if (!google || !google->url) return fail("Google's page isn't ready yet.");
    if (google->url->size() < GOOGLE_ACCOUNTS.size() || !google->url->starts_with(GOOGLE_ACCOUNTS))
      return fail("not Google's sign-in page");
    address = *google->url;
  } else {
    // The view is a copy, so the address checked below is the very one opened, even if the login
    // moves on meanwhile.
    auto view = cli_sign_in_view(provider);
    if (!view || !view->url) return fail(fmt::format("{}'s page isn't ready yet.", page_name(provider)));
    if (!is_provider_sign_in_url(provider, *view->url)) return fail(fmt::format("not {}'s sign-in page", page_name(provider)));
    address = *view->url;
  }
  return platform::open_with_default_app(address);
}

// Any failure returns before the new state is stored, so a brain isn't marked signed out when its
// logout failed. The pending login has been dropped by then all the same.
Result<AuthSnapshot> auth_sign_out_command(const AuthSignOutArgs& args) {
  const core::Brain provider = TAMLIX_TRY(parse_cli_provider(args.provider));
  auto paths = auth_paths();
  if (!paths) return fail("no config directory");
  (void)drop_pending_sign_in(provider);
  if (provider == core::Brain::gemini) {
    const fs::path token = gemini_token_file(paths->home);
    const auto [st, err] = core::sys::stat_quietly(token, false);
    if (err != 0) {
      // A token file that doesn't exist means there is nothing to remove, and the sign-out goes on
      // as a success.
      if (err != ENOENT) return fail(fmt::format("couldn't read Antigravity's sign-in: {}", core::os_error_text(err)));
    } else if (!S_ISREG(st.st_mode)) {
      return fail("Antigravity's sign-in is not a plain file here, so Tamlix left it alone; sign out in agy itself (/logout).");
    } else if (auto removed = core::sys::remove(token); !removed) {
      return fail(fmt::format("couldn't remove Antigravity's sign-in: {}", core::sys::system_reason(removed.error())));
    }
  } else {
    // The settings can name the programs to use, so logout runs the binary the owner configured.
    const core::Providers providers = core::current_providers(core::load_settings(paths->data, paths->home));
    const auto program = brain_program(provider, paths->home, providers.binaries);
    if (!program)
      return fail(fmt::format("{} isn't installed here, so there is nothing to sign out of.", display_name(provider)));
    const std::vector<std::string> sign_out_args =
        provider == core::Brain::viviro ? std::vector<std::string>{"auth", "logout"} : std::vector<std::string>{"logout"};
    // Used only in the messages; the program found above is what really runs.
    const std::string command = provider == core::Brain::viviro ? "viviro auth logout" : "codex logout";
    const brains::CliOutput run = TAMLIX_TRY(run_brain_cli(*program, sign_out_args, paths->home, BRAIN_CLI_LIMIT, provider));
    // No exit code means the time limit was reached, which says nothing about whether the logout
    // took effect.
    if (!run.code) return fail(fmt::format("`{}` did not finish in time. Try again, or run it in a terminal.", command));
    if (*run.code != 0)
      return fail(fmt::format("`{}` exited {} without signing out. Try again, or run it in a terminal.", command, *run.code));
  }
  core::debug_line(fmt::format("auth: signed out of {} on his Sign out", core::brain_name(provider)));
  // The result is written by hand as a finished probe, so the brain counts as signed out without
  // waiting for a new check.
  brains::SignInProbe probe;
  probe.state = ProbeState::signed_out;
  probe.detail = "signed out from Tamlix";
  probe.checked_at = core::unix_now_secs();
  // Stored before the watch is woken and the change is sent out, so neither runs ahead of the new
  // state.
  store_probe(provider, std::move(probe));
  mark_checking();
  wake_auth_watch();
  emit_auth_changed(paths->data, paths->home, "signed-out", std::nullopt, true);
  return auth_snapshot_now(paths->data, paths->home);
}

}  // namespace tamlix::brain_setup
