/*
 * Decides which tool flags a run gets by matching the words of its prompt against fixed lists and
 * reading two switches from its record. The prompt is lower-cased and cut into words once, and
 * those words serve each list. Connector and skill flags come from the text, the quick and
 * page-maker flags from the record alone. Nothing is stored between calls; the one shared input is
 * the process-wide Google connection flag.
 */
#include "turn/run_tools.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tamlix::turn {


namespace {

constexpr std::array<std::string_view, 26> CONNECTOR_WORDS = {
    "blender", "unity",     "unity3d",    "unreal", "ue4",   "ue5",       "uproject", "3d",    "3-d",
    "drive",   "gdrive",    "google",     "slack",  "linear", "jira",     "atlassian", "confluence",
    "notion",  "datadog",   "gmail",      "mcp",    "connector", "connectors", "plugin", "plugins",
    "vorazo.vi"};

// These count towards connectors only while the Google connection is on.
constexpr std::array<std::string_view, 11> MAIL_CALENDAR_WORDS = {
    "email", "emails", "e-mail", "mail", "inbox", "calendar", "calendars", "meeting", "meetings", "invite", "invites"};

// Entries must be lower-case and free of spaces, since they are compared with whole lower-cased
// words. "settings.json" can match because a dot stays inside a word.
constexpr std::array<std::string_view, 49> SKILL_WORDS = {
    "skill",     "skills",       "pdf",        "pdfs",       "docx",       "doc",        "docs",
    "document",  "documents",    "word",       "xlsx",       "xls",        "csv",        "excel",
    "spreadsheet", "spreadsheets", "sheet",    "sheets",     "pptx",       "powerpoint", "slides",
    "slide",     "deck",         "chart",      "charts",     "graph",      "graphs",     "plot",
    "dashboard", "visualize",    "visualization", "dataviz", "review",     "standup",    "adr",
    "incident",  "postmortem",   "runbook",    "loop",       "schedule",   "cron",       "keybinding",
    "keybindings", "statusline", "hook",       "hooks",      "settings.json", "workflow", "workflows"};

bool word_joiner(char32_t c) { return c == U'-' || c == U'.' || c == U':'; }

// Longest runs of letters, digits, "-", "." and ":", each trimmed of its
// leading and trailing "-", "." and ":".
std::vector<std::string> message_words(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::vector<std::string> words;
  std::string current;
  // Ends the current word. "settings.json." is stored as "settings.json", while a run of joiners
  // alone, such as "...", stores nothing.
  auto flush = [&] {
    const auto first = current.find_first_not_of("-.:");
    if (first != std::string::npos) {
      const auto last = current.find_last_not_of("-.:");
      words.push_back(current.substr(first, last - first + 1));
    }
    current.clear();
  };
  std::size_t i = 0;
  while (i < lower.size()) {
    const std::size_t start = i;
    // Moves `i` past the whole character, so the bytes from `start` to `i` are copied together and
    // a multi-byte letter is not split.
    const char32_t c = core::next_utf8_char(lower, i);
    if (core::is_unicode_alnum(c) || word_joiner(c)) {
      current.append(lower, start, i - start);
    } else {
      flush();
    }
  }
  // The last word has no separator after it and would be lost without this.
  flush();
  return words;
}

// Whole words must be equal: "documentary" does not match "document".
template <std::size_t N>
bool any_word_in(const std::vector<std::string>& words, const std::array<std::string_view, N>& list) {
  return std::ranges::any_of(words, [&](const std::string& w) { return std::ranges::find(list, w) != list.end(); });
}

// Leading white space is skipped, so "  /loop" counts as a slash command; empty or blank text does
// not.
bool starts_with_slash(std::string_view prompt) {
  std::size_t i = 0;
  while (i < prompt.size()) {
    std::size_t next = i;
    const char32_t c = core::next_utf8_char(prompt, next);
    if (!core::is_unicode_space(c)) return c == U'/';
    i = next;
  }
  return false;
}

}  // namespace

// "email the deck" gets the skills flag through "deck", and the connectors flag too when Google is
// connected.
std::uint32_t run_tool_flags(const core::RunMeta& meta, bool google_connected) {
  const std::vector<std::string> words = message_words(meta.prompt);
  std::uint32_t flags = 0;
  if (any_word_in(words, CONNECTOR_WORDS) || (google_connected && any_word_in(words, MAIL_CALENDAR_WORDS)))
    flags |= brains::FLAG_CONNECTORS;
  if (starts_with_slash(meta.prompt) || any_word_in(words, SKILL_WORDS)) flags |= brains::FLAG_SKILLS;
  if (meta.quick) flags |= brains::FLAG_QUICK;
  if (meta.page_maker) flags |= brains::FLAG_PAGE_MAKER;
  return flags;
}

// Loads the flag at each call, so a connection made later affects only flags computed after it.
std::uint32_t run_tool_flags(const core::RunMeta& meta) {
  return run_tool_flags(meta, google_mail_or_calendar_connected.load());
}

}  // namespace tamlix::turn
