#pragma once
// Two commands around a brain's sign-in: opening the provider's sign-in page
// of the login in flight again in the owner's browser, and signing a brain
// out on this computer after the owner confirmed it.
#include "brain_setup/auth.hpp"
#include "brain_setup/cli_sign_in.hpp"

namespace tamlix::brain_setup {

// Only an address the running login itself printed, on the provider's own
// host, is opened. No provider means Gemini.
Result<void> auth_sign_in_open_page_command(const AuthProviderArgs& args);

struct AuthSignOutArgs {
  std::string provider;
};
TAMLIX_ARGS(AuthSignOutArgs, (provider, req));
// Viviro Code and Codex through their own sign-out; Antigravity by removing
// its token file. The brain then counts as signed out at once.
Result<AuthSnapshot> auth_sign_out_command(const AuthSignOutArgs& args);

// Where Antigravity keeps its Google token, under the home folder.
std::filesystem::path gemini_token_file(const std::filesystem::path& home);

}  // namespace tamlix::brain_setup
