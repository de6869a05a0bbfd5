#pragma once
// What a brain's own program says about its sign-in: the output of its
// status sub-command, and the readers that turn each brain's answer into one
// probe. The brain's engine row names its sub-command and its reader.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_signin.hpp"

namespace tamlix::brains {

// What a finished run of a brain's sub-command left.
struct CliOutput {
  std::string out;               // standard output (empty when its reader failed)
  std::optional<int> code;       // none when a signal or the time limit ended it
  std::string err;               // standard error
};

// What one look at a brain's sign-in found.
struct SignInProbe {
  std::optional<std::string> method;
  std::optional<std::string> detail;
  std::optional<std::string> label;
  std::optional<std::string> email;
  std::optional<std::string> org;
  // The variable a model provider of the brain's own settings takes its key
  // from: its sign-in is that variable, never the brain's own sign-in.
  std::optional<std::string> key_variable;
  std::string kind = "other";  // personal, team, enterprise, console or other
  std::int64_t checked_at = 0;
  core::AuthState state = core::AuthState::unknown;
};

// A probe that could not tell, with its sentence.
SignInProbe unknown_sign_in(std::string detail);

// The answers of `viviro auth status`, `codex login status` and `agy models`.
SignInProbe read_viviro_sign_in(const CliOutput& run);
SignInProbe read_codex_sign_in(const CliOutput& run);
SignInProbe read_gemini_sign_in(const CliOutput& run);

// A Codex whose config.toml picks a provider of its own (model_provider)
// runs without `codex login`: signed in when that provider needs no key or
// its env_key variable is set (`env` reads the environment), signed out when
// that variable is not (both name it); none when Codex's own sign-in decides.
std::optional<SignInProbe> codex_provider_sign_in(std::string_view config_toml,
                                                 const std::function<std::optional<std::string>(const std::string&)>& env);

// Google's Gemini CLI keeps its sign-in in files and the environment: a
// Google account (oauth_creds.json in its folder), a Gemini API key
// (GEMINI_API_KEY, in the environment or its folder's .env) or Vertex AI.
SignInProbe gemini_cli_sign_in(const std::filesystem::path& gemini_dir,
                               const std::function<std::optional<std::string>(const std::string&)>& env);

// What a tool printed, cleaned: control characters dropped, trimmed, at
// most 40 characters; empty is none.
std::optional<std::string> short_text(std::string_view text);

}  // namespace tamlix::brains
