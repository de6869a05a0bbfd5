/*
 * Decides which saved logins belong to a page address and turns that into answers for the drawer:
 * passkey offers, card rows and the choice between saving and updating. An address is first
 * reduced to scheme, host and port, and a login fits when one of its allowed domains matches all
 * that applies. The other selections filter that result further. The passkey offer fetches its own
 * login list, and the shown-page check reads a browser snapshot; the rest work on their arguments
 * alone.
 */
#include "keeper/tessmoor_logins.hpp"

#include <algorithm>
#include <charconv>

#include <glib.h>

#include "browser/browser_state.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "keeper/tessmoor_driver.hpp"

namespace tamlix::keeper {

namespace {

struct PageOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// Brackets come off so that "[::1]" and "::1" compare equal, both here and in local_host, which
// knows only the bare form.
std::string bare_host(std::string host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  return core::ascii_lower(host);
}

bool local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

std::optional<PageOrigin> page_origin_of(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  PageOrigin o{url->scheme, bare_host(url->host), 0};
  // Plain http passes only for the three local names. Any other address gives no origin, and
  // fits_page then refuses every login for it.
  if (o.scheme != "https" && !(o.scheme == "http" && local_host(o.host))) return std::nullopt;
  o.port = url->port.value_or(o.scheme == "https" ? 443 : 80);
  return o;
}

// For "*.example.com:8443" the entry splits into a wildcard, host "example.com" and port 8443. It
// matches a.example.com on port 8443, but not example.com itself.
bool entry_matches(std::string_view raw, const PageOrigin& page) {
  std::string entry = core::ascii_lower(core::trim_text(raw));
  const bool wildcard = entry.starts_with("*.");
  if (wildcard) entry.erase(0, 2);
  const std::uint16_t fallback = page.scheme == "https" ? 443 : 80;
  std::string host = entry;
  std::uint16_t port = fallback;
  if (const auto colon = entry.rfind(':'); colon != std::string::npos) {
    const std::string before = entry.substr(0, colon), after = entry.substr(colon + 1);
    // A colon before the last one means a bare IPv6 address. "::1" splits into ":" and "1", so it
    // stays whole as the host.
    if (before.find(':') == std::string::npos &&
        std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      host = before;
      unsigned value = 0;
      auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), value);
      if (!after.empty() && ec == std::errc() && end == after.data() + after.size() && value <= 65535)
        port = static_cast<std::uint16_t>(value);
    }
  }
  if (port != page.port) return false;
  if (!wildcard) return host == page.host;
  // The added dot keeps "notexample.com" from matching "*.example.com", and the length test
  // requires at least one character in front of that dot.
  return page.host.size() > host.size() + 1 && page.host.ends_with("." + host);
}

bool serves(const Credential& c, std::string_view operation) {
  if (operation == "password") return c.kind == "password";
  if (operation == "get") return c.kind == "passkey" && c.passkey_registered == true;
  if (operation == "create") return c.kind == "passkey" && c.passkey_registered == false;
  return false;
}

std::string unicode_lower(std::string_view text) {
  // GLib returns a new string that must be freed with g_free. Unlike the ASCII lowering used for
  // hosts, this also folds accented letters in usernames and labels.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = lowered != nullptr ? lowered : std::string(text);
  g_free(lowered);
  return out;
}

}  // namespace

bool fits_page(const Credential& login, std::string_view address) {
  if (login.kind != "password" && login.kind != "passkey") return false;
  const auto page = page_origin_of(address);
  if (!page) return false;
  return std::any_of(login.allowed_domains.begin(), login.allowed_domains.end(),
                     [&](const std::string& entry) { return entry_matches(entry, *page); });
}

std::vector<Credential> logins_for_page(const std::vector<Credential>& logins, std::string_view address) {
  std::vector<Credential> out;
  for (const Credential& c : logins)
    if (fits_page(c, address)) out.push_back(c);
  return out;
}

std::optional<Credential> only_login_for(const std::vector<Credential>& logins, std::string_view operation) {
  std::optional<Credential> found;
  for (const Credential& c : logins) {
    if (!serves(c, operation)) continue;
    // A second candidate ends the search with no answer, so list order never decides which login
    // is used.
    if (found) return std::nullopt;
    found = c;
  }
  return found;
}

std::string tessmoor_passkey_offer(const std::filesystem::path& home, std::string_view address,
                                   std::string_view operation) {
  if (!tessmoor_bin(home)) return "";
  auto logins = tessmoor_credentials(home);
  if (!logins) return "";
  const auto fitting = logins_for_page(*logins, address);
  if (only_login_for(fitting, operation)) return operation == "get" ? "use" : "ready";
  if (operation != "get" && operation != "create") return "";
  // A passkey in either state rules out "make". Two registered passkeys for "get", for example,
  // give no single login above and end in "".
  const bool has_passkey = std::any_of(fitting.begin(), fitting.end(), [](const Credential& c) { return c.kind == "passkey"; });
  return has_passkey ? "" : "make";
}

std::vector<CardLogin> card_logins(const std::vector<Credential>& logins) {
  std::vector<CardLogin> rows;
  for (const Credential& c : logins)
    if (c.kind == "password")
      rows.push_back(CardLogin{c.handle, c.label, c.two_factor ? "Password and 2FA code" : "Password"});
  return rows;
}

SavedLoginMatch match_saved_login(const std::vector<Credential>& logins, std::string_view address,
                                  std::string_view username) {
  // The pointers refer into the caller's list and are used only during this call.
  std::vector<const Credential*> kept;
  for (const Credential& c : logins)
    if (c.kind == "password" && fits_page(c, address)) kept.push_back(&c);
  const std::string user = unicode_lower(core::trim_text(username));
  if (!user.empty()) {
    // The username is looked for in brackets at the end of the label: "Ann" becomes "(ann)", which
    // matches the label "Shop (Ann)". The first such login in list order wins.
    const std::string tail = "(" + user + ")";
    for (const Credential* c : kept)
      if (unicode_lower(c->label).ends_with(tail)) return SavedLoginMatch{c->handle, "update", c->label};
  } else if (kept.size() == 1) {
    // Without a username a lone password login is taken as the one to update. With two or more
    // there is no telling which, so the answer is "save".
    return SavedLoginMatch{kept.front()->handle, "update", kept.front()->label};
  }
  return SavedLoginMatch{std::nullopt, "save", ""};
}

std::optional<std::string> shown_page_url(std::uint32_t tab) {
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  if (t == nullptr || !state.open || !t->front) return std::nullopt;
  // The keeper never acts on a protected tab, not even to offer its card.
  if (t->protected_tab) return std::nullopt;
  if (keeper_drives_tab(tab)) return std::nullopt;
  auto url = core::parse_web_url(t->url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return t->url;
}

}  // namespace tamlix::keeper
