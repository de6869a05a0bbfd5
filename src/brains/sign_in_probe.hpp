#pragma once
// What a brain's own program says about its sign-in: the output of its
// status sub-command, and the readers that turn each brain's answer into one
// probe. The brain's engine row names its sub-command and its reader.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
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

// The variables of the Gemini CLI's own sign-in: its key, or Vertex AI's
// project, and where it sends them.
inline constexpr std::string_view GEMINI_SIGN_IN_NAMES[] = {
    "GEMINI_API_KEY",        "GOOGLE_API_KEY",          "GOOGLE_CLOUD_PROJECT",          "GOOGLE_CLOUD_LOCATION",
    "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_GEMINI_BASE_URL", "GOOGLE_APPLICATION_CREDENTIALS"};

// Where the Gemini CLI looks for its sign-in, for a run in `folder` by the
// owner whose home is `home`; `agents_write` tells a folder agents can write
// (HQ, a project), whose .env files are not taken.
struct GeminiSignInPlaces {
  std::filesystem::path home;
  std::filesystem::path folder;
  std::function<bool(const std::filesystem::path&)> agents_write;
};

// The .env files the Gemini CLI loads, in its order (as the 0.72 CLI does):
// the nearest plain .env from the folder up, then the home's, for its key
// variables alone; then the nearest .gemini/.env or .env from the folder up
// (at each folder .gemini/.env first), then the home's .gemini/.env and
// .env, for every variable. A variable already set keeps its value.
struct GeminiEnvFile {
  std::filesystem::path path;
  bool keys_only = false;
};
std::vector<GeminiEnvFile> gemini_env_files(const GeminiSignInPlaces& places);

// The Gemini CLI's sign-in variables as it would have them: the environment
// (`env`) first, then those files; none of the others of a file.
std::vector<std::pair<std::string, std::string>> gemini_sign_in_env(
    const GeminiSignInPlaces& places, const std::function<std::optional<std::string>(const std::string&)>& env);

// Google's Gemini CLI keeps its sign-in in files and the environment: a
// Google account (oauth_creds.json in the home's .gemini), a Gemini API key
// (GEMINI_API_KEY, where gemini_sign_in_env finds it) or Vertex AI.
SignInProbe gemini_cli_sign_in(const GeminiSignInPlaces& places,
                               const std::function<std::optional<std::string>(const std::string&)>& env);

// What a tool printed, cleaned: control characters dropped, trimmed, at
// most 40 characters; empty is none.
std::optional<std::string> short_text(std::string_view text);

}  // namespace tamlix::brains
