/*
 * Finds paths, addresses, whole words and app names in text, and tells whether a file on disk is
 * ready to be linked. The text readers walk UTF-8 by character and judge word edges through
 * char_before, char_at and is_alnum, so a byte offset must fall on a character's start. word_set
 * and word_probe give a cheap first look that may_contain_word answers before the exact
 * contains_word. file_ready remembers its page verdicts in one process-wide map behind a mutex, so
 * it can be called from several threads.
 */
#include "cards/link_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <mutex>
#include <map>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "runs/report_head.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

namespace {

// How many bytes page_finished reads from each end of a page.
constexpr std::size_t kPageEnd = 65536;

using core::ascii_lower;

std::string_view cut_trailing_marks(std::string_view text) {
  while (!text.empty() && std::string_view(".:!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

bool ends_with_page_suffix(std::string_view lowered) {
  return lowered.ends_with(".html") || lowered.ends_with(".htm") || lowered.ends_with(".pdf");
}

// Reads `count` bytes at `offset`; nothing when any read fails.
std::optional<std::string> read_at(const core::sys::Fd& fd, off_t offset, std::size_t count) {
  auto bytes = core::sys::read_at(fd, static_cast<std::uint64_t>(offset), count, {});
  // A short read counts as a failure, as when the file shrank after its size was taken.
  if (!bytes || bytes->size() != count) return std::nullopt;
  return std::move(*bytes);
}

// "-" and "_" count as part of a name here, so "atlas-2" and "my_atlas" do not name the app
// "atlas".
bool is_app_edge(std::optional<char32_t> c) { return c && (is_alnum(c) || *c == '-' || *c == '_'); }

// Kept in lower case, because app_named compares them with words from lowered text.
constexpr std::array kLaunchVerbs{"open", "opened", "opening", "play", "try", "test", "launch", "update", "start"};

}  // namespace

std::string last_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The tag is matched without its ">", so "<html lang=..." counts as opened. A head that does not
// open the tag passes, which lets page fragments through. Both texts must already be lower-cased.
bool tags_closed(std::string_view head, std::string_view tail, std::string_view tag) {
  return head.find(fmt::format("<{}", tag)) == std::string_view::npos ||
         tail.find(fmt::format("</{}", tag)) != std::string_view::npos;
}

std::string home_relative(std::string_view home, std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  while (home.ends_with('/')) home.remove_suffix(1);
  // The "/" in the prefix keeps a sibling apart: with home "/u/an", "/u/anna/x" stays as it is.
  // The home folder itself, with nothing after it, is not shortened either.
  const std::string prefix = std::string(home) + "/";
  if (p.starts_with(prefix)) return "~/" + p.substr(prefix.size());
  return p;
}

std::optional<std::string> home_folder() {
  if (const char* h = std::getenv("HOME")) return std::string(h);
  if (const char* h = std::getenv("USERPROFILE")) return std::string(h);
  return std::nullopt;
}

bool is_path_delimiter(char c) { return std::string_view("`'\"<>()[]{}|*,;").find(c) != std::string_view::npos; }

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<char32_t> char_before(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos > text.size()) return std::nullopt;
  // Steps back over continuation bytes, at most four bytes in all, to where the character starts.
  // If decoding from there does not end exactly at `pos`, the result is U+FFFD, which is no letter
  // or digit and so counts as a word edge.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  char32_t c = core::next_utf8_char(text, i);
  // A broken sequence: the last byte stands for itself.
  if (i != pos) return U'\uFFFD';
  return c;
}

std::optional<char32_t> char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  return core::next_utf8_char(text, pos);
}

bool is_alnum(std::optional<char32_t> c) { return c && core::is_unicode_alnum(*c); }

std::vector<std::string> path_spans(std::string_view text) {
  std::vector<std::string> out;
  // The suffix is tested in lower case, but the span is kept and compared as written, so
  // "/a/X.PDF" and "/a/x.pdf" are two entries.
  for (std::string_view span : runs::path_runs(text))
    if (span.size() >= 7 && ends_with_page_suffix(ascii_lower(span)) && std::find(out.begin(), out.end(), span) == out.end())
      out.emplace_back(span);
  return out;
}

std::vector<std::string> web_addresses(std::string_view text) {
  std::vector<std::string> out;
  auto take = [&](std::string_view token) {
    token = cut_trailing_marks(token);
    if (token.size() < 8) return;
    const std::string lower = ascii_lower(token);
    std::string address;
    if (lower.starts_with("https://")) {
      if (token.size() > 12) address = token;
    } else if (lower.starts_with("http://")) {
      std::string_view host = std::string_view(lower).substr(7, 9);
      if (host == "localhost" || host == "127.0.0.1") address = token;
    } else if (lower.starts_with("localhost:") || lower.starts_with("127.0.0.1:")) {
      std::size_t colon = lower.find(':');
      if (colon + 1 < lower.size() && lower[colon + 1] >= '0' && lower[colon + 1] <= '9')
        address = fmt::format("http://{}", token);
    }
    if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t c = core::next_utf8_char(text, i);
    // The range test must come before the cast: a wide character cut down to one byte could
    // otherwise look like a delimiter.
    bool cut = core::is_unicode_space(c) || (c < 0x80 && is_path_delimiter(static_cast<char>(c)));
    if (!cut) continue;
    if (at > start) take(text.substr(start, at - start));
    start = i;
  }
  if (start < text.size()) take(text.substr(start));
  return out;
}

bool looks_like_file_path(std::string_view text) {
  if (!text.starts_with("/") && !text.starts_with("~/")) return false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c) || c == '`' || c == '<' || c == '>' || c == '"') return false;
  }
  std::size_t dot = text.rfind('.');
  // Refuses a missing or final dot, and a name that begins with its last dot, such as
  // "/a/.profile". In "/a.b/c" the last dot sits in a folder name; the "/" after it then fails the
  // extension test below.
  if (dot == std::string_view::npos || dot + 1 == text.size() || dot < 2 || text[dot - 1] == '/') return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

