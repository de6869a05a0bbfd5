/*
 * Describes drawer tabs in words for a turn, masks those on sign-in or protected sites, and asks
 * the owner before such a page is used. is_hidden_page decides what is masked, and
 * hidden_page_host adds the permission held on the tab; labels and the permission card rest on the
 * latter, the tab list on the former. Page titles and addresses in the list stand inside a
 * page-content fence.
 */
#include "browser_tools/tab_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "browser_tools/consent.hpp"
#include "browser_tools/page_fence.hpp"
#include "browser_tools/page_read.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser_tools {
namespace {

bool account_host(std::string_view host) {
  return std::ranges::any_of(kSignInHosts, [host](std::string_view h) { return core::host_in_domain(host, h); });
}

std::string url_host_of(std::string_view url) {
  auto parsed = core::parse_web_url(url);
  return parsed ? parsed->host : std::string();
}

bool blank(std::string_view text) { return core::trim_text(text).empty(); }

}  // namespace

// With no host check passed in, only the tab's protected flag and the sign-in hosts decide here.
bool is_hidden_page(const ToolTab& tab) { return sign_in_host(tab.protected_tab, tab.url, nullptr); }

// Gives the host that still needs permission, or nothing when the page may be seen. Permission is
// tied to the exact host: one given for accounts.google.com no longer counts once the tab moves to
// login.live.com.
std::optional<std::string> hidden_page_host(const ToolTab& tab) {
  if (!is_hidden_page(tab)) return std::nullopt;
  std::string host = url_host_of(tab.url);
  if (tab.sign_in_allowed && *tab.sign_in_allowed == host) return std::nullopt;
  return host;
}

// For a page still hidden, the path, query and real title are withheld; only the site's root and a
// fixed title are given.
TabLabel tab_label_text(const ToolTab& tab) {
  const auto host = hidden_page_host(tab);
  if (!host) return TabLabel{tab.url, tab.id, tab.title};
  return TabLabel{fmt::format("https://{}/", *host), tab.id, tab.protected_tab ? "(protected site)" : "(sign-in page)"};
}

std::string list_tabs_text(const TabsNow& now) {
  if (now.tabs.empty()) return "No tabs are open in his drawer. open_page opens one.";
  // One tab in pane 1 is enough to make this a split view, which changes the heading and adds a
  // side to each line.
  const bool split = std::ranges::any_of(now.tabs, [](const ToolTab& t) { return t.pane == 1; });
  std::string out;
  std::string_view mark = "  (on his screen)";
  if (split) {
    const auto active = std::ranges::find_if(now.tabs, [&](const ToolTab& t) { return now.active == t.id; });
    out = fmt::format(
        "{} tab(s) open in split view (two sides); he is using the {} side, and tools without a tab act there. Titles "
        "and addresses are the pages' own:\n<page-content>\n",
        now.tabs.size(), active != now.tabs.end() && active->pane == 1 ? "right" : "left");
    // If no tab matches the active id, the heading above names the left side.
    mark = "  (on his screen, the side he is using)";
  } else {
    out = fmt::format("{} tab(s) open; titles and addresses are the pages' own:\n<page-content>\n", now.tabs.size());
  }
  for (const ToolTab& tab : now.tabs) {
    // Permission is not looked at here, so a page the owner has allowed is still listed by its
    // host alone, without title or address.
    const bool hidden = is_hidden_page(tab);
    std::string title;
    if (hidden)
      title = fmt::format("({}: {}; read_page asks him first)", tab.protected_tab ? "protected site" : "sign-in page",
                          url_host_of(tab.url));
    else
      title = blank(tab.title) ? "(untitled)" : short_label(tab.title);
    out += fmt::format("[{}] {}", tab.id, title);
    if (!tab.name.empty()) out += fmt::format(" (he named it \"{}\")", short_label(tab.name));
    if (!hidden) out += tab.url.empty() ? " — (empty)" : " — " + short_label(tab.url);
    if (split) out += tab.pane == 1 ? "  (right side)" : "  (left side)";
    // The active tab gets the mark; in split view a front tab that is not active is the one
    // showing on the other side.
    if (now.active == tab.id)
      out += mark;
    else if (split && tab.front)
      out += "  (showing on the other side)";
    if (tab.byHer) out += "  (you opened it)";
    if (tab.loading) out += "  (loading)";
    out += '\n';
  }
  out += "</page-content>";
  return out;
}

// An empty result means the caller may go on: the tab is not listed, is not hidden, or has been
// allowed. A text is the answer to give instead of acting.
std::optional<std::string> sign_in_page_note(const DrawerOps& ops, std::uint32_t id, std::string_view address,
                                             const std::function<void(std::uint32_t, const std::string&)>& allow) {
  const TabsNow now = ops.tabs_and_active();
  const auto tab = std::ranges::find_if(now.tabs, [id](const ToolTab& t) { return t.id == id; });
  if (tab == now.tabs.end()) return std::nullopt;
  const auto host = hidden_page_host(*tab);
  if (!host) return std::nullopt;
  const std::string kind = account_host(*host) ? "a sign-in page (your Google, Microsoft or Apple account)"
                                               : "a protected site (banking, payments or passwords)";
  ConfirmRequest card{.action = "read and use",
                      .control = fmt::format("the page on {}", *host),
                      .site = *host,
                      .url = std::string(address),
                      .why = "",
                      .reason = fmt::format("it's {}; she can't see it unless you allow her, for this tab", kind),
                      .typed = ""};
  // Without a way to ask, the answer counts as a refusal.
  const ConfirmAnswer answer = ops.confirm_step ? ops.confirm_step(card) : ConfirmAnswer::refused;
  if (answer == ConfirmAnswer::allowed) {
    // The permission is handed to the caller's callback with tab and host, since nothing here
    // stores it.
    if (allow) allow(id, *host);
    return std::nullopt;
  }
  if (answer == ConfirmAnswer::replaced) return std::string(replaced_card_text);
  // The card spoke to the owner, this text speaks about him, so "your Google" becomes "his
  // Google".
  return fmt::format(
      "{} is {} and the owner did not allow you in this tab. Nothing on it was read or touched. Tell him you can help "
      "there only if he allows it.",
      *host, core::replace_all(kind, "your ", "his "));
}

std::string page_now_text(const DrawerOps& ops, std::optional<std::uint32_t> tab, std::string_view lead,
                          std::chrono::milliseconds pause) {
  // The pause comes before the address is read, so that a navigation set off by the last action
  // has time to show.
  std::this_thread::sleep_for(pause);
  const auto [address, title] = ops.page_now(tab);
  // first_line_summary in run_steps.cpp cuts at " The page is now:", so that wording has to match
  // in both places.
  return fmt::format("{} The page is now: {} — {}\nread_page to see what changed.", lead, short_label(address),
                     short_label(title));
}

}  // namespace tamlix::browser_tools
