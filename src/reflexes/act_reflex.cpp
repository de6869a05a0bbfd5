/*
 * Turns a short typed or dictated command into a target to open: an app, a project folder, a site
 * or the clock. act_reflex splits the message with act_words, drops the wake and closing words,
 * tries the clock phrases, and lets strip_wake_words find the opening verb. The words after the
 * verb are tried span by span against the apps, the catalog and the site table. registry_catalog
 * and catalog_folders build that catalog beforehand, and its names must be in the same lower-case
 * form as the words looked up, or nothing matches.
 */
#include "reflexes/act_reflex.hpp"

#include "projects/catalog.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "projects/registry_rows.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {

namespace fs = std::filesystem;

namespace {

// Checked before wake and closing words are dropped, so "hey dovrin" uses up two of the twelve.
constexpr std::size_t kMaxTokens = 12;

// The assistant's name is "dovrin"; dictation writes it "dovran" or "dovren".
constexpr std::string_view kWakeWords[] = {"hey", "hi", "ok", "okay", "dovrin", "dovran", "dovren"};
constexpr std::string_view kClosingWords[] = {"dovrin", "dovran", "dovren", "please"};
constexpr std::string_view kClockPhrases[] = {
    "what time is it",     "whats the time",     "what is the time",       "what time is it right now",
    "what time is it now", "whats the time now", "what day is it",         "what day is it today",
    "what day is today",   "whats the date",     "what is the date",       "whats the date today",
    "what is the date today", "whats todays date", "what is todays date",  "whats the day",
    "what is today",       "time check",         "todays date"};
// A run of these may come before the verb; another word there means the message is no command.
constexpr std::string_view kLeadIns[] = {"hey",  "hi",  "ok",    "okay",   "yo",   "dovrin", "dovran", "dovren",
                                         "can",  "could", "would", "will", "you",  "please", "lets",   "let",
                                         "us",   "go",  "ahead", "and",    "i",    "want",   "to",     "wanna",
                                         "need", "just", "quickly", "quick"};

struct Verb {
  std::string_view phrase;
  bool app, site, project;
};
// The first phrase that fits wins, so "open up" stands ahead of "open" and takes the "up" along.
// The flags are app, site and project in that order: "play" can start only an app, while "go to"
// never names one.
constexpr Verb kVerbs[] = {
    {"take me to", false, true, true}, {"bring up", true, true, true},  {"pull up", true, true, true},
    {"open up", true, true, true},     {"fire up", true, false, false}, {"boot up", true, false, false},
    {"show me", true, true, true},     {"go to", false, true, true},    {"head to", false, true, true},
    {"open", true, true, true},        {"launch", true, true, true},    {"play", true, false, false},
    {"start", true, false, false},     {"run", true, false, false},     {"load", true, true, true},
    {"visit", false, true, false},
};

constexpr std::string_view kForeWords[] = {"the", "up", "a", "game", "of", "my", "our", "that"};
// A word that is here but in neither of the lists around this one, such as "repo", points to a
// project when it is left outside the name. "that" is also a fore word, so it points to nothing.
constexpr std::string_view kProjectWords[] = {"project", "repo", "folder", "that",    "we",
                                              "i",       "were", "was",    "working", "earlier"};
constexpr std::string_view kAfterWords[] = {"app",   "game",   "site", "website", "page", "for",    "me",
                                            "please", "now",   "up",   "again",   "in",   "on",     "the",
                                            "drawer", "browser", "a",  "new",     "tab",  "real",   "quick",
                                            "thanks", "thank", "you",  "dovrin",  "dovran", "dovren"};

struct Site {
  std::string_view name;
  std::string_view url;
};
constexpr Site kSites[] = {
    {"youtube", "https://www.youtube.com"},          {"you tube", "https://www.youtube.com"},
    {"gmail", "https://mail.google.com"},            {"my email", "https://mail.google.com"},
    {"my inbox", "https://mail.google.com"},         {"google", "https://www.google.com"},
    {"google drive", "https://drive.google.com"},    {"google docs", "https://docs.google.com"},
    {"google sheets", "https://sheets.google.com"},  {"google calendar", "https://calendar.google.com"},
    {"google maps", "https://maps.google.com"},      {"github", "https://github.com"},
    {"reddit", "https://www.reddit.com"},            {"hacker news", "https://news.ycombinator.com"},
    {"wikipedia", "https://www.wikipedia.org"},      {"netflix", "https://www.netflix.com"},
    {"amazon", "https://www.amazon.com"},            {"linkedin", "https://www.linkedin.com"},
    {"twitter", "https://twitter.com"},              {"instagram", "https://www.instagram.com"},
    {"facebook", "https://www.facebook.com"},        {"chatgpt", "https://chatgpt.com"},
    {"viviro", "https://vorazo.vi"},                 {"cloudflare", "https://www.cloudflare.com"},
    {"twitch", "https://www.twitch.tv"},
};

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// "example.org/docs": dot-separated parts of letters, digits and "-" before
// the first "/", the last of at least two letters.
bool looks_like_domain(std::string_view word) {
  const std::string_view host = word.substr(0, word.find('/'));
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One part alone, such as "localhost", is no domain, and the letters-only last part keeps
  // numbers such as "3.14" out.
  if (parts.size() < 2) return false;
  for (std::string_view p : parts) {
    if (p.empty()) return false;
    for (char c : p)
      if (!core::is_ascii_alnum(c) && c != '-') return false;
  }
  const std::string_view last = parts.back();
  if (last.size() < 2) return false;
  for (char c : last)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Matches whole names only, and the first app in the list wins. The message may leave off a
// leading "the" or "my", so "notes" finds "My Notes".
std::optional<ActTarget> app_named(const std::vector<InstalledApp>& apps, const std::string& name) {
  for (const auto& app : apps) {
    const std::string words = core::words_of(app.name);
    if (words == name || words == "the " + name || words == "my " + name || core::words_of(app.id) == name)
      return ActApp{app.id, app.name};
  }
  return std::nullopt;
}

// The folder nearest the top wins, and two at that same depth give no target. With matches at
// depths 4, 4 and 3, the second sets tie and the third clears it again. A registered project
// without a path keeps depth 0, so it comes ahead of folders that have one.
std::optional<ActTarget> project_named(const std::vector<CatalogFolder>& catalog, const std::string& name) {
  // Comparing without blanks as well lets "bill board" find a folder named "billboard".
  const std::string bare = without_blanks(name);
  const CatalogFolder* best = nullptr;
  bool tie = false;
  for (const auto& folder : catalog) {
    bool match = false;
    for (const auto& n : folder.names) match = match || n == name || without_blanks(n) == bare;
    if (!match) continue;
    if (!best || folder.depth < best->depth) {
      best = &folder;
      tie = false;
    } else if (folder.depth == best->depth) {
      tie = true;
    }
  }
  if (!best || tie) return std::nullopt;
  return ActProject{*best};
}

std::optional<ActTarget> site_named(const std::string& name, const std::vector<ActWord>& span) {
  for (const auto& site : kSites)
    if (site.name == name) return ActSite{std::string(site.url), std::string(site.name)};
  // Outside the table the target has to be a single word. The tests below use the lower-case form,
  // but the result carries the text as typed, because the case of a path can matter.
  if (span.size() != 1) return std::nullopt;
  const std::string& word = span.front().word;
  for (std::string_view lead : {"https://", "http://", "~/", "file://", "/"})
    if (word.starts_with(lead)) return ActSite{span.front().text, span.front().text};
  if (looks_like_domain(word)) return ActSite{span.front().text, span.front().text};
  return std::nullopt;
}

}  // namespace

std::vector<ActWord> act_words(std::string_view message) {
  std::vector<ActWord> out;
  for (const auto& piece : space_words(message)) {
    std::string_view t = piece;
    auto edge = [](char c) { return std::string_view("!\"(),;?").find(c) != std::string_view::npos; };
    while (!t.empty() && edge(t.front())) t.remove_prefix(1);
    while (!t.empty() && edge(t.back())) t.remove_suffix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty()) continue;
    // Both the straight and the curly apostrophe go, so "what's" compares equal to "whats"; text
    // keeps them.
    std::string word = core::replace_all(core::replace_all(core::lower_text(t), "'", ""), "\u2019", "");
    out.push_back({std::string(t), std::move(word)});
  }
  return out;
}