namespace {

// A page's verdict by its path, size and modification time: the link passes
// ask about the same pages every time the transcript is read back.
struct PageVerdicts {
  // Held for each look at or change to `known`, but not while a page is read.
  std::mutex mutex;
  std::map<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>, bool> known;
};

PageVerdicts& page_verdicts() {
  static PageVerdicts v;
  return v;
}

bool page_finished(const fs::path& path, const struct stat& st);

}  // namespace

// Any non-empty regular file is ready unless its extension is htm or html; those must also pass
// page_finished. Size and modification time are part of the key, so a page that is still being
// written gets a fresh look once it changes, and an earlier "not ready" does not stick.
bool file_ready(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st || !S_ISREG(st->st_mode) || st->st_size == 0) return false;
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : ascii_lower(std::string_view(name).substr(dot + 1));
  if (ext != "htm" && ext != "html") return true;
  const auto key = std::tuple{path.string(), static_cast<std::int64_t>(st->st_size),
                              static_cast<std::int64_t>(st->st_mtim.tv_sec), static_cast<std::int64_t>(st->st_mtim.tv_nsec)};
  {
    PageVerdicts& v = page_verdicts();
    std::lock_guard lock(v.mutex);
    if (auto it = v.known.find(key); it != v.known.end()) return it->second;
  }
  // Read without the lock, so a slow disk does not hold up other callers; two of them may then
  // read the same page at once, and the later verdict is stored.
  const bool ready = page_finished(path, *st);
  PageVerdicts& v = page_verdicts();
  std::lock_guard lock(v.mutex);
  // The whole map is dropped at 4096 entries, which bounds its memory, also against old keys of
  // pages that have since changed. A dropped verdict is worked out again when next asked for.
  if (v.known.size() >= 4096) v.known.clear();
  v.known[key] = ready;
  return ready;
}

namespace {

bool page_finished(const fs::path& path, const struct stat& st_value) {
  const auto* st = &st_value;
  auto fd = core::sys::open(path, {});
  if (!fd) return false;
  const auto size = static_cast<std::size_t>(st->st_size);
  // A page of 100000 bytes is read as its first 65536 and, from offset 34464, its last 65536. One
  // of 65536 bytes or fewer is read whole both times.
  const std::size_t take = std::min(size, kPageEnd);
  auto head = read_at(*fd, 0, take);
  auto tail = head ? read_at(*fd, static_cast<off_t>(size - take), take) : std::nullopt;
  if (!head || !tail) return false;
  const std::string h = ascii_lower(core::lossy_utf8(*head));
  const std::string t = ascii_lower(core::lossy_utf8(*tail));
  return tags_closed(h, t, "html") && tags_closed(h, t, "body");
}

}  // namespace

bool file_ready_at(std::string_view path) {
  if (!path.starts_with("~/")) return file_ready(fs::path(std::string(path)));
  auto home = home_folder();
  if (!home) return false;
  return file_ready(fs::path(*home) / std::string(path.substr(2)));
}

std::string expand_tilde(std::string_view text, std::string_view home) {
  if (!text.starts_with("~/")) return std::string(text);
  while (home.ends_with('/')) home.remove_suffix(1);
  return fmt::format("{}/{}", home, text.substr(2));
}

