/*
 * Turns HQ agents and projects into git repositories that others can install as shared agents. The
 * state is shared-out.json, which lists the shared items, plus one repository folder per item
 * under shared-out. Turning an item on or publishing it builds the card and files with
 * share_out_item, then write_share_card rewrites and commits the folder; publishing also pushes it
 * and records the remote. The page's rows join the project registry and HQ's agents with that list
 * by kind and key. A change to the list must hold its lock from the read to the write.
 */
#include "org/share_out.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/app_log.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "org/agent_card.hpp"
#include "org/shared_git.hpp"
#include "org/shared_names.hpp"
#include "projects/project_lookup.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::org {

namespace fs = std::filesystem;

namespace {

// The limit is 256 KiB per source file. A larger file is left out whole, never cut short.
constexpr std::size_t kShareableMaxBytes = 262144;
constexpr std::uint64_t kGhLimitSecs = 120;

struct SharedOutFile {
  std::vector<SharedOutItem> items;
};
TAMLIX_RECORD(SharedOutFile, (items));

fs::path list_file(const fs::path& data_dir) { return data_dir / "shared-out.json"; }
fs::path share_folder(const fs::path& data_dir, std::string_view name) { return data_dir / "shared-out" / name; }

// Looks at the entry itself, so a link to a regular file gives false. The size is asked for only
// after that test.
bool is_regular_no_link(const fs::path& p, std::uintmax_t* size = nullptr) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  if (size) {
    *size = fs::file_size(p, ec);
    if (ec) return false;
  }
  return true;
}

// Used both to name a file put aside and to find it again for the page's note, so the two must
// stay the same.
constexpr std::string_view damaged_marker = "shared-out.json.damaged-";

// A file that no longer parses is kept beside the list before anything reads
// or replaces it, so the owner's items are never silently lost.
void keep_damaged_list(const fs::path& data_dir) {
  const fs::path file = list_file(data_dir);
  auto text = core::read_text_or_error(file);
  // An empty file holds nothing worth keeping, so it counts as healthy here and is not moved.
  if (text && (text->empty() || core::json::read_text<SharedOutFile>(*text))) return;
  std::error_code ec;
  // A read error also gets this far, and a list that was never written has nothing to move.
  if (!fs::exists(file, ec)) return;
  fs::path aside = data_dir / fmt::format("{}{}", damaged_marker, core::unix_now_secs());
  // A second damaged list within the same second gets "-2", then "-3". The name must be free,
  // since a rename can replace an existing file.
  for (int n = 2; fs::exists(aside, ec); ++n) aside = data_dir / fmt::format("{}{}-{}", damaged_marker, core::unix_now_secs(), n);
  fs::rename(file, aside, ec);
  core::debug_line(fmt::format("shared out: shared-out.json could not be read ({}); {}",
                               text ? core::json::read_text<SharedOutFile>(*text).error() : text.error(),
                               ec ? "it could not be kept aside: " + ec.message() : "kept as " + aside.string()));
}

// The data folder is made first because the locked path lies in it. The caller must keep the
// returned lock alive until its own write is done.
Result<core::FileLock> lock_list(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  return core::with_file_lock(list_file(data_dir));
}

Result<std::vector<ShareableItem>> rows_after(const SharedOutState& state) {
  return shared_out_rows(state.data_dir, state.hq);
}

// Drops control characters, including tab and newline, without putting a space in their place:
// "Web\tShop" becomes "WebShop". Other characters keep their original bytes.
std::string control_free(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) continue;
    out.append(text.substr(at, i - at));
  }
  return out;
}

