#include "keeper/sign_in_turn.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "browser_tools/page_read.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "keeper/tessmoor_ext.hpp"

namespace tamlix::keeper {

namespace {

constexpr std::array<std::string_view, 23> kWords = {
    "login", "logins", "signin", "sign-in", "log-in", "logon", "password", "passwords",
    "passkey", "passkeys", "2fa", "mfa", "otp", "totp", "two-factor", "2-step",
    "two-step", "tessmoor", "credential", "credentials", "authenticate", "authenticator", "sso"};
constexpr std::array<std::string_view, 17> kPairs = {
    "sign in", "sign into", "signed in", "signing in", "sign on", "signed out", "log in", "log into", "logged in",
    "logging in", "logged out", "verification code", "security code", "one-time code", "two factor", "2 step",
    "two step"};
constexpr std::array<std::string_view, 10> kHostLabels = {"login", "signin", "auth",     "sso", "accounts",
                                                          "account", "id",   "idp", "identity", "secure"};
constexpr std::array<std::string_view, 28> kPathSegments = {
    "login", "log-in", "signin", "sign-in", "sign_in", "logon", "signon", "sign-on", "sso", "auth",
    "oauth", "oauth2", "authorize", "authenticate", "session", "sessions", "2fa", "mfa", "otp", "two-factor",
    "two_factor", "twofactor", "verify", "challenge", "webauthn", "passkey", "passkeys", "u2f"};
constexpr std::array<std::string_view, 11> kTitleWords = {"sign in", "sign-in", "signin", "log in", "log-in",
                                                          "login", "two-factor", "2-step", "verification code",
                                                          "passkey", "authenticate"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::vector<std::string> parts(std::string_view text, char at) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(at, start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string lowered(std::string_view text) {
  gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = low != nullptr ? low : std::string(text);
  g_free(low);
  return out;
}

std::vector<std::string> words_of(std::string_view text) {
  const std::string low = lowered(text);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    const auto first = word.find_first_not_of('-');
    if (first != std::string::npos) words.push_back(word.substr(first, word.find_last_not_of('-') - first + 1));
    word.clear();
  };
  if (!g_utf8_validate(low.data(), static_cast<gssize>(low.size()), nullptr)) return words;
  for (const char* p = low.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '-' || g_unichar_isalnum(c)) word.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    else flush();
  }
  flush();
  return words;
}

}  // namespace

bool sign_in_words(std::string_view text) {
  const auto words = words_of(text);
  for (const std::string& w : words)
    if (among(kWords, w)) return true;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (among(kPairs, words[i] + " " + words[i + 1])) return true;
  for (std::size_t i = 0; i + 2 < words.size(); ++i)
    if ((words[i] == "log" || words[i] == "sign") && (words[i + 1] == "him" || words[i + 1] == "me" || words[i + 1] == "us") &&
        (words[i + 2] == "into" || words[i + 2] == "back" || words[i + 2] == "in"))
      return true;
  return false;
}

bool sign_in_turn(const std::filesystem::path& home, std::string_view message, std::string_view second,
                  const std::vector<TabSeen>& tabs) {
  bool asked = sign_in_words(message) || sign_in_words(second);
  for (const TabSeen& tab : tabs) {
    if (asked) break;
    auto url = core::parse_web_url(tab.url);
    if (!url || (url->scheme != "https" && url->scheme != "http")) continue;
    const std::string host = core::ascii_lower(url->host);
    if (std::any_of(browser_tools::kSignInHosts.begin(), browser_tools::kSignInHosts.end(),
                    [&](std::string_view h) { return core::host_in_domain(host, h); })) {
      asked = true;
      break;
    }
    const auto labels = parts(host, '.');
    if (labels.size() >= 3 && among(kHostLabels, labels.front())) asked = true;
    for (const auto& segment : parts(core::ascii_lower(url->path), '/'))
      if (among(kPathSegments, segment)) asked = true;
    const std::string title = lowered(tab.title);
    for (std::string_view w : kTitleWords)
      if (title.find(w) != std::string::npos) asked = true;
  }
  return asked && tessmoor_bin(home).has_value();
}

std::string sign_in_section() {
  return "## Signing in\n"
         "The password keeper tessmoor is yours through its MCP server `tessmoor`. To sign him in on a page in his "
         "drawer, call `list_credentials`, pick the login for that site by its handle, and call `fill_login` with "
         "that handle and the login page's address: tessmoor asks him to approve it and types for you. Never look "
         "at, type or ask him for a password or a code yourself.\n";
}

}  // namespace tamlix::keeper