bool contains_word(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  // A hit inside a longer word does not end the search: for "art" in "start art" the hit at 2 has
  // a "t" before it, and the one at 6 is accepted.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    if (!is_alnum(char_before(text, at)) && !is_alnum(char_at(text, at + needle.size()))) return true;
  }
  return false;
}

WordSet word_set(std::string_view text) {
  WordSet words;
  // npos means that no word is open; otherwise it is the offset where the current word began.
  std::size_t from = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (core::is_unicode_alnum(core::next_utf8_char(text, i))) {
      if (from == std::string_view::npos) from = at;
    } else if (from != std::string_view::npos) {
      words.push_back(text.substr(from, at - from));
      from = std::string_view::npos;
    }
  }
  if (from != std::string_view::npos) words.push_back(text.substr(from));
  // may_contain_word uses a binary search, so the order set here must be kept.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// "foo-bar baz" gives lead "foo" and tail "baz", "atlas" gives "atlas" for both, and "v2!" gives
// lead "v2" and no tail, because the needle does not end within a run.
WordProbe word_probe(std::string_view needle) {
  std::size_t lead = 0;  // the leading run of letters and digits is [0, lead)
  std::size_t tail = 0;  // where the last run starts
  bool leading = true, in_run = false;
  for (std::size_t i = 0; i < needle.size();) {
    const std::size_t at = i;
    const bool alnum = core::is_unicode_alnum(core::next_utf8_char(needle, i));
    if (alnum && !in_run) tail = at;
    if (!alnum) leading = false;
    if (leading) lead = i;
    in_run = alnum;
  }
  return {std::string(needle.substr(0, lead)), in_run ? std::string(needle.substr(tail)) : std::string()};
}

// Only a false is final. The words of "bar and foo" pass the probe for "foo bar" although the
// phrase is not there, so a true still needs contains_word. An empty lead or tail is not tested.
bool may_contain_word(const WordSet& words, const WordProbe& probe) {
  auto has = [&](std::string_view w) { return std::binary_search(words.begin(), words.end(), w); };
  if (!probe.lead.empty() && !has(probe.lead)) return false;
  return probe.tail.empty() || has(probe.tail);
}

bool may_contain_word(const WordSet& words, std::string_view needle) { return may_contain_word(words, word_probe(needle)); }

std::vector<std::string> word_list(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_alnum(c)) {
      word.append(text.substr(at, i - at));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool app_named(std::string_view text, std::string_view name) {
  // Counts characters rather than bytes, so a short name in a multi-byte script is still refused
  // below three.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++chars) core::next_utf8_char(name, i);
  if (chars < 3) return false;
  const std::string lower = core::lower_text(text);
  const std::string lname = core::lower_text(name);
  if (lname.empty()) return false;
  // Lowering can change the byte length of some letters. Offsets found in `lower` are used on
  // `text` just when the two lengths agree.
  const bool same_length = lower.size() == text.size();
  const bool capitalised = lname != name;
  for (std::size_t at = lower.find(lname); at != std::string::npos; at = lower.find(lname, at + lname.size())) {
    const std::size_t end = at + lname.size();
    if (is_app_edge(char_before(lower, at)) || is_app_edge(char_at(lower, end))) continue;
    // The next word alone decides here, so "atlas app" counts and "atlas new app" does not.
    std::vector<std::string> after = word_list(std::string_view(lower).substr(end));
    if (!after.empty() && (after.front() == "app" || after.front() == "game")) return true;
    std::vector<std::string> before = word_list(std::string_view(lower).substr(0, at));
    // Looks at the two words before the name, nearest first: "open the atlas" counts, "open up the
    // atlas" does not.
    for (std::size_t k = 0; k < before.size() && k < 2; ++k)
      if (core::among(kLaunchVerbs, before[before.size() - 1 - k])) return true;
    // "in" and "on" are weak signs, so the name must have capitals and stand in the text exactly
    // as written. For "Atlas", "in my new Atlas" counts, with "in" three words back, and "in
    // atlas" does not.
    if (same_length && capitalised && text.substr(at, name.size()) == name) {
      for (std::size_t k = 0; k < before.size() && k < 3; ++k) {
        const std::string& w = before[before.size() - 1 - k];
        if (w == "in" || w == "on") return true;
      }
    }
  }
  return false;
}

std::vector<core::TurnLink> named_app_links(const std::vector<AppPair>& apps, std::string_view text,
                                            std::size_t count) {
  std::vector<core::TurnLink> out;
  for (const auto& [id, name] : apps) {
    // Tested before the match, so a count of zero gives no links and a full list ends the scan.
    if (out.size() >= count) break;
    if (!app_named(text, name)) continue;
    core::TurnLink link = core::link_record("app", name, id);
    link.tool_id = "named";
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace tamlix::cards
