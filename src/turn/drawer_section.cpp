/*
 * Builds the part of a turn's prompt that describes the browser: the page on screen, then the list
 * of open tabs. drawer_turn_section takes one browser snapshot and picks between a refusal line
 * for a protected tab, a line for an empty one, the page's full context, or a short note on it.
 * The choice between the last two compares the message's words with those page_own_words draws
 * from the title, video and host. Separately, report_page_to_open decides whether a finished
 * report page should be opened in a tab.
 */
#include "turn/drawer_section.hpp"

#include <algorithm>
#include <array>
#include <iostream>

#include <fmt/format.h>

#include "browser/browser_guard.hpp"
#include "browser/page_reading.hpp"
#include "site_server/site_server.hpp"
#include "context/ledger.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "reflexes/finished_pages.hpp"
#include "turn/act_reflex.hpp"

namespace tamlix::turn {

namespace {

// Words too common to tell that a message speaks of this page.
constexpr std::array<std::string_view, 53> kStopWords = {
    "with",     "from",   "that",   "this",      "your",     "have",     "what",    "about",  "will",   "just",
    "like",     "into",   "than",   "then",      "them",     "they",     "their",   "there",  "here",   "were",
    "been",     "more",   "some",   "only",      "also",     "over",     "after",   "make",   "made",   "work",
    "home",     "call",   "united", "states",    "birthdays", "holidays", "family",  "calendar", "mail", "gmail",
    "google",   "icloud", "outlook", "exchange", "com",      "http",     "https",   "www",    "page",   "video",
    "youtube",  "watch",  "the"};

// The bound is exclusive: a message of 10 words may lean on the one before it, a message of 11 may
// not.
constexpr std::size_t kShortMessage = 11;

// The placeholder takes the host. This text and the next are chosen at run time, so they are
// formatted through fmt::runtime, and both must keep exactly one placeholder.
const std::string_view kSignInLine =
    "The tab on screen is a sign-in page ({}: his Google, Microsoft or Apple account). Its page, title and his "
    "selection are not shared with you. If he asks for help there, say you can look only if he allows it on the "
    "card that appears when you try (read_page).";
const std::string_view kProtectedLine =
    "The tab on screen is a protected site ({}: banking, payments or passwords). Its page, title and his selection "
    "are not shared with you. If he asks for help there, say you can look only if he allows it on the card that "
    "appears when you try (read_page).";

// True for an empty word as well; add_words has dropped short words before it asks.
bool all_digits(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

void add_words(std::vector<std::string>& out, std::string_view text) {
  for (std::string& w : context::message_words(text)) {
    // Words under four characters and bare numbers, such as a year, would match too many messages
    // to point to this page.
    if (core::char_count(w) < 4 || all_digits(w)) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end()) continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  }
}

bool sign_in_page(std::string_view host) {
  return std::any_of(browser_tools::kSignInHosts.begin(), browser_tools::kSignInHosts.end(),
                     [&](std::string_view h) { return core::host_in_domain(host, h); });
}

std::string tab_line(const browser::BrowserState& s, const browser::Tab& t) {
  std::string line;
  // For a protected tab the line holds only the id, the kind of site and the host. The title, the
  // name he gave it and the address are left out, though the screen, side and group marks below
  // are still added.
  if (auto host = protected_tab_host(t)) {
    line = fmt::format("[{}] ({}: {})", t.id, sign_in_page(*host) ? "sign-in page" : "protected site", *host);
  } else {
    const std::string title = browser::dovrin_actions_strip(t.title, 120);
    line = fmt::format("[{}] {}", t.id, core::trim_text(title).empty() ? "(untitled)" : title);
    if (!core::trim_text(t.name).empty())
      line += fmt::format(" (he named it \"{}\")", browser::dovrin_actions_strip(t.name, 60));
    if (!t.url.empty())
      line += fmt::format(" — {}", browser::dovrin_actions_strip(site_server::address_for_display(t.url), 300));
  }
  // In a split two tabs are on screen: the active one is marked as the side in use, the other only
  // as on screen. A tab that is neither gets no such mark.
  if (s.active == t.id) line += s.split ? "  (on screen, the side he is using)" : "  (on screen)";
  else if (s.split && s.other == t.id) line += "  (on screen)";
  // Goes on each tab's line while the view is split, also for tabs not on screen, since it tells
  // the pane a tab belongs to.
  if (s.split) line += t.pane == 0 ? "  (left side)" : "  (right side)";
  if (t.group) {
    // A group id with no matching group adds nothing, and a group with a blank name is shown by
    // its colour.
    auto g = std::find_if(s.groups.begin(), s.groups.end(), [&](const browser::TabGroup& g) { return g.id == *t.group; });
    if (g != s.groups.end()) {
      const std::string name = browser::dovrin_actions_strip(g->name, 60);
      line += fmt::format("  (group: {})", core::trim_text(name).empty() ? g->color : name);
    }
  }
  return line;
}

// The words and lower-cased text the page test reads of a message.
bool about_page(std::string_view message, const std::vector<std::string>& page_words) {
  return is_about_page(context::message_words(message), page_words);
}

}  // namespace

// No value means the tab is not protected. An empty string means it is protected but its address
// does not parse, so callers must test for a value and not for an empty host; otherwise such a
// tab's title and address would be shown.
std::optional<std::string> protected_tab_host(const browser::Tab& tab) {
  if (!browser_tools::sign_in_host(tab.protected_tab, tab.url, &browser::protected_hosts)) return std::nullopt;
  auto url = core::parse_web_url(tab.url);
  return url ? core::host_of(*url) : std::string();
}

std::vector<std::string> page_own_words(const browser_tools::PageSnapshot& s) {
  std::vector<std::string> words;
  add_words(words, s.title);
  if (s.video) add_words(words, fmt::format("{} {}", s.video->title, s.video->channel));
  auto url = core::parse_web_url(s.url);
  std::string host = url ? core::host_of(*url) : std::string();
  // Dots become spaces so that the parts of the host count as separate words. From
  // video.example.org only "example" stays: "video" is a stop word and "org" is too short.
  std::replace(host.begin(), host.end(), '.', ' ');
  add_words(words, host);
  return words;
}

std::string open_tabs_section(const browser::BrowserState& s) {
  if (s.tabs.empty()) return {};
  std::string lines;
  for (const browser::Tab& t : s.tabs) {
    if (!lines.empty()) lines += '\n';
    lines += tab_line(s, t);
  }
  // The heading's "the page above" relies on drawer_turn_section placing this list after the
  // page's part. No tabs gives an empty string, with no heading.
  return fmt::format("\nhis open tabs, {}{} (the tab tools take these ids):\n{}\n", s.tabs.size(),
                     s.split ? " in split view, two sides; the page above is the side he is using" : "", lines);
}

std::string drawer_turn_section(std::string_view message, const std::optional<std::string>& previous) {
  const browser::BrowserState s = browser::browser_snapshot();
  std::string out;
  if (s.open && s.active) {
    const browser::Tab* tab = browser::find_tab(s, *s.active);
    // Settled before page_snapshot is called, so a protected page is never read for this section.
    // A missing tab gives no host and falls through to the empty-tab line.
    const std::optional<std::string> host = tab ? protected_tab_host(*tab) : std::nullopt;
    if (host) {
      out = fmt::format("{}{}\n", browser::kDrawerHeading,
                        fmt::format(fmt::runtime(sign_in_page(*host) ? kSignInLine : kProtectedLine), *host));
    } else if (!tab || tab->url.empty() || tab->url == "about:blank" || !browser::browser_state_lookup()) {
      out = fmt::format("{}The tab on screen is empty.\n", browser::kDrawerHeading);
    } else if (auto page = browser_tools::page_snapshot(); !page) {
      // A page that cannot be read adds nothing about itself; the list of tabs still follows.
      std::cerr << "TAMLIX_DEBUG browser: could not read the page for her turn: " << page.error() << std::endl;
    } else {
      const std::vector<std::string> words = page_own_words(*page);
      bool about = about_page(message, words);
      // A short follow-up such as "and what does that mean?" names nothing on the page, so the
      // message before it is tested too. Messages that match by themselves, and longer ones, are
      // judged alone.
      if (!about && context::message_words(message).size() < kShortMessage && previous &&
          !core::trim_text(*previous).empty())
        about = about_page(*previous, words);
      out = about ? browser::drawer_context_section(*page) : browser::drawer_page_note(*page);
    }
  }
  return out + open_tabs_section(s);
}

std::optional<std::string> report_page_to_open(const std::optional<std::filesystem::path>& page) {
  if (!page) return std::nullopt;
  // A value here is the reason the page is not ready, and no value means it is ready, the reverse
  // of what the name suggests.
  if (auto why = reflexes::page_is_ready(*page)) {
    core::debug_linef("page answer: the report's page {} not opened: {}", core::path_text(*page), *why);
    return std::nullopt;
  }
  core::debug_linef("page answer: the report's page {} is checked; opening it", core::path_text(*page));
  auto address = core::file_url_of(*page);
  if (!address) return std::nullopt;
  const auto open = browser::open_tab_urls();
  // A page already open in a tab gives no address, so it is not opened twice. The comparison is on
  // the exact text of the address.
  if (std::find(open.begin(), open.end(), *address) != open.end()) return std::nullopt;
  return address;
}

}  // namespace tamlix::turn
