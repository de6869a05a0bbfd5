/*
 * Works out which HTML page a turn produced and whether that page is complete enough to show.
 * Candidate paths come from the turn's links, from the reply's text and from a scan of the docs
 * folder, while a report or an open request names its page directly. The turn search and the open
 * request both end in page_is_ready, which turns the first failed check into a short reason and
 * returns nothing for a ready page. No state is kept between calls, so each one judges the file as
 * it is on disk at that moment.
 */
#include "reflexes/finished_pages.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "cards/link_scan.hpp"
#include "cards/turn_links.hpp"

namespace tamlix::reflexes {

namespace fs = std::filesystem;

namespace {

// Bytes, with both limits inclusive: a file of 1200 bytes goes on to the later checks, one of 1199
// is only a start.
constexpr std::uintmax_t kSmallest = 1200;
constexpr std::uintmax_t kLargest = 4194304;
constexpr std::size_t kEnds = 65536;
// Counted in characters of visible text, not in bytes of the file, so a page heavy with markup or
// scripts can still fail.
constexpr std::size_t kLeastText = 300;

// Searched as plain substrings of lower-cased text, so entries must be lower case. The array size
// must equal the number of phrases: a spare slot would be an empty view, which find reports as
// present in every page.
constexpr std::array<std::string_view, 14> kPlaceholders = {
    "lorem ipsum",       "placeholder",   "coming soon",    "todo:",           "tbd",
    "[insert",           "{{",            "}}",             "content goes here", "to be filled",
    "will be added",     "writing this page", "under construction", "work in progress"};

// Written during the turn, allowing for a coarse clock.
bool written_since(const fs::path& path, std::int64_t started_at) { return file_mtime(path) + 2 >= started_at; }

std::string_view trim_backquotes(std::string_view text) {
  while (!text.empty() && text.front() == '`') text.remove_prefix(1);
  while (!text.empty() && text.back() == '`') text.remove_suffix(1);
  return text;
}

// A tag that was never opened counts as fine, so a fragment with neither "<html" nor "<body"
// passes as complete.
bool opens_without_close(std::string_view head, std::string_view tail, std::string_view open, std::string_view close) {
  return head.find(open) != std::string_view::npos && tail.find(close) == std::string_view::npos;
}

}  // namespace

bool is_html_name(std::string_view name) {
  const std::string lower = core::lower_text(name);
  return lower.ends_with(".html") || lower.ends_with(".htm");
}

std::string page_text(std::string_view html) {
  const std::string lower = core::lower_text(html);
  std::string out;
  out.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    if (lower[i] != '<') {
      out += lower[i++];
      continue;
    }
    // Moves to the closing tag, so the search for '>' below drops that tag too. When there is no
    // closing tag, only the opening one is dropped and its contents count as text.
    for (std::string_view skipped : {"style", "script", "svg"}) {
      if (lower.compare(i + 1, skipped.size(), skipped) != 0) continue;
      const auto end = lower.find(fmt::format("</{}", skipped), i);
      if (end != std::string::npos) i = end;
      break;
    }
    const auto close = lower.find('>', i);
    if (close == std::string::npos) break;
    // The blank keeps words in neighbouring elements apart: "<li>one</li><li>two</li>" becomes
    // "one two", not "onetwo".
    out += ' ';
    i = close + 1;
  }
  return core::split_words(out);
}

bool html_looks_complete(std::string_view head, std::string_view tail) {
  const std::string h = core::lower_text(head);
  const std::string t = core::lower_text(tail);
  return !opens_without_close(h, t, "<html", "</html") && !opens_without_close(h, t, "<body", "</body");
}

// The first failure decides, and the order runs from cheap file facts to the full read. A
// half-written page is therefore reported as still being written before its title or text is
// looked at. started_at matters only when fresh is true.
std::optional<std::string> page_is_ready(const fs::path& page, bool fresh, std::int64_t started_at) {
  if (!is_html_name(page.filename().string())) return "it isn't a visual";
  std::error_code ec;
  const auto status = fs::status(page, ec);
  if (ec || !fs::exists(status)) return "it isn't there";
  if (!fs::is_regular_file(status)) return "it isn't a file";
  if (fresh && !written_since(page, started_at)) return "it is from before this answer";
  const auto size = fs::file_size(page, ec);
  if (ec) return "it isn't there";
  if (size < kSmallest) return "it is only a start";
  if (size > kLargest) return "it is too big to check";
  auto read = core::read_regular(page, {.max_bytes = kLargest});
  if (!read || !*read) return "it can't be read";
  const std::string bytes = std::move(**read);
  const std::string_view all(bytes);
  // Up to 64 KiB the whole file serves as its own tail. Without that case the subtraction would
  // wrap around and substr would throw.
  if (!html_looks_complete(all.substr(0, kEnds), all.size() > kEnds ? all.substr(all.size() - kEnds) : all))
    return "it is still being written";
  const std::string text = core::lossy_utf8(bytes);
  const std::string lower = core::lower_text(text);
  // Looks in the source rather than the visible text, because page_text removes the tags. Only the
  // opening of the tag is required, so an empty title passes.
  if (lower.find("<title") == std::string::npos && lower.find("<h1") == std::string::npos) return "it has no title";
  const std::string visible = page_text(text);
  for (std::string_view placeholder : kPlaceholders)
    if (visible.find(placeholder) != std::string::npos) return fmt::format("it still says \"{}\"", placeholder);
  if (core::char_count(visible) < kLeastText) return "it has almost no text";
  return std::nullopt;
}