std::string newlines_to_spaces(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The first pair with the key wins, and a missing key gives an empty string, just like a key
// without a value.
std::string front_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

// Compares whole path components, so /home/ab is not inside /home/a, and a path counts as inside
// itself. The test is purely textual: callers must normalise or resolve both paths first.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root written with a trailing slash ends in an empty component, which must not be compared.
    if (r->empty()) break;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<projects::RegistryRow> registry_row(const fs::path& hq, std::string_view key) {
  for (auto& row : projects::read_registry_rows(hq))
    if (row.slug == key) return row;
  return std::nullopt;
}

// The first topics of a new share. Project "web-shop" titled "Web Shop" gets "Web Shop" and "web
// shop project", as the key's words only repeat the title. Agent "code_review" gets both
// "code_review" and "code review".
std::vector<std::string> default_knows(const ShareableItem& row) {
  std::string title(core::trim_text(row.title));
  if (auto at = title.find(" (HQ agent)"); at != std::string::npos) title.resize(at);
  std::string words = row.key;
  std::replace(words.begin(), words.end(), '-', ' ');
  std::replace(words.begin(), words.end(), '_', ' ');
  std::vector<std::string> knows{title};
  if (core::ascii_lower(words) != core::ascii_lower(title)) knows.push_back(words);
  if (row.kind == "project") knows.push_back(words + " project");
  std::erase_if(knows, [](const std::string& k) { return core::trim_text(k).empty(); });
  return knows;
}

// The card is built and validated before write_share_card empties the folder, so a failure there
// leaves the last good contents in place.
Result<void> save_share(const SharedOutState& state, const SharedOutItem& item) {
  const std::string owner = share_owner_line(state.home);
  auto [card, files] = TAMLIX_TRY(share_out_item(item, state.hq, state.home, owner));
  return write_share_card(share_folder(state.data_dir, item.name), files, card);
}

}  // namespace

// ---- The list file ----

std::vector<SharedOutItem> read_shared_out(const fs::path& data_dir) {
  // A missing, empty or unparsable list all read as nothing shared, and the caller cannot tell
  // which it was. That is why write_shared_out must put a damaged file aside before it replaces
  // it.
  auto text = core::read_text_or_error(list_file(data_dir));
  if (!text || text->empty()) return {};
  auto file = core::json::read_text<SharedOutFile>(*text);
  if (!file) return {};
  return std::move(file->items);
}

Result<void> write_shared_out(const fs::path& data_dir, const std::vector<SharedOutItem>& items) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  keep_damaged_list(data_dir);
  return core::write_file_atomic(list_file(data_dir), core::json::write_pretty(SharedOutFile{items}));
}

// Each run of other characters becomes one hyphen, and none is put at the start: " My Web_Shop! "
// gives "my-web-shop" and "Café 2" gives "caf-2". Text without ASCII letters or digits gives an
// empty name, so callers must check the result.
std::string share_name_from(std::string_view text) {
  const std::string lower = core::lower_text(core::trim_text(text));
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = core::next_utf8_char(lower, i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else if ((c >= 'A' && c <= 'Z')) out += static_cast<char>(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 40) out.resize(40);
  return out;
}

Result<SharedOutState> shared_out_state() {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  const core::Settings settings = core::load_settings(dirs.data_dir, dirs.home);
  // The empty last field is the path of gh, which leaves shared_out_publish to look the program up
  // itself.
  return SharedOutState{dirs.data_dir, dirs.home, fs::path(settings.hq_root), std::nullopt};
}

// ---- The list the page shows ----

void list_relative_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path p = it->path();
    // Hidden entries are passed over, which also keeps the contents of .git out of the list.
    if (p.filename().string().starts_with('.')) continue;
    std::error_code te;
    // The link itself is examined, so a link to a folder is listed as one entry and not entered.
    const auto st = it->symlink_status(te);
    if (te) continue;
    if (st.type() == fs::file_type::directory) list_relative_files(root, p, out);
    else out.push_back(core::lossy_utf8(p.lexically_relative(root).generic_string()));
  }
}

