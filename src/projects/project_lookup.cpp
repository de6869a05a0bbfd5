/*
 * Finds the registered project a message names and searches its folder for lines that fit the
 * question. named_project picks the row, lookup_terms reduces the question's words to search
 * terms, and look_at_project walks the folder, reads files and returns ranked matches or a
 * sentence saying why it did not look. Two filters stand between disk and result:
 * sensitive_file_names decides which files are listed and read, and secret_patterns drops single
 * lines. The walk and the reading share one deadline and have limits on count and size, so a large
 * project gives a partial sample marked as truncated.
 */
#include "projects/project_lookup.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include <glib.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "projects/catalog.hpp"

namespace tamlix::projects {

namespace {

// Matched anywhere in the lower-cased file name, so "tokenizer.py" is left out as well because it
// contains "token". Entries must be lower case.
constexpr std::array<std::string_view, 12> kSecretNameWords = {
    "secret", "credential", "password", "passwd",  "private",  "token",
    "apikey", "api_key",    "id_rsa",   "keychain", "keystore", "service-account"};

// Compared with what follows the last dot, lower-cased and without the dot. Extending this list
// widens what look_at_project may read and quote.
constexpr std::array<std::string_view, 43> kReadableExtensions = {
    "rs",  "swift", "py",  "js",  "mjs",  "cjs", "ts",   "tsx",   "jsx",    "json",   "md",
    "html", "css",  "scss", "sh", "zsh",  "bash", "toml", "yml",  "yaml",   "gd",     "cs",
    "c",   "h",     "cpp", "hpp", "m",    "mm",  "sql",  "txt",   "rb",     "go",     "java",
    "kt",  "astro", "svelte", "vue", "lua", "cfg", "ini", "conf", "gdshader", "shader"};

// Looked for anywhere in a lower-cased line, so the short entries are broad: a line that merely
// mentions a token is dropped too. An entry with a capital letter would never match.
constexpr std::array<std::string_view, 20> kSecretMarkers = {
    "api_key",      "apikey",         "api-key",      "secret",     "password",      "passwd",    "private key",
    "begin rsa",    "begin openssh",  "begin ec",     "begin pgp",  "bearer ",       "authorization:",
    "access_token", "auth_token",     "client_id",    "token",      "_key",          "webhook",   "whsec_"};

// Published prefixes of vendor credentials: an AI provider's secret key,
// GitHub personal and OAuth tokens, Slack bot and user tokens, AWS access
// key ids and Google API keys.
constexpr std::array<std::string_view, 7> kVendorPrefixes = {"sk-", "ghp_", "gho_", "xoxb-", "xoxp-", "akia", "aiza"};

// Words that never name a project on their own.
constexpr std::array<std::string_view, 23> kGenericNameWords = {
    "testing", "sandbox", "desk", "dovrin", "home", "blender", "assets", "site", "app", "agent", "game", "project",
    "projects", "code", "main", "source", "tool", "tools", "core", "kit", "docs", "web", "api"};

// Words about looking, never what is looked for.
constexpr std::array<std::string_view, 37> kLookupWords = {
    "look", "looking", "code", "codebase", "project", "repo", "repository", "file", "files", "search",
    "find", "check", "show", "open", "read", "latest", "recent", "recently", "status", "state",
    "work", "works", "working", "handle", "handles", "does", "lookup", "current", "currently", "decide",
    "decided", "decision", "decisions", "happened", "change", "changed", "changes"};

// Folders the walk never enters (compared lower-cased).
constexpr std::array<std::string_view, 23> kSkippedDirs = {
    "node_modules", "target", "build", "dist", "out", "library", "temp", "logs", "pods", "deriveddata", "__pycache__",
    "venv", "env", "vendor", "secrets", "memory", "coverage", "_archive", "checkpoints", "models", "intermediate",
    "obj", "bin"};

// One allowance for walking and reading together; time spent listing folders is missing when files
// are read.
constexpr auto kLookBudget = std::chrono::milliseconds(1500);
// Tested between folders, so the folder in progress is finished and the list can end up longer
// than this.
constexpr std::size_t kListedFiles = 4000;
// The root has depth 0. Folders at depth 7 are still listed, but their subfolders are not queued.
constexpr std::size_t kDeepest = 7;
constexpr std::size_t kTopLevel = 30;
constexpr std::uintmax_t kFileBytes = 262144;
constexpr std::size_t kReadFiles = 400;
// Tested before each file, so the last file read may carry the total past it.
constexpr std::size_t kReadBytes = 8u * 1024 * 1024;
constexpr std::size_t kPathMatches = 10;
constexpr std::size_t kLinesPerFile = 3;
constexpr std::size_t kMatchedFiles = 6;
constexpr std::size_t kTerms = 6;
constexpr std::size_t kClip = 160;

using core::ascii_lower;

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Decoding to code points lets lengths and cuts count characters, so a cut cannot split a UTF-8
// sequence.
std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(core::next_utf8_char(text, i));
  return out;
}

// Encodes the half-open range from `from` to `to`; `to` must not exceed the number of characters.
std::string utf8_of(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    // g_unichar_to_utf8 needs room for up to six bytes and writes no terminating zero, so the
    // returned length decides what is appended.
    gchar buf[8];
    const gint n = g_unichar_to_utf8(static_cast<gunichar>(chars[i]), buf);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// "Orchard (web shop)" becomes "Orchard", so a remark in brackets need not appear in a message for
// the name to match.
std::string first_component_cut(std::string_view name) {
  const std::size_t at = name.find(" (");
  return std::string(core::trim_text(at == std::string_view::npos ? name : name.substr(0, at)));
}

std::string last_component(std::string_view path) {
  // Trailing slashes go first, or "/srv/orchard/" would give an empty name. A lone "/" is kept by
  // the size test and yields an empty string.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return std::string(last);
}

// Whether `inner` is `outer` or lies inside it, whole components compared.
bool at_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Comparing components rather than characters keeps "/srv/orchard-old" from counting as inside
  // "/srv/orchard". Links are not resolved here, so callers pass canonical paths.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool odd_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    // Covers the control characters below space, DEL and the range up to 0x9f; a line feed in a
    // file name is one of them.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

// The relative path is converted to valid UTF-8 for matching and showing, which can alter an
// unusual name; the full path stays as the disk has it and is the one to open.
struct Listed {
  std::string rel;
  std::filesystem::path full;
};

// `stems` counts the different stems on the line, not their occurrences, and `line` counts from 1.
struct KeptLine {
  std::size_t stems = 0;
  std::uint64_t line = 0;
  std::string text;
};

// `stems` covers all matching lines of the file, while `lines` holds just the few kept, so the
// count can be higher than those lines show.
struct Hit {
  std::string rel;
  std::vector<KeptLine> lines;
  std::size_t stems = 0;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = core::read_regular(path);
  // Folds a failed read and a read that gave no content into the same empty result.
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

bool contains_any(std::string_view text, auto const& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Dash and underscore belong to a token, so a key with a prefix such as "ghp_" is measured as one
// piece.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// True means the file may be listed and read, the reverse of what the name suggests. The refusals
// come first, so "password.md" is turned away although its extension is readable.
bool sensitive_file_names(std::string_view file_name) {
  const std::string name = core::lower_text(file_name);
  if (name.starts_with('.') || name.ends_with(".min.js") || name.ends_with(".map")) return false;
  // package-lock.json and pnpm-lock.yaml need naming here because their extensions would pass the
  // test below.
  for (std::string_view lock : {"package-lock.json", "pnpm-lock.yaml", "yarn.lock", "cargo.lock", "composer.lock"})
    if (name == lock) return false;
  if (contains_any(name, kSecretNameWords)) return false;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return std::find(kReadableExtensions.begin(), kReadableExtensions.end(), ext) != kReadableExtensions.end();
  }
  for (std::string_view plain : {"makefile", "dockerfile", "justfile", "readme", "license"})
    if (name == plain) return true;
  return false;
}

// Three tests, any of which is enough: a marker word, a URL with an "@" in its host part, and a
// token that looks like a key. look_at_project drops the whole line on true, so a false alarm
// costs one match.
bool secret_patterns(std::string_view text) {
  const std::string lower = core::lower_text(text);
  if (contains_any(lower, kSecretMarkers)) return true;
  for (std::size_t at = lower.find("://"); at != std::string::npos; at = lower.find("://", at + 3)) {
    // The host part runs to the next slash or, without one, to the end of the text, so
    // "user:word@host" behind "://" is caught with or without a path after it.
    const std::size_t host_end = lower.find('/', at + 3);
    const std::string_view host =
        std::string_view(lower).substr(at + 3, host_end == std::string::npos ? std::string::npos : host_end - at - 3);
    if (host.find('@') != std::string_view::npos) return true;
  }
  for (std::size_t i = 0; i < text.size();) {
    if (!token_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool digit = false, letter = false;
    while (end < text.size() && token_char(text[end])) {
      const char c = text[end];
      if (c >= '0' && c <= '9') digit = true;
      else if (c != '_' && c != '-') letter = true;
      ++end;
    }
    const std::string_view token = text.substr(i, end - i);
    // The minimum length keeps short names that share a prefix, such as "sk-button", from
    // counting.
    if (token.size() >= 20) {
      const std::string low = ascii_lower(token);
      for (std::string_view prefix : kVendorPrefixes)
        if (low.starts_with(prefix)) return true;
    }
    // Long mixed tokens count without a known prefix. This also takes in harmless ones such as a
    // commit hash of 40 hex digits; a row of 32 dashes lacks both letter and digit and passes.
    if (token.size() >= 32 && digit && letter) return true;
    i = end;
  }
  return false;
}

// Splits at each character that is neither letter nor digit and lower-cases the pieces: "My-App 2"
// gives "my", "app" and "2". Project names and messages both go through here, which is what makes
// them comparable.
std::vector<std::string> text_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool alnum = core::is_unicode_alnum(core::next_utf8_char(text, i));
    if (alnum && !in_word) start = at;
    if (!alnum && in_word) words.push_back(core::lower_text(text.substr(start, at - start)));
    in_word = alnum;
  }
  // The loop closes a word only at the character after it, so a word that ends the text is added
  // here.
  if (in_word) words.push_back(core::lower_text(text.substr(start)));
  return words;
}

std::string clip_found_line(std::string_view text) {
  std::vector<char32_t> out;
  bool pending_space = false;
  for (char32_t c : chars_of(text)) {
    if (core::is_unicode_space(c)) {
      // The space is only remembered and written before the next visible character. Runs therefore
      // shrink to one space, and blanks at either end vanish.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    // Replaces "<" with a similar-looking character, so a quoted line can contain no opening angle
    // bracket.
    out.push_back(c == U'<' ? U'\u2039' : c);
  }
  // Measured after the blanks are collapsed; a longer line keeps 160 characters plus the ellipsis.
  if (out.size() > kClip) return utf8_of(out, 0, kClip) + "…";
  return utf8_of(out, 0, out.size());
}

bool doc_path(std::string_view path) {
  const std::string lower = core::lower_text(path);
  return lower.ends_with(".md") || lower.ends_with(".txt") || lower.ends_with(".html");
}

// Compares the message, word by word, with up to three phrases per row: slug, name and folder
// name. The longest phrase wins, then the one that appears earliest, then the earlier row. For
// "how does orchard shop work" a project "orchard-shop" matches two words and beats one called
// "orchard". Locked rows and rows without a folder cannot be named.
std::optional<NamedProject> named_project(const std::vector<RegistryRow>& rows, std::string_view message) {
  const std::vector<std::string> words = text_words(message);
  if (rows.empty() || words.empty()) return std::nullopt;
  struct Best {
    std::size_t row = 0, length = 0, position = 0;
  };
  std::optional<Best> best;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RegistryRow& row = rows[r];
    if (!row.path || row.locked) continue;
    std::vector<std::vector<std::string>> phrases;
    for (const std::string& text : {row.slug, first_component_cut(row.name), last_component(*row.path)}) {
      std::vector<std::string> phrase = text_words(text);
      if (phrase.empty()) continue;
      // A single word must have four characters and not be generic. Longer phrases skip this test,
      // so "web tools" can name a project though neither word could alone.
      if (phrase.size() == 1 && (chars_of(phrase[0]).size() < 4 || listed_in(kGenericNameWords, phrase[0]))) continue;
      if (std::find(phrases.begin(), phrases.end(), phrase) != phrases.end()) continue;
      phrases.push_back(std::move(phrase));
    }
    for (const auto& phrase : phrases) {
      if (phrase.size() > words.size()) continue;
      for (std::size_t at = 0; at + phrase.size() <= words.size(); ++at) {
        if (!std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) continue;
        if (!best || phrase.size() > best->length || (phrase.size() == best->length && at < best->position))
          best = Best{r, phrase.size(), at};
        // The first place a phrase occurs is its best one, so later occurrences need no look.
        break;
      }
    }
  }
  if (!best) return std::nullopt;
  const RegistryRow& row = rows[best->row];
  NamedProject project{row.slug, first_component_cut(row.name), *row.path, {}};
  project.aliases.push_back(core::lower_text(row.slug));
  const std::string folder = core::lower_text(last_component(*row.path));
  if (std::find(project.aliases.begin(), project.aliases.end(), folder) == project.aliases.end())
    project.aliases.push_back(folder);
  return project;
}

// `query_words` must already be lower case, because the name words and the list of lookup words
// are compared as they stand. Order is kept and the first six survivors are used.
std::vector<std::string> lookup_terms(const NamedProject& project, const std::vector<std::string>& query_words) {
  std::set<std::string> name_words;
  for (const std::string& text : {project.slug, first_component_cut(project.name), last_component(project.path)})
    for (auto& w : text_words(text)) name_words.insert(std::move(w));
  std::vector<std::string> terms;
  for (const std::string& word : query_words) {
    if (terms.size() == kTerms) break;
    const auto parts = text_words(word);
    // A word goes only if each of its parts belongs to the project's name: for "orchard-shop" the
    // word "orchard" is dropped and "orchard-prices" stays. The empty test matters because all_of
    // is true for no parts.
    if (!parts.empty() &&
        std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return name_words.contains(p); }))
      continue;
    if (listed_in(kLookupWords, word)) continue;
    if (std::find(terms.begin(), terms.end(), word) != terms.end()) continue;
    terms.push_back(word);
  }
  return terms;
}

