#include "brain_setup/brain_cli.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "guards/brain_cli.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The marks of a running agent and the keys of the owner's API account never
// reach a brain tool the program runs for itself.
const std::vector<std::string> CLEANED_NAMES = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY",
                                                "ANTHROPIC_AUTH_TOKEN"};

// The value Viviro Code prints as its authMethod for a Viviro web account.
constexpr std::string_view VIVIRO_WEB_ACCOUNT = "viviro.ai";

bool dropped_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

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

std::string lines_joined(const CliOutput& run) { return core::lossy_utf8(run.out) + "\n" + core::lossy_utf8(run.err); }

std::vector<std::string> status_args(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return {"auth", "status"};
    case core::Brain::codex: return {"login", "status"};
    case core::Brain::gemini: return {"models"};
    default: return {};
  }
}

SignInProbe unknown(std::string detail) {
  SignInProbe p;
  p.state = ProbeState::unknown;
  p.detail = std::move(detail);
  return p;
}

SignInProbe read_viviro(const CliOutput& run) {
  const std::string text = trimmed(core::lossy_utf8(run.out));
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    if (!run.code) return unknown("viviro auth status did not finish");
    return unknown(fmt::format("viviro auth status exited {} without the JSON it prints when it works", *run.code));
  }
  const auto logged = value.is_object() ? value.find("loggedIn") : value.end();
  if (!value.is_object() || logged == value.end() || !logged->is_boolean())
    return unknown("viviro auth status printed JSON with no loggedIn field");
  SignInProbe p;
  if (!logged->get<bool>()) {
    p.state = ProbeState::signed_out;
    p.detail = "viviro says it is not logged in";
    return p;
  }
  p.state = ProbeState::signed_in;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::optional<std::string> method = text_of("authMethod");
  if (method) p.method = short_text(*method);
  const std::string how = method ? trimmed(*method) : std::string();
  std::string plan = core::ascii_lower(trimmed(text_of("subscriptionType").value_or("")));
  if (how == "api_key") {
    p.label = trimmed(text_of("apiKeySource").value_or("")) == "/login managed key" ? "Anthropic Console (API billing)"
                                                                                     : "Anthropic API key";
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
  if (p.label) {
    auto email = value.find("email");
    auto org = value.find("orgName");
    p.email = json_text(email == value.end() ? nullptr : &*email);
    p.org = json_text(org == value.end() ? nullptr : &*org);
  }
  return p;
}

bool known_failure(const CliOutput& run) { return run.code && *run.code != 0; }

SignInProbe read_codex(const CliOutput& run) {
  const std::string text = lines_joined(run);
  for (std::string_view line : core::split_lines(text)) {
    const std::string_view t = core::trim_text(line);
    if (core::ascii_lower(t).starts_with("logged in using") && !known_failure(run)) {
      std::string_view rest = t.substr(15);
      if (auto dash = rest.find(" - "); dash != std::string_view::npos) rest = rest.substr(0, dash);
      SignInProbe p;
      p.state = ProbeState::signed_in;
      p.method = short_text(rest);
      return p;
    }
  }
  if (core::ascii_lower(text).find("not logged in") != std::string::npos || known_failure(run)) {
    SignInProbe p;
    p.state = ProbeState::signed_out;
    p.detail = "codex says it is not logged in";
    return p;
  }
  return unknown("codex login status said something this app does not recognise");
}

SignInProbe read_gemini(const CliOutput& run) {
  const std::string text = lines_joined(run);
  const std::string lower = core::ascii_lower(text);
  for (std::string_view words : {"please sign in", "not logged in", "authentication required"}) {
    if (lower.find(words) != std::string::npos) {
      SignInProbe p;
      p.state = ProbeState::signed_out;
      p.detail = "Antigravity says it is not signed in to Google";
      return p;
    }
  }
  std::size_t models = 0;
  for (std::string_view line : core::split_lines(text))
    if (line.find('\t') != std::string_view::npos && !core::trim_text(line).empty()) ++models;
  if (!run.code) return unknown("agy models did not finish");
  if (*run.code == 0 && models > 0) {
    SignInProbe p;
    p.state = ProbeState::signed_in;
    p.method = "Google account";
    return p;
  }
  return unknown(fmt::format("agy models exited {} without its model list (no network?)", *run.code));
}

}  // namespace

bool is_cli_brain(core::Brain brain) { return brain == core::Brain::viviro || brain == core::Brain::codex || brain == core::Brain::gemini; }

std::string_view display_name(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return "Viviro Code";
    case core::Brain::codex: return "Codex";
    case core::Brain::gemini: return "Gemini (Google Antigravity)";
    case core::Brain::local: return "your local model";
    case core::Brain::remote: return "your online model";
  }
  return "";
}

std::string_view program_name(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return "viviro";
    case core::Brain::codex: return "codex";
    case core::Brain::gemini: return "agy";
    default: return "";
  }
}

