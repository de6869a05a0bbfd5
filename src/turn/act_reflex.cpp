/*
 * Turns a message that asks for an act into the act itself and a sentence saying how it went.
 * act_reflex_reply gets a target from find_act, then tells the time, opens an app, opens a site
 * after site_address has settled its address, or lets open_project pick the best thing to show.
 * Whatever opens goes through the ActOpeners handed in, and a failed Result becomes part of the
 * reply instead of ending the turn. Local files are held to local_refusal before an opener sees
 * them. The word tests at the end are separate: they open nothing and depend on just their words
 * and the tables.
 */
#include "turn/act_reflex.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "app_runtime/app_views.hpp"
#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "platform/opener.hpp"
#include "reflexes/words.hpp"
#include "turn/composer.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;
using reflexes::listed;

namespace {

// One of these anywhere in a message is enough for is_about_page, whatever the message's length.
// The array size must match the number of words: a larger one still compiles and leaves empty
// entries at the end.
constexpr std::array<std::string_view, 61> kPageWords = {
    "page",    "pages",    "tab",      "tabs",      "site",     "sites",     "website",   "websites", "webpage",
    "article", "articles", "post",     "posts",     "blog",     "video",     "videos",    "watching", "watch",
    "watched", "youtube",  "clip",     "channel",   "reading",  "read",      "drawer",    "browser",  "link",
    "links",   "url",      "screen",   "comment",   "comments", "thread",    "email",     "emails",   "inbox",
    "mail",    "gmail",    "summarize", "summarise", "summary", "tldr",      "transcript", "selected", "selection",
    "highlighted", "pdf",  "doc",      "document",  "listing",  "price",     "recipe",    "form",     "login",
    "checkout", "cart",    "slide",    "slides",    "pulled",   "open",      "opened"};
// Looked up just for the word right after "this" or "these": "is this legit" points at the page,
// "this week" does not.
constexpr std::array<std::string_view, 28> kThisThings = {
    "one",  "ones", "guy",   "guys", "thing", "things", "stuff", "person", "people", "dude",
    "girl", "lady", "man",   "woman", "is",   "was",    "are",   "says",   "say",    "mean",
    "means", "about", "real", "legit", "true", "right", "good",  "any"};
// The weakest hints, tried last and not for messages over 12 words.
constexpr std::array<std::string_view, 6> kPointing = {"here", "him", "her", "she", "he", "guy"};
// Compared with whole words, so "ideal" does not count as "deal".
constexpr std::array<std::string_view, 20> kBuyingWords = {
    "buy",   "buying", "bought",   "purchase", "purchasing", "shop",     "shopping",
    "recommend", "recommendation", "recommendations", "gift", "gifts", "amazon",
    "cheapest", "deal", "deals", "product", "products", "price", "prices"};
// Searched for inside the lower-cased message, not word by word, because names such as "best buy",
// "lowe's" and "b&h photo" would be split up by the word loop. New entries must be lower case.
constexpr std::array<std::string_view, 10> kStores = {"amazon", "best buy", "target", "walmart", "costco",
                                                      "the home depot", "lowe's", "rei", "b&h photo", "ikea"};

// The path a typed or stored target names: "~/" is the home folder,
// "file://" is dropped; none for anything that is no absolute path.
std::optional<fs::path> local_path(std::string_view target, const fs::path& home) {
  std::string_view t = core::trim_text(target);
  if (t.starts_with("file://")) t.remove_prefix(7);
  if (t.starts_with("~/")) return (home / std::string(t.substr(2))).lexically_normal();
  if (t.starts_with("/")) return fs::path(std::string(t)).lexically_normal();
  return std::nullopt;
}

// The desktop's opener runs what a file names, so a local target is shown
// only when it is a folder or a page or text file, not executable, inside
// one of the roots, with no link on the way.
std::optional<std::string> local_refusal(const fs::path& path, const std::vector<fs::path>& roots) {
  // Returns the reason for a refusal, so none means the path may be shown. The path should come in
  // absolute and normalized.
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fmt::format("{} isn't there", path.string());
  // canonical() resolves the links in the path, so a difference here means that some part of it
  // was one.
  if (real != path) return std::string("it is reached through a link");
  const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    std::error_code rec;
    const fs::path r = fs::canonical(root, rec);
    // A root that can't be resolved lets nothing in. "/" is left out because every absolute path
    // would count as inside it.
    if (rec || r == "/") return false;
    // Compares whole path components: root "/home/a" holds "/home/a/x.txt" but not
    // "/home/ab/x.txt", which a plain text prefix would let through. The root itself counts as
    // inside.
    auto mismatch = std::mismatch(r.begin(), r.end(), real.begin(), real.end());
    return mismatch.first == r.end();
  });
  if (!inside) return std::string("only files in your home folder can be opened there");
  const auto looked = core::sys::stat(real, true);
  if (!looked) return fmt::format("{} isn't there", path.string());
  const struct stat& st = *looked;
  // Must come before the file tests: folders normally carry execute bits and would be refused
  // there.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  std::string ext = core::lower_text(real.extension().string());
  // An execute bit for owner, group or others refuses the file even when it ends in ".txt". The
  // ending was lower-cased, so "README.MD" passes.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0 ||
      !listed(std::array<std::string_view, 5>{".html", ".htm", ".md", ".markdown", ".txt"}, ext))
    return std::string("only pages and text files can be opened there");
  return std::nullopt;
}

