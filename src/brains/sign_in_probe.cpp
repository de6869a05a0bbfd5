/*
 * Turns evidence about a brain's sign-in into one SignInProbe that is signed in, signed out or
 * unknown. The Viviro, Codex and Antigravity readers judge the output of a finished run, and
 * codex_provider_sign_in judges the text of a config.toml. For the Gemini CLI, gemini_env_files
 * picks the files, gemini_sign_in_env merges them under the environment, and gemini_cli_sign_in
 * draws the verdict. No function here starts a program, and the environment is reached through the
 * `env` callback. Each probe is built afresh with no state shared between calls, and checked_at
 * keeps its default for the caller to fill.
 */
#include "brains/sign_in_probe.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "brains/mcp_reach.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

using Json = nlohmann::ordered_json;

namespace {

// The value Viviro Code prints as its authMethod for a Viviro web account.
constexpr std::string_view VIVIRO_WEB_ACCOUNT = "vorazo.vi";

// Tab and line feed count as controls too, so "a\nb" closes up to "ab" with no space between.
bool dropped_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Works by code point, not by byte: "É" is the bytes C3 89, and a byte test would take the 89 for
// a control character. Kept characters are copied as their original bytes; next_utf8_char moves
// `i` on.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (!dropped_control(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(core::trim_text(text)); }

// Either stream may carry the answer. The line feed between them keeps the last line of standard
// output from running into the first line of standard error.
std::string lines_joined(const CliOutput& run) { return core::lossy_utf8(run.out) + "\n" + core::lossy_utf8(run.err); }

// A run without an exit code is not a known failure, so a sign-in line printed before a time limit
// still counts in the Codex reader.
bool known_failure(const CliOutput& run) { return run.code && *run.code != 0; }

// A string member's text, cleaned as short_text is, at most 120 characters.
std::optional<std::string> json_short_text(const Json* value) {
  // A null pointer stands for an absent member, which lets callers pass the result of a failed
  // find.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view t = core::trim_text(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  std::string out = core::first_chars(without_controls(t), 120);
  // Text made only of control characters may become empty only after the cleaning, hence a second
  // check.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

SignInProbe unknown_sign_in(std::string detail) {
  SignInProbe p;
  p.state = core::AuthState::unknown;
  p.detail = std::move(detail);
  return p;
}

// Controls go before the cut, so they don't use up the 40 characters. The second trim is needed
// because dropping controls or cutting can leave a space at either end.
std::optional<std::string> short_text(std::string_view text) {
  const std::string clean = without_controls(core::trim_text(text));
  const std::string cut = core::first_chars(clean, 40);
  std::string out(core::trim_text(cut));
  if (out.empty()) return std::nullopt;
  return out;
}

SignInProbe read_viviro_sign_in(const CliOutput& run) {
  const std::string text = trimmed(core::lossy_utf8(run.out));
  // A parse failure becomes a discarded value, so one check below covers it.
  Json value = core::json::parse_text(text).value_or(Json(Json::value_t::discarded));
  // The exit code matters only when there is no JSON: a run that printed valid JSON is read
  // whatever its code. `run.code` is tested before it is dereferenced for the message.
  if (value.is_discarded()) {
    if (!run.code) return unknown_sign_in("viviro auth status did not finish");
    return unknown_sign_in(
        fmt::format("viviro auth status exited {} without the JSON it prints when it works", *run.code));
  }
  // loggedIn must be a real boolean. An array, a missing field or the string "true" all end as
  // unknown rather than signed out.
  const auto logged = value.is_object() ? value.find("loggedIn") : value.end();
  if (!value.is_object() || logged == value.end() || !logged->is_boolean())
    return unknown_sign_in("viviro auth status printed JSON with no loggedIn field");
  SignInProbe p;
  if (!logged->get<bool>()) {
    p.state = core::AuthState::signed_out;
    p.detail = "viviro says it is not logged in";
    return p;
  }
  p.state = core::AuthState::signed_in;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::optional<std::string> method = text_of("authMethod");
  // The probe keeps the cleaned, shortened text for showing, while the branches below compare the
  // whole trimmed value in `how`.
  if (method) p.method = short_text(*method);
  const std::string how = method ? trimmed(*method) : std::string();
  // Lower-cased so that "Max" and "max" take the same branch; capitalize_first restores the
  // capital, giving "Viviro Max (personal plan)".
  std::string plan = core::ascii_lower(trimmed(text_of("subscriptionType").value_or("")));
  if (how == "api_key") {
    p.label = trimmed(text_of("apiKeySource").value_or("")) == "/login managed key" ? "Vorazo Console (API billing)"
                                                                                     : "Vorazo API key";
    p.kind = "console";
  } else if (how == "oauth_token") {
    p.label = "Viviro long-lived token";
    p.kind = "other";
  } else if (how == VIVIRO_WEB_ACCOUNT) {
    if (plan.empty()) {
      p.label = "Viviro account";
      p.kind = "other";
    } else if (plan == "pro" || plan == "max" || plan == "free") {
      p.label = fmt::format("Viviro {} (personal plan)", core::capitalize_first(plan));
      p.kind = "personal";
    } else if (plan == "team") {
      p.label = "Viviro Team";
      p.kind = "team";
    } else if (plan == "enterprise") {
      p.label = "Viviro (company plan)";
      p.kind = "enterprise";
    } else {
      p.label = fmt::format("Viviro {}", core::capitalize_first(short_text(plan).value_or("")));
      p.kind = "other";
    }
  }
  // An authMethod that none of the branches knows leaves the label unset, and then email and
  // organisation stay empty too. The state is still signed in.
  if (p.label) {
    auto email = value.find("email");
    auto org = value.find("orgName");
    p.email = json_short_text(email == value.end() ? nullptr : &*email);
    p.org = json_short_text(org == value.end() ? nullptr : &*org);
  }
  return p;
}

// Looks for claims in a fixed order: a "logged in using" line, then an "api key configured" line,
// then signs of being signed out. The first two are refused when the run is known to have failed.
// Output that matches none of them, with exit code 0 or no code, is unknown.
SignInProbe read_codex_sign_in(const CliOutput& run) {
  const std::string text = lines_joined(run);
  for (std::string_view line : core::split_lines(text)) {
    const std::string_view t = core::trim_text(line);
    if (core::ascii_lower(t).starts_with("logged in using") && !known_failure(run)) {
      // 15 is the length of "logged in using". Lower-casing ASCII keeps byte positions, so the
      // offset holds in the original text: "Logged in using an API key - x" leaves " an API key -
      // x", and the next steps reduce it to "an API key".
      std::string_view rest = t.substr(15);
      if (auto dash = rest.find(" - "); dash != std::string_view::npos) rest = rest.substr(0, dash);
      SignInProbe p;
      p.state = core::AuthState::signed_in;
      p.method = short_text(rest);
      return p;
    }
  }
  for (std::string_view line : core::split_lines(text)) {
    // `codex login --with-api-key` leaves "API key configured - …".
    if (core::ascii_lower(core::trim_text(line)).starts_with("api key configured") && !known_failure(run)) {
      SignInProbe p;
      p.state = core::AuthState::signed_in;
      p.method = "API key";
      return p;
    }
  }
  // Both loops above turn down a non-zero exit, so such a run always lands here, whatever it
  // printed.
  if (core::ascii_lower(text).find("not logged in") != std::string::npos || known_failure(run)) {
    SignInProbe p;
    p.state = core::AuthState::signed_out;
    p.detail = "codex says it is not logged in";
    return p;
  }
  return unknown_sign_in("codex login status said something this app does not recognise");
}

SignInProbe read_gemini_sign_in(const CliOutput& run) {
  const std::string text = lines_joined(run);
  const std::string lower = core::ascii_lower(text);
  // Tested before the exit code and the model count, so one of these phrases on either stream
  // outweighs a model list.
  for (std::string_view words : {"please sign in", "not logged in", "authentication required"}) {
    if (lower.find(words) != std::string::npos) {
      SignInProbe p;
      p.state = core::AuthState::signed_out;
      p.detail = "Antigravity says it is not signed in to Google";
      return p;
    }
  }
  // A line counts as a model when it holds a tab and something besides white space. Exit code 0
  // with no such line is unknown, not signed out, since the list may be missing for other reasons.
  std::size_t models = 0;
  for (std::string_view line : core::split_lines(text))
    if (line.find('\t') != std::string_view::npos && !core::trim_text(line).empty()) ++models;
  if (!run.code) return unknown_sign_in("agy models did not finish");
  if (*run.code == 0 && models > 0) {
    SignInProbe p;
    p.state = core::AuthState::signed_in;
    p.method = "Google account";
    return p;
  }
  return unknown_sign_in(fmt::format("agy models exited {} without its model list (no network?)", *run.code));
}

// One pass collects the chosen provider and the string settings of each provider table; the
// verdict comes after it, so the choice and the tables may stand in any order.
std::optional<SignInProbe> codex_provider_sign_in(std::string_view config_toml,
                                                 const std::function<std::optional<std::string>(const std::string&)>& env) {
  // Only the top-level choice and the providers' tables are read.
  std::string chosen;
  std::map<std::string, std::map<std::string, std::string>> providers;
  std::vector<std::string> table;
  for (std::string_view raw : core::split_lines(config_toml)) {
    std::string_view line = core::trim_text(raw.substr(0, raw.find('#')));
    if (line.starts_with('[') && line.ends_with(']')) {
      // Later keys are prefixed with this path. Under [model_providers.acme], the line env_key =
      // "ACME_KEY" becomes the three parts model_providers, acme, env_key and is stored as
      // providers["acme"]["env_key"].
      table = toml_key_path(core::trim_text(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::vector<std::string> key = table;
    for (std::string& part : toml_key_path(line.substr(0, eq))) key.push_back(std::move(part));
    const std::optional<std::string> value = toml_string_value(line.substr(eq + 1));
    if (!value) continue;
    // A length of one means the key stands at the top level, so a model_provider inside some other
    // table does not change the choice.
    if (key.size() == 1 && key[0] == "model_provider") chosen = *value;
    else if (key.size() == 3 && key[0] == "model_providers") providers[key[1]][key[2]] = *value;
  }
  // None hands the decision back to Codex's own sign-in.
  if (chosen.empty() || chosen == "openai") return std::nullopt;
  SignInProbe p;
  p.state = core::AuthState::signed_in;
  p.method = short_text(fmt::format("provider {}", chosen));
  // A provider gets an entry only once a string setting of it was read. Without one, just the
  // three local names below count as usable.
  const auto it = providers.find(chosen);
  if (it == providers.end()) {
    // Codex's own local providers need no key.
    if (chosen == "oss" || chosen == "ollama" || chosen == "lmstudio") return p;
    return std::nullopt;
  }
  const auto key = it->second.find("env_key");
  if (key == it->second.end()) return p;
  // Set before the variable is looked up, so the signed-in answer names it as well.
  p.key_variable = key->second;
  if (const auto set = env(key->second); set && !set->empty()) return p;
  // A fresh probe, so the method text set above does not travel with a signed-out answer.
  SignInProbe out;
  out.state = core::AuthState::signed_out;
  out.key_variable = key->second;
  out.detail = fmt::format("Codex's provider {} takes its key from {}, which is not set", chosen, key->second);
  return out;
}

namespace {

namespace fs = std::filesystem;

// The Gemini CLI's variables an .env file outside a trusted folder may set.
constexpr std::string_view GEMINI_KEY_NAMES[] = {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_CLOUD_PROJECT",
                                                 "GOOGLE_CLOUD_LOCATION"};

// The error_code form makes a path that can't be examined count as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// One .env file's names and values, read as dotenv reads them: "export "
// allowed, a value in quotes taken whole, a bare one up to a comment.
std::vector<std::pair<std::string, std::string>> dotenv_entries(std::string_view text) {
  // Repeated names are all kept, in file order; gemini_sign_in_env then takes the first usable
  // one.
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim_text(line);
    if (line.starts_with("export ")) line = core::trim_text(line.substr(7));
    const std::size_t eq = line.find('=');
    if (line.empty() || line.starts_with('#') || eq == std::string_view::npos) continue;
    const std::string name(core::trim_text(line.substr(0, eq)));
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return core::is_ascii_alnum(c) || c == '_' || c == '.' || c == '-';
        }))
      continue;
    std::string_view value = core::trim_text(line.substr(eq + 1));
    std::string taken;
    // Quotes count only when a matching one closes them on the same line. KEY="a#b" gives a#b,
    // while the bare KEY=a#b gives a.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'' || value.front() == '`') &&
        value.find(value.front(), 1) != std::string_view::npos) {
      taken = std::string(value.substr(1, value.find(value.front(), 1) - 1));
    } else {
      taken = std::string(core::trim_text(value.substr(0, value.find('#'))));
    }
    out.emplace_back(name, std::move(taken));
  }
  return out;
}

// What the CLI keeps of a value from a file it does not trust.
std::string sanitized(std::string_view value) {
  // Drops characters rather than refusing the value: "ab c$d" becomes "abcd". The result can be
  // empty, which the caller checks.
  std::string out;
  for (char c : value)
    if (core::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '/') out += c;
  return out;
}

}  // namespace