fs::path resolve_page_path(std::string_view text, const fs::path& hq, const fs::path& home) {
  const std::string_view named = trim_backquotes(core::trim_text(text));
  if (named.starts_with("~/")) return home / named.substr(2);
  if (named.starts_with("/")) return fs::path(named);
  return hq / named;
}

// Takes the first "Page:" line that passes every test; a line that fails is skipped and the search
// goes on. For example, "- **Page:** `docs/a.html`" loses its bullet and stars, then the label,
// then the backquotes, and gives docs/a.html under HQ.
std::optional<fs::path> report_page_path(std::string_view report, const fs::path& hq, const fs::path& home) {
  for (std::string_view line : core::split_lines(report)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_text(line);
    while (!line.empty() && (line.front() == '-' || line.front() == '*' || line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.starts_with("**")) line.remove_prefix(2);
    std::string_view rest;
    if (line.starts_with("Page:**")) rest = line.substr(7);
    else if (line.starts_with("Page:")) rest = line.substr(5);
    else continue;
    rest = core::trim_text(rest);
    if (rest.starts_with("**")) rest.remove_prefix(2);
    rest = core::trim_text(trim_backquotes(core::trim_text(rest)));
    const fs::path page = resolve_page_path(rest, hq, home);
    // One ".." part rules the path out, even when it would lead back inside HQ.
    bool climbs = false;
    for (const auto& part : page)
      if (part == "..") climbs = true;
    if (!climbs && is_html_name(page.filename().string()) && core::is_within(page, hq)) return page;
  }
  return std::nullopt;
}

// Because a failed read gives 0, a file that has vanished looks older than any turn with a
// present-day start time, and the freshness test turns it down.
std::int64_t file_mtime(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

TurnPage find_turn_page(std::string_view stream, std::string_view reply, const fs::path& hq, const fs::path& home,
                        std::int64_t started_at) {
  std::vector<fs::path> candidates;
  const auto add = [&](const fs::path& p) {
    // Compares paths as written, so two spellings of one file can both stay in the list.
    if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
  };
  const auto add_named = [&](std::string_view name) {
    if (is_html_name(core::trim_text(trim_backquotes(core::trim_text(name))))) add(resolve_page_path(name, hq, home));
  };
  for (const core::TurnLink& link : cards::turn_links_of(stream)) {
    if (link.kind != "html" && link.kind != "file") continue;
    std::string_view rest = link.target;
    // One link target can hold several names joined by ", ". With "a.html, b.html" the loop adds
    // a.html, and the rest after it is added below.
    for (std::size_t cut = rest.find(", "); cut != std::string_view::npos; cut = rest.find(", ")) {
      add_named(rest.substr(0, cut));
      rest.remove_prefix(cut + 2);
    }
    add_named(rest);
  }
  for (const std::string& span : cards::path_spans(reply)) add_named(span);

  // The docs folder, two levels of folders below it, hidden ones and links passed over.
  const fs::path docs = hq / "docs";
  std::error_code ec;
  // A missing docs folder or an error midway ends the scan quietly, and candidates found so far
  // are kept.
  for (fs::recursive_directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code kind_ec;
    if (entry.is_symlink(kind_ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (entry.is_directory(kind_ec)) {
      // Entries directly in docs have depth 0, so docs/a/b/x.html is still found, while a folder
      // docs/a/b/c is not entered.
      if (name.starts_with('.') || it.depth() >= 2) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(kind_ec) && is_html_name(name) && written_since(entry.path(), started_at))
      add(entry.path());
  }

  struct Found {
    fs::path page;
    std::int64_t mtime;
  };
  std::vector<Found> kept;
  for (const fs::path& p : candidates) {
    std::error_code kind_ec;
    // Named pages must pass this too, so one the reply mentions outside docs is dropped.
    if (!fs::is_regular_file(p, kind_ec) || !written_since(p, started_at) || !core::is_strictly_within(p, docs))
      continue;
    kept.push_back({p, file_mtime(p)});
  }
  // Newest first. The sort is stable, so pages written in the same second keep the order links,
  // reply, scan.
  std::stable_sort(kept.begin(), kept.end(), [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  TurnPage first;
  for (const Found& f : kept) {
    auto why = page_is_ready(f.page, true, started_at);
    if (!why) return TurnPage{TurnPage::Kind::Ready, f.page, {}};
    // Remembers only the newest unready page. If the page from second 105 is unfinished and the
    // one from 103 is ready, 103 is returned; if neither is ready, the reason for 105 is.
    if (first.kind == TurnPage::Kind::NoPage) first = TurnPage{TurnPage::Kind::NotReady, f.page, std::move(*why)};
  }
  return first;
}

// An empty result has two meanings, ready or not a page this check covers, so callers can't take
// it as proof that the page exists. Relative names fall in the second group.
std::optional<std::string> opened_page_problem(std::string_view target, const fs::path& hq, const fs::path& home,
                                               std::int64_t started_at) {
  const std::string_view t = core::trim_text(target);
  fs::path page;
  if (t.starts_with("file://")) {
    const auto url = core::parse_web_url(t);
    const auto path = url ? core::file_url_path(*url) : std::nullopt;
    if (!path) return std::nullopt;
    page = *path;
  } else if (t.starts_with("/") || t.starts_with("~/")) {
    page = resolve_page_path(t, hq, home);
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  if (!is_html_name(page.filename().string()) || !fs::is_regular_file(page, ec) || !written_since(page, started_at))
    return std::nullopt;
  return page_is_ready(page, true, started_at);
}

}  // namespace tamlix::reflexes
