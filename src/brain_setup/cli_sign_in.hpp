#pragma once
// Signing a command-line brain in from the window. Viviro Code and Codex run
// their own login hidden (it opens the provider's page in the browser; the
// program reads its output for that page's address and for a code prompt);
// Antigravity signs in to Google on a terminal the program owns, or in a
// terminal window when the owner asks for one. The program never sees a
// credential: it looks only at the login's exit, its output and its own
// marker files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brain_setup/auth.hpp"
#include "brain_setup/brain_cli.hpp"
#include "core/json.hpp"
#include "core/records_signin.hpp"

namespace tamlix::brain_setup {

// What the hidden login (or Google's) has shown so far.
struct SignInView {
  std::optional<std::string> url;
  std::optional<std::string> error;
  core::SignInStage stage = core::SignInStage::starting;
};

// Stops whatever hidden login is in the slot and empties it; answers whose
// login it was.
std::optional<core::Brain> cancel_cli_sign_in();
// Copies from the slot when it holds a login of that provider.
std::optional<SignInView> cli_sign_in_view(core::Brain provider);
// The address begins with one of the provider's sign-in page prefixes and
// holds no white space or control character.
bool is_provider_sign_in_url(core::Brain provider, std::string_view address);
// The provider's sign-in address in a login's output: after "visit: " for
// Viviro, at OpenAI's prefix for Codex.
std::optional<std::string> sign_in_url_of(std::string_view text, core::Brain provider);

// The failure sentence of a hidden login that ended without signing in.
std::string cli_login_failure(core::Brain provider, std::string_view stderr_text, std::optional<int> exit_code);

// Writes a pasted Viviro code into the waiting login; refusals are the owner's sentences.
Result<void> write_viviro_code(const std::string& code);

// The sign-in folder ("sign-in" in the data folder).
std::filesystem::path sign_in_folder(const std::filesystem::path& data);
// The terminal script's text for a marker and a command line.
std::string sign_in_script(const std::filesystem::path& marker, const std::filesystem::path& program,
                           const std::vector<std::string>& args);

// Starts the provider's sign-in and answers what the page shows: "browser",
// "paste", "opened-terminal", "not-installed" or "failed".
nlohmann::ordered_json start_brain_sign_in(core::Brain provider, SignInKind kind);

struct AuthSignInArgs {
  std::string provider;
  std::optional<std::string> account;
};
TAMLIX_ARGS(AuthSignInArgs, (provider, req), (account, opt));
Result<core::json::Json> auth_sign_in_command(const AuthSignInArgs& args);

struct AuthProviderArgs {
  std::optional<std::string> provider;
};
TAMLIX_ARGS(AuthProviderArgs, (provider, opt));
Result<AuthSnapshot> auth_sign_in_cancel_command(const AuthProviderArgs& args);

}  // namespace tamlix::brain_setup