std::optional<std::string> github_link(std::string_view remote) {
  std::string r(core::trim_text(remote));
  if (auto at = r.find(".git"); at != std::string::npos) r.resize(at);
  const std::string https = fmt::format("https://{}/", kGitHubHost);
  std::string rest;
  bool matched = false;
  for (const std::string& prefix :
       {https, fmt::format("git@{}:", kGitHubHost), fmt::format("ssh://git@{}/", kGitHubHost)}) {
    if (r.starts_with(prefix)) {
      rest = r.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  const std::size_t slash = rest.find('/');
  // Exactly one slash may remain, between owner and repository; a deeper path has no link.
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return std::nullopt;
  return https + rest;
}

std::optional<SharedOutView> shared_out_view(const fs::path& data_dir, const std::vector<SharedOutItem>& items,
                                             std::string_view kind, std::string_view key) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const SharedOutItem& i) { return i.kind == kind && i.key == key; });
  if (it == items.end()) return std::nullopt;
  const fs::path dir = share_folder(data_dir, it->name);
  SharedOutView view;
  view.name = it->name;
  view.dir = dir.string();
  view.knows = it->knows;
  view.askers = it->askers;
  list_relative_files(dir, dir, view.files);
  std::sort(view.files.begin(), view.files.end());
  // Empty when git gives no answer, for example before the first commit.
  view.commit = shared_git_output(dir, {"rev-parse", "--short", "HEAD"}).value_or("");
  view.remote = it->remote;
  if (it->remote) {
    // Anything but a plain "0" counts as unpushed. A failed count, such as when no upstream is
    // set, therefore shows as unpushed too.
    view.unpushed = shared_git_output(dir, {"rev-list", "--count", "@{upstream}..HEAD"}) != "0";
    view.link = github_link(*it->remote);
  }
  return view;
}

std::vector<std::pair<std::string, fs::path>> list_hq_agents(const fs::path& hq) {
  std::vector<std::pair<std::string, fs::path>> agents;
  std::error_code ec;
  fs::directory_iterator it(hq / ".viviro" / "agents", ec);
  if (ec) return agents;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    // Links are skipped, so an agent's file is one that really lies in this folder.
    if (p.extension() != ".md" || !is_regular_no_link(p)) continue;
    const std::string stem = p.stem().string();
    if (!core::is_valid_utf8(stem)) continue;
    agents.emplace_back(stem, p);
  }
  // Directory order is unspecified, so sorting keeps the page's rows steady between calls.
  std::sort(agents.begin(), agents.end());
  return agents;
}

// Reads only flat "key: value" lines, without YAML quoting or nesting. Text that has no opening
// line, or whose block is never closed, comes back whole as the body with no pairs.
std::pair<std::vector<std::pair<std::string, std::string>>, std::string> split_front_matter(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!text.starts_with("---\n")) return {pairs, std::string(text)};
  // The opening "---\n" is four bytes long, so the search and the front matter both start at
  // offset 4.
  const std::size_t close = text.find("\n---", 4);
  if (close == std::string_view::npos) return {pairs, std::string(text)};
  const std::string_view front = text.substr(4, close - 4);
  std::size_t start = 0;
  while (start <= front.size()) {
    std::size_t end = front.find('\n', start);
    if (end == std::string_view::npos) end = front.size();
    std::string_view line = front.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first colon splits, so "description: Reviews code: fast" keeps "Reviews code: fast"
    // as its value. Lines without a colon are ignored.
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
      pairs.emplace_back(core::trim_text(line.substr(0, colon)), core::trim_text(line.substr(colon + 1)));
    if (end == front.size()) break;
    start = end + 1;
  }
  std::string_view body = text.substr(close + 4);
  while (!body.empty() && (body.front() == '-' || body.front() == '\n')) body.remove_prefix(1);
  return {pairs, std::string(body)};
}

std::optional<std::string> shared_out_damage_note(const fs::path& data_dir) {
  {
    // The lock stops the move from crossing a change in progress. If it cannot be had, the file
    // stays where it is. The inner block releases the lock before the folder is searched.
    auto lock = lock_list(data_dir);
    if (lock) keep_damaged_list(data_dir);
  }
  // Any list written since means the owner has acted on the fresh list.
  std::error_code ec;
  // A failed existence test also gives no note, so the page does not report damage it could not
  // confirm.
  if (fs::exists(list_file(data_dir), ec) || ec) return std::nullopt;
  std::string newest;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Stamps have the same width for centuries, so the names sort by time.
    if (name.starts_with(damaged_marker) && name > newest) newest = name;
  }
  if (newest.empty()) return std::nullopt;
  return fmt::format("shared-out.json was damaged and is kept as {}; the list starts again from nothing shared",
                     newest);
}