std::string_view provider_word(core::Brain brain) { return core::brain_name(brain); }

Result<core::Brain> parse_cli_provider(std::string_view word) {
  const std::string lowered = core::lower_text(core::trim_text(word));
  for (core::Brain brain : CLI_BRAINS)
    if (lowered == provider_word(brain)) return brain;
  return fail(fmt::format("not a provider: {} (viviro, codex or gemini)", word));
}

Result<CliOutput> run_brain_cli(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
                                std::chrono::milliseconds limit) {
  core::Command command;
  command.program = program.string();
  command.args = args;
  command.folder = folder;
  command.env_unset = CLEANED_NAMES;
  const char* inherited = std::getenv("PATH");
  std::string path = inherited ? core::lossy_utf8(inherited) : std::string();
  if (program.has_parent_path()) path = program.parent_path().string() + ":" + path;
  command.env_set.emplace_back("PATH", path);
  command.output_cap = 1u << 20;
  auto run = core::run_command_for(command, program.string(), limit);
  if (!run) {
    switch (run.error().kind) {
      case core::RunFault::Kind::start: return fail(fmt::format("could not run {}: {}", program.string(), run.error().reason));
      case core::RunFault::Kind::wait: return fail(run.error().reason);
      case core::RunFault::Kind::limit: return CliOutput{};  // killed with its group: no exit code
    }
  }
  return CliOutput{std::move(run->out), run->exit_code, std::move(run->err)};
}

SignInProbe parse_sign_in_probe(core::Brain brain, const CliOutput& run) {
  switch (brain) {
    case core::Brain::viviro: return read_viviro(run);
    case core::Brain::codex: return read_codex(run);
    case core::Brain::gemini: return read_gemini(run);
    default: return unknown("");
  }
}

std::optional<fs::path> brain_program(core::Brain brain, const fs::path& home,
                                      const std::map<std::string, std::string>& binaries) {
  return guards::find_brain_cli(brain, home, binaries);
}

std::optional<SignInProbe> probe_brain_sign_in(core::Brain brain, const fs::path& home,
                                               const std::map<std::string, std::string>& binaries, std::int64_t now,
                                               std::chrono::milliseconds limit) {
  const auto program = brain_program(brain, home, binaries);
  if (!program) return std::nullopt;
  auto run = run_brain_cli(*program, status_args(brain), home, limit);
  if (run && !run->code) run = run_brain_cli(*program, status_args(brain), home, limit);
  SignInProbe probe = run ? parse_sign_in_probe(brain, *run) : unknown(run.error());
  probe.checked_at = now;
  return probe;
}

Tri gemini_signed_in(const fs::path& agy, const fs::path& folder, std::chrono::milliseconds limit) {
  auto run = run_brain_cli(agy, {"models"}, folder, limit);
  if (!run) return Tri::unknown;
  switch (read_gemini(*run).state) {
    case ProbeState::signed_in: return Tri::yes;
    case ProbeState::signed_out: return Tri::no;
    default: return Tri::unknown;
  }
}

SignInKind sign_in_kind_of(std::optional<std::string_view> account) {
  if (!account) return SignInKind::standard;
  const std::string_view w = core::trim_text(*account);
  if (core::one_of(w, {"claudeai", "team", "subscription"})) return SignInKind::claudeai;
  if (core::one_of(w, {"console", "api"})) return SignInKind::console;
  if (core::one_of(w, {"terminal", "window"})) return SignInKind::terminal;
  if (core::one_of(w, {"cloud", "google-cloud"})) return SignInKind::cloud;
  return SignInKind::standard;
}

std::vector<std::string> sign_in_args(core::Brain brain, SignInKind kind) {
  switch (brain) {
    case core::Brain::viviro:
      if (kind == SignInKind::claudeai) return {"auth", "login", "--claudeai"};
      if (kind == SignInKind::console) return {"auth", "login", "--console"};
      return {"auth", "login"};
    case core::Brain::codex: return {"login"};
    default: return {};
  }
}

std::optional<std::string> sign_in_command(core::Brain brain, SignInKind kind) {
  if (!is_cli_brain(brain)) return std::nullopt;
  std::string text(program_name(brain));
  for (const std::string& arg : sign_in_args(brain, kind)) text += " " + arg;
  return std::string(core::trim_text(text));
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::optional<std::string> short_text(std::string_view text) {
  const std::string clean = without_controls(core::trim_text(text));
  const std::string cut = core::first_chars(clean, 40);
  std::string out(core::trim_text(cut));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view t = core::trim_text(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  std::string out = core::first_chars(without_controls(t), 120);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string not_installed_detail(core::Brain brain, const fs::path& home) {
  std::string folders;
  for (const fs::path& dir : core::brain_bin_dirs(home)) {
    if (!folders.empty()) folders += ", ";
    folders += dir.string();
  }
  return fmt::format("no {} on PATH or in {}", program_name(brain), folders);
}

}  // namespace tamlix::brain_setup
