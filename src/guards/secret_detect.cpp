#include "guards/secret_detect.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <glib.h>

#include "guards/guard.hpp"
#include "core/text.hpp"

namespace tamlix::guards {
namespace {

struct VendorForm {
  std::string_view prefix;
  std::size_t threshold;
  bool caps_only;
  std::string_view description;
};

constexpr std::array<VendorForm, 10> vendor_forms = {{
    {"sk-ant-", 20, false, "an API key"},
    {"sk-proj-", 20, false, "an API key"},
    {"sk-", 32, false, "an API key"},
    {"ghp_", 30, false, "a GitHub token"},
    {"github_pat_", 30, false, "a GitHub token"},
    {"gho_", 30, false, "a GitHub token"},
    {"AKIA", 16, true, "an AWS key"},
    {"xoxb-", 20, false, "a Slack token"},
    {"xoxp-", 20, false, "a Slack token"},
    {"AIza", 35, false, "a Google API key"},
}};

bool key_char(char c, bool caps_only) {
  if (caps_only) return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return core::is_ascii_alnum(c) || c == '-' || c == '_';
}

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> names = {
      "key",   "apikey", "api_key",  "api-key", "access_token", "auth_token", "token",
      "secret", "client_secret", "password", "passwd", "pwd", "pass", "private_token"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool run_char(char c) {
  return core::is_ascii_alnum(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
}

bool plain_word(std::string_view piece) {
  if (piece.size() <= 4) return false;
  const bool lower = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool upper = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return lower || upper;
}

int char_class(char c) {
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  return 2;
}

bool looks_encoded(std::string_view token) {
  if (token.size() < 100) return false;
  std::size_t changes = 0;
  for (std::size_t i = 1; i < token.size(); ++i)
    if (char_class(token[i]) != char_class(token[i - 1])) ++changes;
  return changes * 4 >= token.size();
}

// The longest run of encoded-looking data, 0 when none.
std::size_t longest_encoded(std::string_view text) {
  std::size_t longest = 0;
  std::string token;
  auto end_token = [&] {
    if (looks_encoded(token)) longest = std::max(longest, token.size());
    token.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!run_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && run_char(text[j])) ++j;
    std::string_view run = text.substr(i, j - i);
    std::size_t start = 0;
    for (std::size_t k = 0; k <= run.size(); ++k) {
      if (k < run.size() && std::string_view("+/_=-").find(run[k]) == std::string_view::npos) continue;
      std::string_view piece = run.substr(start, k - start);
      if (plain_word(piece)) end_token();
      else token += piece;
      start = k + 1;
    }
    end_token();
    i = j;
  }
  return longest;
}

}  // namespace

std::optional<std::string> find_secret_in_text(std::string_view text) {
  if (text.find("-----BEGIN") != std::string_view::npos && text.find("PRIVATE KEY") != std::string_view::npos)
    return "a private key";
  for (const VendorForm& form : vendor_forms) {
    for (std::size_t at = text.find(form.prefix); at != std::string_view::npos;
         at = text.find(form.prefix, at + 1)) {
      if (at > 0 && core::is_ascii_alnum(text[at - 1])) continue;
      std::size_t n = 0;
      for (std::size_t k = at + form.prefix.size(); k < text.size() && key_char(text[k], form.caps_only); ++k) ++n;
      if (n >= form.threshold) return std::string(form.description);
    }
  }
  return std::nullopt;
}

std::optional<std::string> url_secret_params(std::string_view text) {
  if (auto d = find_secret_in_text(text)) return fmt::format("what looks like {}", *d);
  const std::string decoded = percent_decode_lossy(text);
  if (auto d = find_secret_in_text(decoded)) return fmt::format("what looks like {}", *d);
  if (decoded.find_first_of("\r\n") != std::string::npos) return "line breaks, like the lines of a file";

  if (auto q = text.find('?'); q != std::string_view::npos) {
    std::string_view rest = text.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
      std::size_t end = rest.find_first_of("&#;", start);
      if (end == std::string_view::npos) end = rest.size();
      std::string_view piece = rest.substr(start, end - start);
      if (auto eq = piece.find('='); eq != std::string_view::npos) {
        const std::string name = core::ascii_lower(percent_decode_lossy(piece.substr(0, eq)));
        std::string_view value = piece.substr(eq + 1);
        if (is_secret_name(name) && g_utf8_strlen(value.data(), static_cast<gssize>(value.size())) >= 8)
          return fmt::format("a key ({}=)", name);
      }
      start = end + 1;
    }
  }

  std::string_view part = text;
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
    auto slash = text.find('/', scheme + 3);
    part = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  if (std::size_t n = longest_encoded(percent_decode_lossy(part)); n > 0)
    return fmt::format("{} characters of encoded data", n);
  return std::nullopt;
}

}  // namespace tamlix::guards