SharedOutListing shared_out_listing(const fs::path& data_dir, const fs::path& hq) {
  SharedOutListing listing;
  listing.damaged = shared_out_damage_note(data_dir);
  listing.rows = shared_out_rows(data_dir, hq);
  return listing;
}

std::vector<ShareableItem> shared_out_rows(const fs::path& data_dir, const fs::path& hq) {
  const auto items = read_shared_out(data_dir);
  std::vector<ShareableItem> rows;
  for (const auto& row : projects::read_registry_rows(hq)) {
    // A project missing here cannot be turned on or edited by shared_out_set, which looks its item
    // up in these rows. Turning off an earlier share still works, as that path does not use them.
    if (row.status == "archived" || !row.path) continue;
    rows.push_back({"project", row.slug, row.name, *row.path, shared_out_view(data_dir, items, "project", row.slug)});
  }
  for (const auto& [name, path] : list_hq_agents(hq)) {
    const std::string text = core::read_file_or_empty(path).value_or("");
    // A description of up to 160 characters is for the page only; share_out_item reads the file
    // again and allows the card 200.
    const std::string description = core::first_chars(front_value(split_front_matter(text).first, "description"), 160);
    rows.push_back({"agent", name, name + " (HQ agent)", description, shared_out_view(data_dir, items, "agent", name)});
  }
  return rows;
}

// ---- What a repository holds ----

std::optional<std::string> read_shareable_text(const fs::path& path) {
  std::uintmax_t size = 0;
  // The size is checked before anything is read, so a huge file costs no memory.
  if (!is_regular_no_link(path, &size) || size > kShareableMaxBytes) return std::nullopt;
  const std::string name = path.filename().string();
  if (!core::is_valid_utf8(name) || !projects::sensitive_file_names(name)) return std::nullopt;
  auto bytes = core::read_bytes_or_empty(core::FileBelow{path.parent_path(), path.filename()});
  // A zero byte marks the file as binary, and it is refused whole.
  if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
  const std::string text = core::lossy_utf8(*bytes);
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    // A line that secret_patterns matches is left out entirely, and nothing marks the gap. The
    // test sees one line at a time, so it cannot match something spread over several.
    if (!projects::secret_patterns(line)) {
      // The separator is written only once there is some output, so blank lines at the top vanish.
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  // Text with or without a final newline ends the same way: "a\nb" and "a\nb\n" both give
  // "a\nb\n". A file with nothing left gives a single newline, not none.
  return out + "\n";
}

// Tries name with email, then either alone, then the GitHub login, and at last a fixed phrase, so
// the card's owner is never empty.
std::string share_owner_line(const fs::path& home) {
  const std::string name = shared_git_output(home, {"config", "--global", "--get", "user.name"}).value_or("");
  const std::optional<std::string> email = git_user_email(home);
  if (!name.empty()) return email ? fmt::format("{} <{}>", name, *email) : name;
  if (email) return *email;
  if (auto gh = find_gh()) {
    auto login = run_gh(*gh, home, {"config", "get", "-h", std::string(kGitHubHost), "user"});
    if (login && !login->empty() &&
        std::all_of(login->begin(), login->end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        }))
      return fmt::format("{} (GitHub)", *login);
  }
  return "the owner of this Tamlix";
}