CodeLook look_at_project(const std::filesystem::path& hq, const std::filesystem::path& home,
                         const NamedProject& project, const std::vector<std::string>& terms) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // canonical resolves links and fails for a missing path. The containment tests below need it,
  // since a link inside home may lead elsewhere.
  const fs::path root = fs::canonical(project.path, ec);
  if (ec) return fmt::format("{} is not on disk", project.path);
  if (!fs::is_directory(root, ec)) return std::string("the project path is not a folder");
  const fs::path real_home = fs::canonical(home, ec);
  if (ec) return std::string("home is not readable");
  // Home itself is refused too; a project must lie below it.
  if (root == real_home || !at_or_inside(root, real_home))
    return std::string("the project folder is not inside the owner's home");
  if (const fs::path real_hq = fs::canonical(hq, ec); !ec && !hq.empty()) {
    // Refuses a folder that is HQ or any parent of it, as a walk from there would reach HQ's own
    // files.
    if (at_or_inside(real_hq, root)) return std::string("that folder holds HQ itself; the ledger is how she looks at it");
    std::error_code pe;
    const fs::path projects = fs::canonical(find_child_folder(real_hq, "projects").value_or(real_hq / "projects"), pe);
    // Inside HQ only the projects folder and what lies in it may be looked at. If that folder
    // cannot be resolved, everything inside HQ is refused.
    if (at_or_inside(root, real_hq) && (pe || !at_or_inside(root, projects)))
      return std::string("that folder is inside HQ but not under projects/; the ledger is how she looks at it");
  }

  const auto deadline = std::chrono::steady_clock::now() + kLookBudget;
  auto late = [&] { return std::chrono::steady_clock::now() >= deadline; };
  CodeSample sample;
  std::vector<Listed> files;
  bool walk_cut = false;
  // First in, first out makes the walk go level by level, so when a limit cuts it short the files
  // nearest the root have been listed.
  std::deque<std::pair<fs::path, std::size_t>> queue{{root, 0}};
  while (!queue.empty()) {
    if (late() || files.size() >= kListedFiles) {
      walk_cut = true;
      break;
    }
    // Moves the front element into a pair of its own before pop_front destroys it; a reference
    // here would dangle.
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    std::vector<fs::directory_entry> entries;
    std::error_code le;
    fs::directory_iterator it(folder, le);
    if (le) continue;
    for (fs::directory_iterator end; it != end; it.increment(le)) {
      if (le) break;
      entries.push_back(*it);
    }
    // Directory order varies between file systems. Sorting by bytes makes the same tree give the
    // same list, and with it the same choice wherever a limit applies.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& entry : entries) {
      const std::string name = core::lossy_utf8(entry.path().filename().native());
      std::error_code te;
      // symlink_status does not follow links, so a link is neither folder nor regular file here
      // and is skipped. That keeps the walk from leaving the root or going in circles.
      const fs::file_status status = entry.symlink_status(te);
      if (te || odd_name(name)) continue;
      if (fs::is_directory(status)) {
        if (name.starts_with('.') || listed_in(kSkippedDirs, core::lower_text(name))) continue;
        if (depth == 0 && sample.top_level.size() < kTopLevel) sample.top_level.push_back(name + "/");
        if (depth < kDeepest) queue.emplace_back(entry.path(), depth + 1);
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      if (!sensitive_file_names(name)) continue;
      // Comes before the size test, so an empty or oversized file still shows in the top level
      // though it is not searched.
      if (depth == 0 && sample.top_level.size() < kTopLevel) sample.top_level.push_back(name);
      std::error_code se;
      const std::uintmax_t size = fs::file_size(entry.path(), se);
      if (se || size == 0 || size > kFileBytes) continue;
      const fs::path rel = entry.path().lexically_relative(root);
      if (rel.empty()) continue;
      files.push_back(Listed{core::lossy_utf8(rel.native()), entry.path()});
    }
  }
  // Needed again because of the added slash: "a" sorts before "a.md", but "a/" sorts after it.
  std::sort(sample.top_level.begin(), sample.top_level.end());

  std::vector<std::string> stems;
  for (const std::string& term : terms) {
    const auto chars = chars_of(term);
    const std::size_t n = chars.size();
    // Drops two characters from the end but keeps at least four, or the whole word if shorter:
    // "payments" becomes "paymen" and finds "payment", "login" becomes "logi", "api" stays.
    const std::size_t k = std::min(n, std::max<std::size_t>(n >= 2 ? n - 2 : 0, 4));
    stems.push_back(utf8_of(chars, 0, k));
  }
  if (stems.empty()) return sample;

  // These point into `files`, which must not grow or be reordered from here on.
  std::vector<const Listed*> order, rest;
  for (const Listed& f : files) {
    const std::string lower = core::lower_text(f.rel);
    // The whole relative path is searched, so a matching folder name moves all files below it to
    // the front, where the reading limits are least likely to cut them off.
    const bool hit = std::any_of(stems.begin(), stems.end(), [&](const std::string& s) { return lower.find(s) != std::string::npos; });
    if (hit) {
      order.push_back(&f);
      if (sample.path_matches.size() < kPathMatches) sample.path_matches.push_back(f.rel);
    } else {
      rest.push_back(&f);
    }
  }
  order.insert(order.end(), rest.begin(), rest.end());

  bool read_cut = false;
  std::size_t bytes_read = 0;
  std::vector<Hit> hits;
  for (const Listed* f : order) {
    if (sample.files_read >= kReadFiles || bytes_read >= kReadBytes || late()) {
      read_cut = true;
      break;
    }
    auto bytes = read_file(f->full);
    if (!bytes) continue;
    ++sample.files_read;
    bytes_read += bytes->size();
    // A zero byte or invalid UTF-8 marks a file as not text. It has already been counted, so such
    // files use up the limits as well.
    if (bytes->find('\0') != std::string::npos || !core::is_valid_utf8(*bytes)) continue;
    std::set<std::string> found;
    std::vector<KeptLine> kept;
    std::uint64_t number = 0;
    const std::string_view text = *bytes;
    // "<=" lets a text without a final newline have its last line read; afterwards `start` is one
    // past the size and the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      // Counted before any line is skipped, so the numbers agree with the file.
      ++number;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string lower = core::lower_text(line);
      std::vector<std::string> on_line;
      for (const std::string& s : stems)
        if (lower.find(s) != std::string::npos && std::find(on_line.begin(), on_line.end(), s) == on_line.end())
          on_line.push_back(s);
      // A line held back here also adds nothing to the file's stem count, so it cannot lift the
      // file's rank.
      if (on_line.empty() || secret_patterns(line)) continue;
      found.insert(on_line.begin(), on_line.end());
      kept.push_back(KeptLine{on_line.size(), number, clip_found_line(line)});
    }
    if (kept.empty()) continue;
    std::sort(kept.begin(), kept.end(), [](const KeptLine& a, const KeptLine& b) {
      if (a.stems != b.stems) return a.stems > b.stems;
      return a.line < b.line;
    });
    if (kept.size() > kLinesPerFile) kept.resize(kLinesPerFile);
    hits.push_back(Hit{f->rel, std::move(kept), found.size()});
  }
  // More different stems come first, then code before documents, then more kept lines. The path
  // breaks remaining ties, so the order does not depend on the sort.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.stems != b.stems) return a.stems > b.stems;
    const bool da = doc_path(a.rel), db = doc_path(b.rel);
    if (da != db) return !da;
    if (a.lines.size() != b.lines.size()) return a.lines.size() > b.lines.size();
    return a.rel < b.rel;
  });
  if (hits.size() > kMatchedFiles) hits.resize(kMatchedFiles);
  for (Hit& hit : hits) {
    // The lines were ordered by relevance to choose the three; now they go back to file order for
    // reading.
    std::sort(hit.lines.begin(), hit.lines.end(), [](const KeptLine& a, const KeptLine& b) { return a.line < b.line; });
    for (KeptLine& l : hit.lines) sample.matches.push_back(CodeMatch{hit.rel, std::move(l.text), l.line});
  }
  // Reports only an unfinished walk or unfinished reading. Trimming to three lines, six files or
  // ten paths does not set it.
  sample.truncated = walk_cut || read_cut;
  return sample;
}

}  // namespace tamlix::projects