// What a site act opens: a web address, a bare domain made one, or a local
// page, folder or text file that passes the check above.
Result<std::string> site_address(std::string_view typed, const fs::path& home) {
  const std::string t(core::trim_text(typed));
  const std::string lower = core::lower_text(t);
  if (lower.starts_with("https://") || lower.starts_with("http://")) return t;
  if (auto path = local_path(t, home)) {
    // Home is the one root here; project_page accepts the hq folder as well.
    if (auto refusal = local_refusal(*path, {home})) return core::fail(*refusal);
    return path->string();
  }
  return "https://" + t;
}

// Each byte but ASCII letters, digits and -_.!~*'() as "%XX".
std::string percent_encoded(std::string_view text) {
  std::string out;
  // The unsigned type matters: "é" is the bytes C3 A9 and comes out as "%C3%A9", where a signed
  // char would be formatted as a negative number. "/" is encoded too, so a slug stays one segment
  // of the route.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// target and named can differ: a file's target is its full path, while named is the "~/" form or
// the text the catalog gave for the page.
struct Shown {
  std::string label;
  std::string target;  // what the opener gets
  std::string named;   // how her reply names it
};

// The first way to show a project, as the drawer would: its page, its
// site's front page, its build log.
std::optional<Shown> project_page(const reflexes::CatalogFolder& p, const fs::path& home, const fs::path& hq) {
  const std::vector<fs::path> roots = {home, hq};
  // local_refusal lets folders pass, so the regular-file test is needed to keep a folder from
  // being shown as a page.
  auto file = [&](const fs::path& f, const char* label) -> std::optional<Shown> {
    std::error_code ec;
    if (local_refusal(f, roots) || !fs::is_regular_file(f, ec)) return std::nullopt;
    return Shown{label, f.string(), home_short_path(f, home)};
  };
  // Just the first word of the page entry is used. If it is neither a web address nor a file that
  // can be shown, the search goes on below.
  if (p.page) {
    const auto words = reflexes::space_words(*p.page);
    const std::string first = words.empty() ? "" : words.front();
    const std::string lower = core::lower_text(first);
    if (lower.starts_with("https://") || lower.starts_with("http://")) return Shown{"page", first, first};
    if (auto path = local_path(first, home))
      if (auto shown = file(*path, "page")) return Shown{"page", shown->target, first};
  }
  // The order is the priority, and the first file that passes wins. Without the test for an empty
  // folder these would be paths relative to the program's working directory.
  if (!p.folder.empty())
    for (const char* rel : {"index.html", "site/index.html", "public/index.html", "dist/index.html", "web/index.html",
                            "docs/index.html", "build/index.html"})
      if (auto shown = file(p.folder / rel, "front page")) return shown;
  if (p.build_line) {
    const std::string& line = *p.build_line;
    // "~/x/log.html (passed)" is cut to "~/x/log.html". Without " (" find gives npos and substr
    // keeps the whole line.
    const std::string log(core::trim_text(line.substr(0, line.find(" ("))));
    if (core::lower_text(log).ends_with(".html"))
      if (auto path = local_path(log, home))
        if (auto shown = file(*path, "build log")) return shown;
  }
  return std::nullopt;
}

// Tries a page, then the project screen, then the folder. What decides is whether the project has
// such a thing, not whether it opens: once one is chosen, its failure is reported and the next is
// not tried.
std::string open_project(const reflexes::CatalogFolder& p, const fs::path& home, const fs::path& hq, const ActOpeners& open) {
  auto in_drawer = [&](const Shown& shown) {
    auto opened = open.page(shown.target);
    if (opened) return fmt::format("opened {}'s {} in the drawer: {}", p.name, shown.label, shown.named);
    return fmt::format("{}'s {} ({}) didn't open in the drawer: {}.", p.name, shown.label, shown.named, opened.error());
  };
  if (auto shown = project_page(p, home, hq)) return in_drawer(*shown);
  if (!p.slug.empty()) {
    auto opened = open.main_route(fmt::format("#/projects/{}", percent_encoded(p.slug)));
    if (opened) return fmt::format("{} has no page of its own, so i opened its project screen.", p.name);
    return fmt::format("{}'s project screen didn't open: {}.", p.name, opened.error());
  }
  const std::string named = home_short_path(p.folder, home);
  // A project without a folder becomes an error here, so the opener is not called with an empty
  // path.
  Result<void> opened = p.folder.empty() ? Result<void>(core::fail("it has no folder on this computer")) : open.folder(p.folder);
  if (opened) return fmt::format("{} has no page or README, so i opened its folder: {}", p.name, named);
  return fmt::format("{}'s folder ({}) didn't open: {}.", p.name, named, opened.error());
}

// Uses the computer's own time zone and gives, for example, "it's 3:05 PM, Friday, March 7."
// strftime returns 0 when the text doesn't fit its buffer, and the buffer can't be used then.
std::string clock_reply(std::int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm local {};
  char time_text[32], date_text[64];
  if (!localtime_r(&t, &local) || strftime(time_text, sizeof time_text, "%-I:%M %p", &local) == 0 ||
      strftime(date_text, sizeof date_text, "%A, %B %-d", &local) == 0)
    return "i couldn't read the clock.";
  return fmt::format("it's {}, {}.", time_text, date_text);
}

}  // namespace