// Builds everything in memory and writes nothing. Paths in the returned files are relative to the
// share's folder, and card.json is not among them because write_share_card writes it from the
// card.
Result<std::pair<core::Card, std::vector<ShareFile>>> share_out_item(const SharedOutItem& item, const fs::path& hq,
                                                                      const fs::path& home,
                                                                      const std::string& owner_line) {
  core::Card card;
  card.card = 1;
  card.name = item.name;
  card.owner = owner_line;
  card.knows = item.knows;
  card.askers = item.askers;
  card.model = "sonnet";
  card.prompt = "PROMPT.md";
  card.knowledge = "knowledge";
  std::vector<ShareFile> files;
  std::string prompt;

  if (item.kind == "agent") {
    const auto agents = list_hq_agents(hq);
    // The key is compared with listed names and not joined into a path, so a key like "../x"
    // simply finds no agent.
    auto it = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.first == item.key; });
    if (it == agents.end()) return fail(fmt::format("HQ has no agent named {}", item.key));
    auto text = read_shareable_text(it->second);
    if (!text) return fail("that agent's file can't be shared (too big, or not plain text)");
    // The split works on the filtered text, so lines dropped by read_shareable_text reach neither
    // the card nor the prompt.
    auto [pairs, body] = split_front_matter(*text);
    card.title = item.key + " agent";
    card.team = core::first_chars(control_free(item.key), 200);
    card.description = newlines_to_spaces(core::first_chars(front_value(pairs, "description"), 200));
    // Only the body goes into the knowledge file and the prompt; the front matter serves the
    // description alone.
    files.emplace_back("knowledge/" + item.key + ".md", body);
    prompt = fmt::format(
                 "You are the {} agent from a Tamlix HQ, shared read-only. Your own instructions follow; you cannot "
                 "dispatch, run anything or write here, so answer from what they and knowledge/ say.",
                 item.key) +
             "\n\n" + body;
  } else if (item.kind == "project") {
    auto row = registry_row(hq, item.key);
    // The item may outlive its registry row, so a later publish can end here even though sharing
    // once worked.
    if (!row) return fail(fmt::format("{} is not in the registry any more", item.key));
    std::optional<fs::path> notes, status;
    std::error_code ec;
    fs::directory_iterator it(hq / "Teams", ec);
    // Looks in every team's folder for Teams/<team>/Projects/<key>.md and status/<key>.md. The
    // first hit of each kind is kept, so the two may come from different teams.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code fe;
      const fs::path n = it->path() / "Projects" / (item.key + ".md");
      const fs::path s = it->path() / "status" / (item.key + ".md");
      if (!notes && fs::is_regular_file(n, fe)) notes = n;
      if (!status && fs::is_regular_file(s, fe)) status = s;
    }
    if (notes)
      if (auto text = read_shareable_text(*notes)) files.emplace_back("knowledge/notes.md", *text);
    if (status)
      if (auto text = read_shareable_text(*status)) files.emplace_back("knowledge/status.md", *text);
    if (row->path) {
      std::error_code pe, he, qe;
      // Both paths are resolved, so a project folder that is a link is judged by where it really
      // leads.
      const fs::path folder = fs::canonical(*row->path, pe);
      const fs::path real_home = fs::canonical(home, he);
      // The folder must lie strictly below the home folder. The home folder itself, or one
      // elsewhere, adds no files, but the share still goes ahead with its notes and status.
      if (!pe && !he && fs::is_directory(folder, pe) && folder != real_home && inside(folder, real_home)) {
        const fs::path real_hq = fs::canonical(hq, qe);
        // A project folder that is HQ or contains it is passed over. When HQ cannot be resolved,
        // the test falls away and the files are read.
        if (qe || !inside(real_hq, folder)) {
          for (const char* name : {"README.md", "VIVIRO.md", "DOVRIN.md"})
            if (auto text = read_shareable_text(folder / name)) files.emplace_back(std::string("knowledge/") + name, *text);
        }
      }
    }
    card.title = row->name + " project agent";
    card.team = core::first_chars(control_free(row->name), 200);
    card.description =
        newlines_to_spaces(fmt::format("Answers about {} from its notes, README and manual.", row->name));
    prompt = fmt::format("You are the agent for the {} project, shared by its owner from Tamlix.", row->name) +
             "\n\n" +
             fmt::format("Answer questions about {} (what it is, how it is built, run and tested, where things live, "
                         "its current state and known gotchas) from the files in knowledge/. Quote the file you "
                         "used. If the files do not cover the question, say so; never guess at code you cannot see.",
                         row->name) +
             "\n";
  } else {
    return fail(fmt::format("{} is not something that can be shared", item.kind));
  }

  // Validating here keeps a card that would be refused from reaching the folder or a commit.
  TAMLIX_TRY(validate_agent_card(core::agent_card_json(card)));
  files.emplace_back("PROMPT.md", prompt);
  // This README is written for people who find the repository. A project's own README lies under
  // knowledge/, so the two do not collide.
  files.emplace_back("README.md",
                     fmt::format("# {}\n\n{}\n\nA Tamlix shared agent (docs/SHARED-AGENTS.md). Add it in Tamlix \u2192 "
                                 "Settings \u2192 Shared team agents with this repo's address, then ask Dovrin "
                                 "\"ask {} \u2026\".\n",
                                 card.title, card.description, card.name));
  return std::pair{std::move(card), std::move(files)};
}