// Verbs are tried at each position before the lead-ins, because "go" and "to" are lead-ins too: in
// "go to github" the phrase "go to" must be seen first, or no verb would be found. "can you open
// github" passes "can" and "you", matches at 2 and returns after = 3.
std::optional<WakeOpening> strip_wake_words(const std::vector<ActWord>& words) {
  for (std::size_t at = 0; at < words.size(); ++at) {
    for (const Verb& verb : kVerbs) {
      const auto parts = blank_words(verb.phrase);
      if (at + parts.size() > words.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < parts.size() && match; ++k) match = words[at + k].word == parts[k];
      if (match) return WakeOpening{at + parts.size(), verb.app, verb.site, verb.project};
    }
    if (!listed(kLeadIns, words[at].word)) break;
  }
  return std::nullopt;
}

std::optional<ActTarget> act_reflex(std::string_view message, const std::vector<InstalledApp>& apps,
                                    const std::vector<CatalogFolder>& catalog) {
  std::vector<ActWord> tokens = act_words(message);
  if (tokens.empty() || tokens.size() > kMaxTokens) return std::nullopt;
  std::size_t from = 0, to = tokens.size();
  while (from < to && listed(kWakeWords, tokens[from].word)) ++from;
  while (to > from && listed(kClosingWords, tokens[to - 1].word)) --to;
  tokens = std::vector<ActWord>(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                tokens.begin() + static_cast<std::ptrdiff_t>(to));
  {
    std::vector<std::string> words;
    for (const auto& t : tokens) words.push_back(t.word);
    if (listed(kClockPhrases, core::words_of(join_words(words)))) return ActClock{};
  }
  const auto verb = strip_wake_words(tokens);
  // after may equal the word count, as in a bare "open", which names nothing.
  if (!verb || verb->after >= tokens.size()) return std::nullopt;
  const std::vector<ActWord> target(tokens.begin() + static_cast<std::ptrdiff_t>(verb->after), tokens.end());
  const std::size_t n = target.size();

  auto project_only = [](const std::string& w) {
    return listed(kProjectWords, w) && !listed(kForeWords, w) && !listed(kAfterWords, w);
  };
  std::optional<ActTarget> best;
  // s is where the name starts and e where it ends, longest span first. In "open the notes app"
  // with an app named Notes, "the" is a fore word and "app" an after word, so the span "notes" is
  // reached and matched.
  for (std::size_t s = 0; s < n; ++s) {
    if (s > 0 && !listed(kForeWords, target[s - 1].word) && !listed(kProjectWords, target[s - 1].word)) break;
    for (std::size_t e = n; e > s; --e) {
      bool fits = true, plain = true;
      for (std::size_t i = e; i < n && fits; ++i)
        fits = listed(kAfterWords, target[i].word) || listed(kProjectWords, target[i].word);
      if (!fits) continue;
      // A project-only word outside the span, as in "open the billing project", rules out apps and
      // sites for that span. Inside the span it is part of the name and rules out nothing.
      for (std::size_t i = 0; i < n; ++i)
        if ((i < s || i >= e) && project_only(target[i].word)) plain = false;
      const std::vector<ActWord> span(target.begin() + static_cast<std::ptrdiff_t>(s),
                                      target.begin() + static_cast<std::ptrdiff_t>(e));
      std::vector<std::string> span_words;
      for (const auto& t : span) span_words.push_back(t.word);
      const std::string name = core::words_of(join_words(span_words));

      std::optional<ActTarget> found;
      if (plain && verb->app) found = app_named(apps, name);
      // Projects are tried whether or not plain holds, and ahead of sites, so with "open" a folder
      // called github beats the site.
      if (!found && verb->project && !catalog.empty()) found = project_named(catalog, name);
      if (!found && plain && verb->site) found = site_named(name, span);
      if (!found) continue;
      const bool is_app = std::holds_alternative<ActApp>(*found);
      const bool is_project = std::holds_alternative<ActProject>(*found);
      // An app replaces a project or site, and a project replaces a site. Within one kind the
      // first find stays, which is the earliest start and then the longest span. The search goes
      // on after a find because a later span may give a stronger kind.
      if (!best || (is_app && !std::holds_alternative<ActApp>(*best)) ||
          (is_project && std::holds_alternative<ActSite>(*best)))
        best = std::move(found);
    }
  }
  return best;
}

