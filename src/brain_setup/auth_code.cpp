/*
 * Picks a one-time sign-in code out of what the owner pastes, and finds such codes in any other
 * text. A paste takes one path: auth_sign_in_code_command matches it with the pending sign-in, a
 * parser cuts it down and checks its length and characters, and the waiting login receives it
 * before a forced event and a fresh snapshot go out. Detection and redaction share one scanner,
 * auth_code_candidates. The auth state's lock is held just long enough to look at the pending
 * sign-in; it must be free again before the snapshot is built, because auth_snapshot_now takes it.
 */
#include "brain_setup/auth_code.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "core/text.hpp"

namespace tamlix::brain_setup {

namespace {

bool code_char(char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; }

// The '#' is here because pasted_viviro_code joins code and state with it. There is no '%', so a
// value that is still percent-escaped is refused.
bool viviro_char(char c) { return core::is_ascii_alnum(c) || std::string_view("-_.~#=").find(c) != std::string_view::npos; }
bool google_char(char c) { return core::is_ascii_alnum(c) || std::string_view("/-_.~+=").find(c) != std::string_view::npos; }

// What follows the first "code=" up to the first "&" after it.
std::string_view query_value(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + key.size());
  return rest.substr(0, rest.find('&'));
}

// Quotes and brackets split as well, so an address wrapped in them still begins its own word,
// which the starts_with tests in contains_auth_code depend on.
bool splits_words(char32_t c) {
  return core::is_unicode_space(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>';
}

std::vector<std::string_view> address_words(std::string_view text) { return core::split_runs(text, splits_words); }

bool one_word(std::string_view text) {
  if (text.empty()) return false;
  // next_utf8_char moves i past the character it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return false;
  return true;
}

}  // namespace

// Spans come out in ascending order and never overlap, since the scan resumes at the end of each
// hit; redact_auth_codes relies on that when it copies the text between them.
std::vector<std::pair<std::size_t, std::size_t>> auth_code_candidates(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t prefix = 0;
    if (text.substr(pos).starts_with("4/0")) prefix = 3;
    else if (core::ascii_lower(text.substr(pos, 5)) == "4%2f0") prefix = 5;
    // A prefix glued to a letter or digit, as in "14/0", does not start a code.
    const bool after_alnum = pos > 0 && core::is_ascii_alnum(text[pos - 1]);
    if (prefix == 0 || after_alnum) {
      std::size_t next = pos;
      core::next_utf8_char(text, next);
      pos = next;
      continue;
    }
    std::size_t end = pos + prefix;
    while (end < text.size() && code_char(text[end])) ++end;
    // At least 30 characters must follow the prefix, so the shortest hit is 33 bytes with "4/0"
    // and 35 with "4%2F0".
    if (end - (pos + prefix) >= 30) {
      spans.emplace_back(pos, end);
      pos = end;
    } else {
      // One byte is a whole step here, because the character at pos is the ASCII '4'.
      ++pos;
    }
  }
  return spans;
}