// ---- Sharing and publishing ----

std::vector<std::string> clean_list(const std::vector<std::string>& texts) {
  // Order and duplicates are kept, and a list of blanks becomes an empty list.
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (auto trimmed = core::trim_text(t); !trimmed.empty()) out.emplace_back(trimmed);
  return out;
}

// Replaces the whole working tree, so a file that is no longer part of the share disappears from
// the next commit. An error midway can leave the folder half written, and the next successful call
// rebuilds it.
Result<void> write_share_card(const fs::path& folder, const std::vector<ShareFile>& files, const core::Card& card) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  if (!fs::exists(folder / ".git", ec)) TAMLIX_TRY(shared_git_check(folder, {"init", "--quiet", "-b", "main"}));
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Keeping .git preserves the history and the origin remote, which later pushes build on.
    if (it->path().filename() == ".git") continue;
    std::error_code re;
    fs::remove_all(it->path(), re);  // a link is removed, never followed
  }
  for (const auto& [rel, text] : files) {
    const fs::path file = folder / rel;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    TAMLIX_TRY(core::write_file_atomic(file, text));
  }
  TAMLIX_TRY(core::write_file_atomic(folder / "card.json", core::json::write_pretty(card) + "\n"));
  TAMLIX_TRY(shared_git_check(folder, {"add", "-A"}));
  // Git refuses a commit without changes, so an unchanged share skips it and keeps its last
  // commit.
  const std::string status = TAMLIX_TRY(run_shared_git(folder, {"status", "--porcelain"}));
  if (!status.empty()) {
    // The identity is given for this one command, so the commit works without a configured git
    // user and does not carry the owner's own address.
    TAMLIX_TRY(shared_git_check(folder, {"-c", "user.name=Tamlix", "-c", fmt::format("user.email={}", kShareCommitEmail),
                                         "commit", "--quiet", "-m", "Shared from Tamlix"}));
  }
  return {};
}

