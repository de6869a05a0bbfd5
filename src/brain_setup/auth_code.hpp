#pragma once
// Sign-in codes: the one the owner pastes from the provider's page goes to
// the waiting login and nowhere else. The same rules find a code in any
// text, so held messages and the phone refuse to keep or send one, and log
// lines show "[sign-in code]" in its place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brain_setup/auth.hpp"
#include "core/json.hpp"

namespace tamlix::brain_setup {

// The byte spans (start, end) of the Google-style codes in the text.
std::vector<std::pair<std::size_t, std::size_t>> auth_code_candidates(std::string_view text);
// A Google-style code, or an OAuth callback address whose query carries a code.
bool contains_auth_code(std::string_view text);
std::string redact_auth_codes(std::string_view text);

// The code a paste for that provider comes down to (taken out of a
// callback address, Google's "%2F" restored), or a refusal sentence.
Result<std::string> pasted_viviro_code(std::string_view pasted);
Result<std::string> pasted_google_code(std::string_view pasted);

// Whether the text is one word shaped like the code a sign-in that waits for
// one right now would take: such a message is refused like a code.
bool looks_like_waiting_code(std::string_view text);

struct AuthSignInCodeArgs {
  std::string provider;
  std::string code;
};
TAMLIX_ARGS(AuthSignInCodeArgs, (provider, req), (code, req));
Result<AuthSnapshot> auth_sign_in_code_command(const AuthSignInCodeArgs& args);

}  // namespace tamlix::brain_setup