std::vector<GeminiEnvFile> gemini_env_files(const GeminiSignInPlaces& places) {
  // The folders from the run's up to the root, but those agents write.
  std::vector<fs::path> walk;
  // Goes from the nearest folder outwards, and the push comes before the break so the root itself
  // is included. The empty-path test ends the loop for a relative folder, which has no root to
  // reach.
  if (!places.folder.empty())
    for (fs::path dir = places.folder.lexically_normal();; dir = dir.parent_path()) {
      // The home folder stays in the walk even when agents_write reports it, and an unset callback
      // filters nothing.
      if (!places.agents_write || !places.agents_write(dir) || dir == places.home.lexically_normal()) walk.push_back(dir);
      if (dir == dir.root_path() || dir.empty()) break;
    }
  // The order of the candidates is their priority, since the first existing file wins.
  auto first = [](const std::vector<fs::path>& candidates) -> std::optional<fs::path> {
    for (const fs::path& p : candidates)
      if (is_file(p)) return p;
    return std::nullopt;
  };
  std::vector<fs::path> plain, any;
  for (const fs::path& dir : walk) {
    plain.push_back(dir / ".env");
    any.push_back(dir / ".gemini/.env");
    any.push_back(dir / ".env");
  }
  // Home goes last as a fallback. If the walk already passed through it, the repeated entries
  // change nothing.
  if (!places.home.empty()) {
    plain.push_back(places.home / ".env");
    any.push_back(places.home / ".gemini/.env");
    any.push_back(places.home / ".env");
  }
  std::vector<GeminiEnvFile> out;
  if (const auto p = first(plain)) out.push_back({*p, true});
  // At most two files come back. A path picked by both lists is returned once, as the keys-only
  // entry.
  if (const auto p = first(any); p && (out.empty() || out.front().path != *p)) out.push_back({*p, false});
  return out;
}