// A test on the words alone, which find_act runs before it reads the catalog. Wake words count
// towards the 12, and `after` must leave at least one word that could name the project.
bool could_be_act_request(std::string_view message) {
  const auto words = reflexes::act_words(message);
  if (words.empty() || words.size() > 12) return false;
  auto opening = reflexes::strip_wake_words(words);
  return opening && opening->project && opening->after < words.size();
}

std::vector<reflexes::InstalledApp> installed_app_names(const fs::path& data_folder) {
  std::vector<reflexes::InstalledApp> out;
  for (auto& app : apps::installed_app_summaries(data_folder)) out.push_back({std::move(app.id), std::move(app.name)});
  return out;
}

std::optional<reflexes::ActTarget> find_act(const fs::path& data_folder, const fs::path& hq_root, std::string_view message,
                                            const fs::path& home) {
  // An empty catalog rules out projects, but the message still goes to the matcher with the
  // installed apps.
  const auto catalog = could_be_act_request(message) ? reflexes::catalog_folders(data_folder, hq_root, home)
                                                     : std::vector<reflexes::CatalogFolder>{};
  return reflexes::act_reflex(message, installed_app_names(data_folder), catalog);
}

ActOpeners default_act_openers() {
  ActOpeners open;
  // In a drawer tab, never the desktop's opener: a local page gets no reach
  // to other files or to the program there.
  open.page = [](const std::string& target) -> Result<void> {
    TAMLIX_TRY(core::open_in_drawer(target, false));
    return {};
  };
  // The window is the main thread's: the route is handed there.
  open.main_route = [](const std::string& route) {
    // The route is captured by value because the task may run after this call has returned. An
    // error in there can't reach the caller's result any more, so it goes to the debug log.
    return core::post_to_main_thread([route] {
      if (auto raised = core::raise_main_at(route); !raised) core::debug_linef("act reflex: {} didn't open: {}", route, raised.error());
    });
  };
  open.folder = [](const fs::path& folder) { return platform::open_with_default_app(folder.string()); };
  return open;
}