bool contains_auth_code(std::string_view text) {
  if (!auth_code_candidates(text).empty()) return true;
  // The words below are views into this lowered copy, so it has to outlive the loop.
  const std::string lower = core::ascii_lower(text);
  for (std::string_view word : address_words(lower)) {
    const bool address = (word.size() >= 7 && word.starts_with("http://")) || (word.size() > 7 && word.starts_with("https://"));
    if (!address) continue;
    const std::size_t q = word.find('?');
    if (q == std::string::npos) continue;
    const std::string_view before = word.substr(0, q);
    if (before.find("oauth") == std::string_view::npos && before.find("callback") == std::string_view::npos) continue;
    std::string_view query = word.substr(q + 1);
    for (;;) {
      const std::size_t amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      // "code=" takes 5 bytes, so the value needs at least 8: "code=12345678" is 13 long and
      // counts, "code=1234567" is 12 and does not.
      if (piece.starts_with("code=") && piece.size() > 12) return true;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return false;
}

std::string redact_auth_codes(std::string_view text) {
  const auto spans = auth_code_candidates(text);
  if (spans.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end] : spans) {
    out.append(text.substr(at, start - at));
    out += "[sign-in code]";
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

Result<std::string> pasted_viviro_code(std::string_view pasted) {
  const std::string_view t = core::trim_text(pasted);
  std::string code(t);
  if (t.size() > 3 && t.starts_with("http")) {
    if (t.find("code=") != std::string_view::npos) {
      code = std::string(query_value(t, "code="));
      const std::string_view state = t.find("state=") != std::string_view::npos ? query_value(t, "state=") : std::string_view();
      // An address carrying "code=abc&state=xy" becomes "abc#xy"; the length limits below apply to
      // the joined text.
      if (!state.empty()) code = fmt::format("{}#{}", code, state);
    }
  }
  if (code.size() < 10 || code.size() > 2048)
    return fail("That doesn't look like the whole code. On Viviro's page press Copy Code, then paste here.");
  if (!std::ranges::all_of(code, viviro_char))
    return fail("That has characters Viviro's code doesn't. On Viviro's page press Copy Code, then paste here.");
  return code;
}

Result<std::string> pasted_google_code(std::string_view pasted) {
  const std::string_view t = core::trim_text(pasted);
  std::string code(t);
  if (t.find("code=") != std::string_view::npos && t.size() > 3 && t.starts_with("http"))
    code = std::string(query_value(t, "code="));
  // Only the escaped slash is restored, in either case, before the length is measured:
  // "4%2F0AbCdEfGh" shrinks to the 11 bytes of "4/0AbCdEfGh". Any other escape keeps its '%',
  // which google_char refuses.
  code = core::replace_all(core::replace_all(std::move(code), "%2F", "/"), "%2f", "/");
  if (code.size() < 10 || code.size() > 2048)
    return fail("That doesn't look like the whole code. On Google's page press Copy, then paste here.");
  if (!std::ranges::all_of(code, google_char))
    return fail("That has characters a Google code doesn't. On Google's page press Copy, then paste here.");
  return code;
}

// The shape test is loose: "understand" has 10 allowed characters and would match. That is why it
// applies only while a sign-in is at the waiting_for_code stage.
bool looks_like_waiting_code(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (!one_word(t)) return false;
  std::optional<core::Brain> provider;
  {
    auto guard = lock_auth_state();
    const auto& pending = guard.state.pending;
    // Codex is left out because its sign-in finishes in the browser and takes no pasted code.
    if (pending && pending->in_app && pending->provider != core::Brain::codex) provider = pending->provider;
  }
  if (!provider) return false;
  if (*provider == core::Brain::viviro) {
    auto view = cli_sign_in_view(core::Brain::viviro);
    return view && view->stage == core::SignInStage::waiting_for_code && pasted_viviro_code(t).has_value();
  }
  auto view = account::google_auth_state();
  return view && view->stage == core::SignInStage::waiting_for_code && pasted_google_code(t).has_value();
}

Result<AuthSnapshot> auth_sign_in_code_command(const AuthSignInCodeArgs& args) {
  const core::Brain provider = TAMLIX_TRY(parse_cli_provider(args.provider));
  {
    auto guard = lock_auth_state();
    const auto& pending = guard.state.pending;
    if (!pending || !pending->in_app || pending->provider != provider) {
      switch (provider) {
        case core::Brain::viviro: return fail("No Viviro sign-in is open. Press Sign in with Viviro first.");
        case core::Brain::codex: return fail("No Codex sign-in is open. Press Sign in first.");
        default: return fail("No Google sign-in is waiting for a code. Press Sign in first.");
      }
    }
  }
  // Placed after the pending check, so this answer is given only when a Codex sign-in really is
  // open.
  if (provider == core::Brain::codex)
    return fail(fmt::format(
        "{}'s sign-in has no code to paste: sign in on its page in your browser and Tamlix finishes by itself.", "Codex"));
  if (provider == core::Brain::viviro) {
    const std::string code = TAMLIX_TRY(pasted_viviro_code(args.code));
    TAMLIX_TRY(write_viviro_code(code));
  } else {
    const std::string code = TAMLIX_TRY(pasted_google_code(args.code));
    TAMLIX_TRY(account::paste_google_code(code));
  }
  auto paths = auth_paths();
  if (!paths) return fail("no config directory");
  // Forced, so pages hear of the accepted code even if the signature is unchanged. A refused paste
  // has already returned and sends nothing.
  emit_auth_changed(paths->data, paths->home, "sign-in-progress", std::nullopt, true);
  return auth_snapshot_now(paths->data, paths->home);
}

}  // namespace tamlix::brain_setup