Result<std::string> run_gh(const fs::path& gh, const fs::path& folder, const std::vector<std::string>& args) {
  core::Command command;
  command.program = gh.string();
  command.args = args;
  command.folder = folder;
  // Nobody can answer a prompt here, so without these settings a question would hang until the
  // time limit.
  command.env_set = {{"GH_PROMPT_DISABLED", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
  auto run = core::run_script_with_timeout(command, "gh", kGhLimitSecs);
  if (!run) return fail(run.error());
  if (!run->success) {
    // Only the first line of stderr with text is reported; when there is none the message reads
    // "gh: failed".
    std::string line = "failed";
    std::size_t start = 0;
    const std::string& err = run->stderr;
    while (start < err.size()) {
      std::size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      if (auto t = core::trim_text(std::string_view(err).substr(start, end - start)); !t.empty()) {
        line = std::string(t);
        break;
      }
      start = end + 1;
    }
    return fail(fmt::format("gh: {}", line));
  }
  return std::string(core::trim_text(run->stdout));
}

// Turns sharing on or off for one item, or edits its topics and askers when it is already shared.
// Nothing is pushed here: turning off removes the local folder and entry, and a published remote
// is left alone.
Result<std::vector<ShareableItem>> shared_out_set(const SharedOutState& state, const std::string& kind,
                                                  const std::string& key, bool on,
                                                  const std::optional<std::vector<std::string>>& knows,
                                                  const std::optional<std::vector<std::string>>& askers) {
  // The whole change runs under the list's lock, so two changes never lose
  // each other's items or pick one name twice.
  auto lock = TAMLIX_TRY(lock_list(state.data_dir));
  std::vector<SharedOutItem> items = read_shared_out(state.data_dir);
  auto found = std::find_if(items.begin(), items.end(),
                            [&](const SharedOutItem& i) { return i.kind == kind && i.key == key; });
  if (!on) {
    // Turning off something that is not shared succeeds, so repeating the request does no harm.
    if (found == items.end()) return rows_after(state);
    // Copied first, because the erase on the next line ends the life of the entry found points to.
    const std::string name = found->name;
    items.erase(found);
    const fs::path folder = share_folder(state.data_dir, name);
    // The name comes from a file on disk, so the recursive delete runs only for a valid agent name
    // whose normalised path stays under shared-out. Otherwise the entry goes but the folder stays.
    if (is_agent_name(name) && inside(folder.lexically_normal(), (state.data_dir / "shared-out").lexically_normal())) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    TAMLIX_TRY(write_shared_out(state.data_dir, items));
    return rows_after(state);
  }

  const auto rows = shared_out_rows(state.data_dir, state.hq);
  auto row = std::find_if(rows.begin(), rows.end(), [&](const ShareableItem& r) { return r.kind == kind && r.key == key; });
  if (row == rows.end()) return fail("there is nothing by that name to share");
  SharedOutItem item;
  if (found != items.end()) {
    // An existing share keeps its name and remote, so editing it goes on using the same folder and
    // repository.
    item = *found;
  } else {
    auto taken = [&](const std::string& n) {
      return std::any_of(items.begin(), items.end(), [&](const SharedOutItem& i) { return i.name == n; });
    };
    std::string name = share_name_from(key);
    // Names are unique across kinds. If project "billing" is shared first, an agent "billing"
    // becomes "billing-agent"; when that is taken too, the request fails.
    if (taken(name)) name = share_name_from(key + "-" + kind);
    if (!is_agent_name(name) || taken(name)) return fail(fmt::format("{} doesn't make a usable agent name", key));
    item = {kind, key, name, default_knows(*row), {"*"}, std::nullopt};
  }
  if (knows) item.knows = clean_list(*knows);
  if (askers) item.askers = clean_list(*askers);
  // The folder is written before the list, so a failure here leaves the list as it was. The
  // iterator found is still valid below, as items has not changed since the search.
  TAMLIX_TRY(save_share(state, item));
  if (found != items.end()) *found = item;
  else items.push_back(item);
  TAMLIX_TRY(write_shared_out(state.data_dir, items));
  return rows_after(state);
}

// Publishes a share in one of three ways: pushing to the recorded remote, pushing to a given
// address, or creating a GitHub repository.
Result<std::vector<ShareableItem>> shared_out_publish(const SharedOutState& state, const std::string& name,
                                                      const std::optional<std::string>& to) {
  auto find = [&](const std::vector<SharedOutItem>& items) {
    return std::find_if(items.begin(), items.end(), [&](const SharedOutItem& i) { return i.name == name; });
  };
  {
    const auto items = read_shared_out(state.data_dir);
    auto it = find(items);
    if (it == items.end()) return fail("not shared");
    // Rebuilds the share from its present sources, so the push carries today's notes and not those
    // from when it was turned on.
    TAMLIX_TRY(save_share(state, *it));
  }
  std::optional<SharedOutItem> item;
  {
    const auto items = read_shared_out(state.data_dir);
    auto it = find(items);
    if (it == items.end()) return fail("not shared");
    item = *it;
  }
  const fs::path folder = share_folder(state.data_dir, name);
  // A missing target and a blank one mean the same: update the known remote if there is one.
  const std::string target = to ? std::string(core::trim_text(*to)) : std::string();

  // Records the remote under the list's lock, on the list as it is now.
  auto record = [&](const std::string& remote) -> Result<void> {
    // Only this short change holds the lock, not the push, so a slow network does not block other
    // changes. The list is read afresh so that they are not overwritten.
    auto lock = TAMLIX_TRY(lock_list(state.data_dir));
    auto items = read_shared_out(state.data_dir);
    auto it = std::find_if(items.begin(), items.end(), [&](const SharedOutItem& i) { return i.name == name; });
    if (it == items.end()) return fail("not shared");
    it->remote = remote;
    return write_shared_out(state.data_dir, items);
  };

  std::string remote;
  if (target.empty() && item->remote) {
    // HEAD:main sends the current commit to main whatever the local branch is called.
    TAMLIX_TRY(shared_git_check(folder, {"push", "--quiet", "origin", "HEAD:main"}));
    remote = *item->remote;
  } else if (!target.empty() && target != "github") {
    const std::string address = normalize_git_source(target);
    // Checked before the old origin is removed, so a mistyped address leaves the working remote in
    // place.
    if (!is_clonable_source(address)) return fail("that isn't a git address (https://\u2026, git@\u2026: or a folder)");
    (void)run_shared_git(folder, {"remote", "remove", "origin"});
    // Git refuses to add a remote that exists, hence the removal before it. That removal fails on
    // a first publish, which is why its result is ignored.
    TAMLIX_TRY(shared_git_check(folder, {"remote", "add", "origin", address}));
    // The upstream set by -u is what shared_out_view counts unpushed commits against.
    TAMLIX_TRY(shared_git_check(folder, {"push", "--quiet", "-u", "origin", "HEAD:main"}));
    remote = address;
  } else {
    auto gh = state.gh ? state.gh : find_gh();
    if (!gh)
      return fail("the GitHub CLI (gh) isn't installed here: install it and run `gh auth login`, or paste a git "
                  "address instead");
    // Serves two ends: it gives the login for the repository's name and shows that gh is signed in
    // before anything is created.
    auto login = run_gh(*gh, folder, {"api", "user", "--jq", ".login"});
    if (!login) return fail(fmt::format("not signed in to GitHub ({}); run `gh auth login`", login.error()));
    // A login "team" and share "billing" give "team/tamlix-agent-billing".
    const std::string repo = fmt::format("{}/tamlix-agent-{}", *login, name);
    auto created = run_gh(*gh, folder,
                          {"repo", "create", repo, "--private", "--source", folder.string(), "--remote", "origin",
                           "--push", "--description", "A Tamlix shared agent"});
    if (!created) {
      // The repository may exist with its remote set while only the push
      // failed: keep the remote so that Update can push again.
      if (auto url = shared_git_output(folder, {"remote", "get-url", "origin"}); url && !url->empty()) {
        (void)record(*url);
      }
      // The caller gets the first error even when the remote was recorded, since the publish did
      // not finish.
      return fail(created.error());
    }
    // Prefers the address gh actually set, which may be ssh or https, and builds the https form
    // only when git cannot tell.
    remote = shared_git_output(folder, {"remote", "get-url", "origin"})
                 .value_or(fmt::format("https://{}/{}.git", kGitHubHost, repo));
  }
  (void)run_shared_git(folder, {"branch", "--quiet", "--set-upstream-to", "origin/main"});
  // For an update or a given address, this comes only after the push succeeded, so a failed push
  // leaves the recorded remote unchanged.
  TAMLIX_TRY(record(remote));
  return rows_after(state);
}

}  // namespace tamlix::org