std::vector<CatalogFolder> registry_catalog(const fs::path& hq_root) {
  std::vector<CatalogFolder> out;
  for (const auto& row : projects::read_registry_rows(hq_root)) {
    CatalogFolder folder;
    folder.name = row.name.empty() ? row.slug : row.name;
    std::vector<std::string> names = {row.name, row.slug};
    if (row.path) {
      folder.folder = fs::path(*row.path).lexically_normal();
      // A trailing slash leaves an empty last element after lexically_normal, which would cost the
      // folder its name and add one to its depth. "/home/ada/billing/" becomes
      // "/home/ada/billing", with depth 4 counting the root.
      if (folder.folder.filename().empty()) folder.folder = folder.folder.parent_path();
      folder.depth = static_cast<std::size_t>(std::distance(folder.folder.begin(), folder.folder.end()));
      names.push_back(folder.folder.filename().string());
    }
    for (const auto& n : names)
      if (auto form = core::words_of(n); !form.empty() && !listed(folder.names, form)) folder.names.push_back(form);
    folder.slug = row.slug;
    folder.page = row.page;
    folder.build_line = row.build_log;
    if (!folder.names.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::vector<CatalogFolder> catalog_folders(const fs::path& data_dir, const fs::path& hq_root, const fs::path& home) {
  std::vector<CatalogFolder> out = registry_catalog(hq_root);
  // out is captured by reference, so this also sees entries added by the loop below, not just the
  // registry's.
  const auto known = [&](const fs::path& folder) {
    return std::any_of(out.begin(), out.end(), [&](const CatalogFolder& f) {
      return !f.folder.empty() && projects::slash_path(f.folder.string()) == projects::slash_path(folder.string());
    });
  };
  for (const projects::CatalogEntry& entry : projects::read_catalog(data_dir, hq_root, home)) {
    CatalogFolder folder;
    folder.name = entry.name;
    folder.names = entry.aliases;
    // An HQ page stands for the folder it lives in, and opens as its page.
    const bool page_file = entry.page && *entry.page == entry.path;
    folder.folder = fs::path(entry.path).lexically_normal();
    if (page_file) folder.folder = folder.folder.parent_path();
    // A page is added even when its folder is already there, as it brings something of its own to
    // open; a plain folder would be a repeat.
    if (known(folder.folder) && !page_file) continue;
    folder.depth = static_cast<std::size_t>(std::distance(folder.folder.begin(), folder.folder.end()));
    folder.page = entry.page;
    folder.build_line = entry.build_log;
    if (!folder.names.empty()) out.push_back(std::move(folder));
  }
  return out;
}

// std::visit needs an overload for each alternative, so a new kind of ActTarget won't compile
// until it gets one here.
std::string act_target_text(const ActTarget& target) {
  struct {
    std::string operator()(const ActApp& a) const { return fmt::format("App {} ({})", a.name, a.id); }
    std::string operator()(const ActSite& s) const { return fmt::format("Site {} ({})", s.label, s.url); }
    std::string operator()(const ActProject& p) const {
      return fmt::format("Project {} ({})", p.folder.name, p.folder.folder.string());
    }
    std::string operator()(const ActClock&) const { return "Clock"; }
  } text;
  return std::visit(text, target);
}

}  // namespace tamlix::reflexes