std::vector<std::pair<std::string, std::string>> gemini_sign_in_env(
    const GeminiSignInPlaces& places, const std::function<std::optional<std::string>(const std::string&)>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  // The first source to give a name keeps it: the environment, then the files in order, then the
  // earlier line within a file. Blank values are never recorded, so a later source can still fill
  // them.
  auto has = [&](std::string_view name) {
    return std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
  };
  for (std::string_view name : GEMINI_SIGN_IN_NAMES)
    if (const auto value = env(std::string(name)); value && !core::trim_text(*value).empty())
      out.emplace_back(name, *value);
  for (const GeminiEnvFile& file : gemini_env_files(places)) {
    const std::string text = core::read_file_or_empty(file.path).value_or("");
    for (auto& [name, value] : dotenv_entries(text)) {
      const bool wanted = std::find(std::begin(GEMINI_SIGN_IN_NAMES), std::end(GEMINI_SIGN_IN_NAMES), name) !=
                          std::end(GEMINI_SIGN_IN_NAMES);
      const bool key = std::find(std::begin(GEMINI_KEY_NAMES), std::end(GEMINI_KEY_NAMES), name) != std::end(GEMINI_KEY_NAMES);
      // From a keys-only file, GOOGLE_GEMINI_BASE_URL is dropped although it is a sign-in name,
      // because it is not among GEMINI_KEY_NAMES.
      if (!wanted || has(name) || (file.keys_only && !key)) continue;
      std::string kept = file.keys_only ? sanitized(value) : value;
      if (!core::trim_text(kept).empty()) out.emplace_back(name, std::move(kept));
    }
  }
  return out;
}

// Starts from signed in and falls to signed out only when no source matches. The order settles
// which method is named: the account file, whose presence alone decides, then a Gemini API key,
// then Vertex AI.
SignInProbe gemini_cli_sign_in(const GeminiSignInPlaces& places,
                               const std::function<std::optional<std::string>(const std::string&)>& env) {
  SignInProbe p;
  p.state = core::AuthState::signed_in;
  if (is_file(places.home / ".gemini/oauth_creds.json")) {
    p.method = "Google account";
    return p;
  }
  const auto found = gemini_sign_in_env(places, env);
  const auto set = [&](std::string_view name) {
    return std::any_of(found.begin(), found.end(), [&](const auto& e) { return e.first == name; });
  };
  if (set("GEMINI_API_KEY")) {
    p.method = "Gemini API key";
    return p;
  }
  if (set("GOOGLE_GENAI_USE_VERTEXAI") && (set("GOOGLE_API_KEY") || set("GOOGLE_CLOUD_PROJECT"))) {
    p.method = "Vertex AI";
    return p;
  }
  p.state = core::AuthState::signed_out;
  p.detail = "the Gemini CLI has no Google sign-in and no GEMINI_API_KEY";
  return p;
}

}  // namespace tamlix::brains