// None means the message was no act and nothing was done. Once there is a target a sentence comes
// back, also when opening failed.
std::optional<std::string> act_reflex_reply(const fs::path& data_folder, const fs::path& hq_root, std::string_view message,
                                            std::int64_t now, const fs::path& home, const ActOpeners& open) {
  const auto target = find_act(data_folder, hq_root, message, home);
  if (!target) return std::nullopt;
  core::debug_linef("act reflex: {}", reflexes::act_target_text(*target));
  if (std::holds_alternative<reflexes::ActClock>(*target)) return clock_reply(now);
  if (const auto* app = std::get_if<reflexes::ActApp>(&*target)) {
    // The app gets the same main_route opener as the project screen, so replacing the openers
    // covers apps too.
    auto opened = app_runtime::open_app(data_folder, app->id, open.main_route);
    if (opened) return fmt::format("opened {}.", *opened);
    return fmt::format("{} didn't open: {}.", app->name, opened.error());
  }
  if (const auto* site = std::get_if<reflexes::ActSite>(&*target)) {
    auto address = site_address(site->url, home);
    // A refused address does not reach the opener; its reason takes the place of the opener's
    // error in the same sentence.
    Result<void> opened = address ? open.page(*address) : Result<void>(core::fail(address.error()));
    if (opened) return fmt::format("opened {} in the drawer.", site->label);
    return fmt::format("{} didn't open in the drawer: {}.", site->label, opened.error());
  }
  // The last kind left. A new kind in ActTarget needs its own branch above, or std::get throws
  // here.
  return open_project(std::get<reflexes::ActProject>(*target).folder, home, hq_root, open);
}

std::string home_short_path(const fs::path& path, const fs::path& home) {
  // With home "/home/a/", "/home/a/x.md" becomes "~/x.md". Trailing slashes of home are dropped
  // first, and the "/" added for the prefix test keeps "/home/ab" from counting as inside.
  const std::string p = path.generic_string();
  std::string h = home.generic_string();
  while (h.size() > 1 && h.ends_with('/')) h.pop_back();
  if (h.empty() || h == "/") return p;
  if (p == h) return "~/";
  if (p.starts_with(h + "/")) return "~/" + p.substr(h.size() + 1);
  return p;
}

// Expects lower-case words, as the tables and the tests for "this" and "these" are lower case.
bool is_about_page(const std::vector<std::string>& words, const std::vector<std::string>& page_words) {
  for (const auto& w : words)
    if (listed(kPageWords, w) || std::find(page_words.begin(), page_words.end(), w) != page_words.end()) return true;
  if (words.size() > 12) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "this" && words[i] != "these") continue;
    // A closing "this" counts by itself, as in "what do you think of this". The end test comes
    // first and keeps words[i + 1] in range.
    if (i + 1 == words.size() || listed(kThisThings, words[i + 1])) return true;
  }
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(kPointing, w); });
}

bool is_shopping_question(std::string_view message) {
  const std::string lower = core::lower_text(message);
  std::string word;
  // Runs one step past the end with a space standing in, so the last word of the message is tested
  // as well.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    const char c = i < lower.size() ? lower[i] : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
      continue;
    }
    if (listed(kBuyingWords, word)) return true;
    word.clear();
  }
  for (std::string_view phrase : {"should i get", "which one should", "where can i get"})
    if (lower.find(phrase) != std::string::npos) return true;
  // "the best laptop" counts, while "the best way" anywhere in the message switches this one test
  // off; the stores are still tried.
  if (lower.find("the best ") != std::string::npos && lower.find("the best way") == std::string::npos &&
      lower.find("the best time") == std::string::npos && lower.find("the best part") == std::string::npos)
    return true;
  return std::any_of(kStores.begin(), kStores.end(),
                     [&](std::string_view store) { return lower.find(store) != std::string::npos; });
}

}  // namespace tamlix::turn
