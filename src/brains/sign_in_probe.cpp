#include "brains/sign_in_probe.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

using Json = nlohmann::ordered_json;

namespace {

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

bool known_failure(const CliOutput& run) { return run.code && *run.code != 0; }

// A string member's text, cleaned as short_text is, at most 120 characters.
std::optional<std::string> json_short_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view t = core::trim_text(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  std::string out = core::first_chars(without_controls(t), 120);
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

std::optional<std::string> short_text(std::string_view text) {
  const std::string clean = without_controls(core::trim_text(text));
  const std::string cut = core::first_chars(clean, 40);
  std::string out(core::trim_text(cut));
  if (out.empty()) return std::nullopt;
  return out;
}

SignInProbe read_viviro_sign_in(const CliOutput& run) {
  const std::string text = trimmed(core::lossy_utf8(run.out));
  Json value = core::json::parse_text(text).value_or(Json(Json::value_t::discarded));
  if (value.is_discarded()) {
    if (!run.code) return unknown_sign_in("viviro auth status did not finish");
    return unknown_sign_in(
        fmt::format("viviro auth status exited {} without the JSON it prints when it works", *run.code));
  }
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
    p.email = json_short_text(email == value.end() ? nullptr : &*email);
    p.org = json_short_text(org == value.end() ? nullptr : &*org);
  }
  return p;
}

SignInProbe read_codex_sign_in(const CliOutput& run) {
  const std::string text = lines_joined(run);
  for (std::string_view line : core::split_lines(text)) {
    const std::string_view t = core::trim_text(line);
    if (core::ascii_lower(t).starts_with("logged in using") && !known_failure(run)) {
      std::string_view rest = t.substr(15);
      if (auto dash = rest.find(" - "); dash != std::string_view::npos) rest = rest.substr(0, dash);
      SignInProbe p;
      p.state = core::AuthState::signed_in;
      p.method = short_text(rest);
      return p;
    }
  }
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
  for (std::string_view words : {"please sign in", "not logged in", "authentication required"}) {
    if (lower.find(words) != std::string::npos) {
      SignInProbe p;
      p.state = core::AuthState::signed_out;
      p.detail = "Antigravity says it is not signed in to Google";
      return p;
    }
  }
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

}  // namespace tamlix::brains
