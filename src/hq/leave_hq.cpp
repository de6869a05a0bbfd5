/*
 * Turns folder refusals found in an agent's output stream into one pending request for access, and
 * settles it as allowed once, allowed for good or denied. Denials are narrowed to folders outside
 * HQ that are not allowed yet, then put in a shared slot and announced as an event. An answer must
 * carry the id of the request in the slot. A once answer feeds a short-lived list that the next
 * take empties; an always answer goes into the owner's grant record and HQ's settings.json. The
 * last functions turn allowed folders into settings JSON and command-line arguments.
 */
#include "hq/leave_hq.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/agent_tools.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "guards/brain_deny.hpp"
#include "guards/secret_guard.hpp"
#include "hq/seed.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Every word of a message must be in this list for it to count as assent, so one word from
// outside, such as "not" or "but", is enough to refuse it.
constexpr std::array<std::string_view, 34> kAssentWords = {
    "do",      "it",   "yes",    "yeah",      "yep",     "yup",         "ok",         "okay",       "k",
    "sure",    "go",   "ahead",  "for",       "allow",   "allowed",     "approve",    "approved",   "proceed",
    "please",  "just", "now",    "that",      "you",     "can",         "fine",       "confirmed",  "confirm",
    "affirmative", "absolutely", "definitely", "right", "away", "then", "alright"};
// At least one of these must appear as well, since filler like "that right now" agrees to nothing.
// Each is also in kAssentWords; a word added only here would be turned down before this list is
// consulted.
constexpr std::array<std::string_view, 15> kYesWords = {"do",      "ok",      "go",       "yes",      "yep",
                                                        "yup",     "yeah",    "okay",     "sure",     "allow",
                                                        "approve", "proceed", "confirm",  "approved", "confirmed"};
// Refusals inside these folders never become a request.
constexpr std::array<std::string_view, 5> kSystemFolders = {"/dev", "/bin", "/sbin", "/usr/bin", "/usr/sbin"};

// The one pending request and the once-grants, each under its own lock.
std::mutex g_slot_mutex;
// A newer request overwrites an unanswered one, whose id then stops matching.
std::optional<LeaveHqRequest> g_slot;
std::atomic<std::uint64_t> g_next_id{1};

// Where both locks are needed, g_slot_mutex is taken first and this one inside it, as
// decide_leave_hq does; the reverse order elsewhere could deadlock.
std::mutex g_once_mutex;
// Each folder with the moment it was granted. The steady clock keeps a change of the system time
// from stretching or cutting a grant's life.
std::vector<std::pair<fs::path, Clock::time_point>> g_once;

// False for an empty path, which is why callers test for empty separately.
bool is_root(const fs::path& p) { return p.has_root_directory() && !p.has_relative_path(); }

// Cleans the path by its text alone, without touching the disk: "/a/./b/../c" becomes "/a/c", a
// trailing slash goes, and ".." at the root stays at the root.
fs::path rebuild(const fs::path& path) {
  fs::path out = path.has_root_directory() ? fs::path("/") : fs::path();
  std::vector<fs::path> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& p : parts) out /= p;
  return out;
}

// Quotes and shell punctuation that can cling to either end of a word in a command; the same
// characters inside a word are left alone.
bool is_bash_trim(char c) {
  static constexpr std::string_view trim = "\"'`&(),;<>|";
  return trim.find(c) != std::string_view::npos;
}

bool has_protected_fragment(std::string_view text, const fs::path& home) {
  auto data = core::app_config_dir();
  std::vector<guards::ProtectedItem> items;
  if (data) items = guards::protected_items(*data, home);
  return guards::mentions_protected(text, items);
}

void put_in_slot(LeaveHqRequest request) {
  std::lock_guard lock(g_slot_mutex);
  g_slot = std::move(request);
}

}  // namespace

// ---- Folders ----

fs::path leave_hq_settings_path(const fs::path& hq) { return hq / ".viviro" / "settings.json"; }

// Resolves symlinks even when the end of the path does not exist yet. It climbs to the nearest
// ancestor that canonical accepts, then puts the missing names back. If /home/link points to
// /data, "/home/link/new" fails at first, "/home/link" gives /data, and the result is /data/new.
// An empty path stays empty.
fs::path normalize_folder_path(const fs::path& path) {
  const fs::path built = rebuild(path);
  if (built.empty()) return built;
  std::vector<fs::path> aside;
  fs::path probe = built;
  while (true) {
    std::error_code ec;
    fs::path real = fs::canonical(probe, ec);
    if (!ec) {
      // Names were collected from the deepest up, so they go back in reverse.
      for (auto it = aside.rbegin(); it != aside.rend(); ++it) real /= *it;
      return real;
    }
    if (!probe.has_relative_path()) break;
    aside.push_back(probe.filename());
    probe = probe.parent_path();
    if (probe.empty()) break;
  }
  // Nothing along the path could be resolved, so the cleaned text has to do.
  return built;
}

// True when a is b or lies below it. Whole components are compared, so /data/inbox is not within
// /data/in, and both sides are normalized first so that a symlink cannot make the same folder look
// different.
bool folder_within(const fs::path& a, const fs::path& b) {
  auto pa = core::path_components(normalize_folder_path(a));
  auto pb = core::path_components(normalize_folder_path(b));
  if (pb.size() > pa.size()) return false;
  return std::equal(pb.begin(), pb.end(), pa.begin());
}

// Only "~" and "~/..." are expanded; a form like "~name" comes back unchanged.
fs::path expand_home(const fs::path& path, const fs::path& home) {
  const std::string& s = path.native();
  if (s == "~") return home;
  if (s.starts_with("~/")) return home / s.substr(2);
  return path;
}

// Reads a stored grant entry as a path, taking a relative one from the HQ folder rather than the
// process's working directory. An empty entry stays empty for the caller to skip.
fs::path grant_folder_path(std::string_view entry, const fs::path& hq, const fs::path& home) {
  fs::path p = expand_home(fs::path(std::string(entry)), home);
  if (!p.empty() && !p.is_absolute()) p = hq / p;
  return p;
}

// Only home is normalized here, so the folder should come in normalized already, or one reached
// through a symlink may miss the short form. With home /home/x, /home/x/docs shows as "~/docs" and
// home itself as "~".
std::string folder_display(const fs::path& folder, const fs::path& home) {
  if (!home.empty()) {
    if (auto rest = core::path_below(folder, normalize_folder_path(home))) {
      if (rest->empty()) return "~";
      return "~/" + core::path_text(*rest);
    }
  }
  return core::path_text(folder);
}

// Gives the normalized folder if it may be allowed for good, or none for an empty path, the root,
// the home folder or one above it. With home /home/x, /home is turned down and /home/x/docs
// passes.
std::optional<fs::path> always_grant_for(const fs::path& folder, const fs::path& home) {
  fs::path f = normalize_folder_path(folder);
  if (f.empty() || is_root(f)) return std::nullopt;
  // Allowing for good is for the folder that was refused: a folder that holds
  // the home folder would hand every agent all of the owner's files.
  if (!home.empty()) {
    fs::path h = normalize_folder_path(home);
    if (!is_root(h) && folder_within(h, f)) return std::nullopt;
  }
  return f;
}

// ---- Forming a request ----

void consider_outside_folder(OutsideFolders& acc, const fs::path& folder) {
  // The checks below and the stored result all use this normalized form, so two spellings of one
  // folder are collected once.
  fs::path f = normalize_folder_path(folder);
  if (f.empty() || is_root(f)) return;
  for (std::string_view sys : kSystemFolders)
    if (folder_within(f, fs::path(sys))) return;
  if (folder_within(f, acc.hq)) return;
  for (const auto& allowed : acc.allowed)
    if (folder_within(f, allowed)) return;
  for (const auto& have : acc.collected)
    if (core::same_path(have, f)) return;
  acc.collected.push_back(f);
}

// Reads the stream as one JSON object per line and gathers the folders behind the denials in its
// "result" lines, in the order they first appear. Folders in given count as allowed for this call,
// on top of the owner's lasting grants.
std::vector<fs::path> refused_outside_folders(std::string_view stream_text, const fs::path& hq, const fs::path& home,
                                              const fs::path& data, const std::vector<fs::path>& given,
                                              const ProtectedCheck& is_protected) {
  OutsideFolders acc{hq, home, outside_folders_allowed(data, hq, home), {}};
  acc.allowed.insert(acc.allowed.end(), given.begin(), given.end());
  std::size_t start = 0;
  while (start <= stream_text.size()) {
    std::size_t end = stream_text.find('\n', start);
    std::string_view line = stream_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // One past the end stops the loop after a last line that has no newline.
    start = end == std::string_view::npos ? stream_text.size() + 1 : end + 1;
    line = core::trim_text(line);
    // The plain text search spares parsing the many lines that can't hold a denial.
    if (!line.starts_with('{') || line.find("permission_denials") == std::string_view::npos) continue;
    // A line that is not valid JSON becomes null and is skipped by the object test, so a cut-off
    // line does not lose the others.
    auto json = core::json::parse_text(line).value_or(core::json::Json());
    if (!json.is_object() || core::json::text_of(json, "type") != "result") continue;
    auto denials = json.find("permission_denials");
    if (denials == json.end() || !denials->is_array()) continue;
    for (const auto& denial : *denials) {
      if (!denial.is_object()) continue;
      std::string tool = core::json::text_of(denial, "tool_name");
      nlohmann::ordered_json input = denial.contains("tool_input") ? denial["tool_input"] : nlohmann::ordered_json();
      std::string input_text = input.dump();
      for (std::size_t at = input_text.find("\\ "); at != std::string::npos; at = input_text.find("\\ ", at))
        input_text.erase(at, 1);
      // The check sees the whole tool input, not just its path, and drops the denial before any
      // folder is taken from it, so the owner is never asked about a folder on account of a
      // protected item.
      if (is_protected && is_protected(input_text)) continue;
      if (tool == "Read" || core::writes_file(tool)) {
        std::string file = core::json::text_of(input, "file_path");
        if (file.empty()) file = core::json::text_of(input, "notebook_path");
        fs::path p = expand_home(file, home);
        // A file tool names a file, so its folder is what gets asked for. Relative and missing
        // paths fail the absolute test and are passed over.
        if (p.is_absolute()) consider_outside_folder(acc, p.parent_path());
      } else if (tool == "Glob" || tool == "Grep") {
        fs::path p = expand_home(core::json::text_of(input, "path"), home);
        // For a search tool the path is itself the folder to ask for, so no parent is taken.
        if (p.is_absolute()) consider_outside_folder(acc, p);
      } else if (tool == "Bash") {
        // Finds paths in a command by a rough split at whitespace, with no shell parsing. If
        // neither path is a directory, cat "/data/in/a.csv" >/srv/out.txt gives /data/in and /srv:
        // the quotes and the ">" are trimmed, and "cat" is skipped because it starts with neither
        // "~" nor "/".
        std::string command = core::json::text_of(input, "command");
        std::size_t i = 0;
        while (i < command.size()) {
          while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
          std::size_t j = i;
          while (j < command.size() && !std::isspace(static_cast<unsigned char>(command[j]))) ++j;
          std::string_view word(command.data() + i, j - i);
          i = j;
          while (!word.empty() && is_bash_trim(word.front())) word.remove_prefix(1);
          while (!word.empty() && is_bash_trim(word.back())) word.remove_suffix(1);
          if (!(word == "~" || word.starts_with("~/") || word.starts_with('/'))) continue;
          fs::path p = expand_home(fs::path(std::string(word)), home);
          // A bare "/" has no relative part and is dropped here.
          if (!p.is_absolute() || !p.has_relative_path()) continue;
          std::error_code ec;
          // A path that can't be examined counts as a file, so its parent is asked for.
          consider_outside_folder(acc, fs::is_directory(p, ec) ? p : p.parent_path());
        }
      }
    }
  }
  return acc.collected;
}

std::optional<LeaveHqRequest> leave_hq_request_from_denials(std::uint64_t turn_id, const fs::path& stream,
                                                            const fs::path& hq, const fs::path& home,
                                                            const fs::path& data, const std::vector<fs::path>& given) {
  // Supplies the standard check for protected items; the other overload takes one from the caller.
  // The lambda may hold home by reference because it is only used during this call.
  return leave_hq_request_from_denials(turn_id, stream, hq, home, data, given,
                                       [&home](std::string_view text) { return has_protected_fragment(text, home); });
}

std::optional<LeaveHqRequest> leave_hq_request_from_denials(std::uint64_t turn_id, const fs::path& stream,
                                                            const fs::path& hq, const fs::path& home,
                                                            const fs::path& data, const std::vector<fs::path>& given,
                                                            const ProtectedCheck& is_protected) {
  // An unreadable or empty stream, like one without refused folders, returns none and leaves an
  // earlier pending request in the slot.
  auto text = core::read_file_or_empty(stream);
  if (!text || text->empty()) return std::nullopt;
  auto paths = refused_outside_folders(*text, hq, home, data, given, is_protected);
  if (paths.empty()) return std::nullopt;
  LeaveHqRequest request;
  request.id = g_next_id.fetch_add(1);
  request.turn_id = turn_id;
  for (const auto& p : paths) {
    // One display name for each path, in the same order. The always_grants list can be shorter,
    // since it leaves out folders that can't be allowed for good and repeated names.
    request.folders.push_back(folder_display(p, home));
    if (auto grant = always_grant_for(p, home)) {
      std::string shown = folder_display(*grant, home);
      if (std::ranges::find(request.always_grants, shown) == request.always_grants.end())
        request.always_grants.push_back(std::move(shown));
    }
  }
  request.paths = std::move(paths);
  // Stored before the event goes out, so a listener that answers at once finds the request open.
  // If the event can't be sent, that is only logged and the request can still be answered.
  put_in_slot(request);
  if (auto sent = core::emit("dovrin://leave-hq", core::json::to_value(request)); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://leave-hq", sent.error());
  return request;
}

// ---- The slot and the once-grants ----

std::optional<LeaveHqRequest> peek_leave_hq_request() {
  // Returns a copy, so the request may be replaced or settled by the time the caller acts on it;
  // decide_leave_hq checks the id again for that reason.
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

// Takes the two locks one after the other, never together.
void reset_leave_hq_state() {
  {
    std::lock_guard lock(g_slot_mutex);
    g_slot.reset();
  }
  std::lock_guard lock(g_once_mutex);
  g_once.clear();
}

std::optional<LeaveHqChoice> parse_leave_hq_choice(std::string_view word) {
  if (word == "once") return LeaveHqChoice::once;
  if (word == "always") return LeaveHqChoice::always;
  if (word == "deny") return LeaveHqChoice::deny;
  return std::nullopt;
}

// Settles the pending request if the id still matches. A failure leaves the slot filled, so after
// a refused "always" the owner can still choose "once" for the same request.
Result<LeaveHqDecision> decide_leave_hq(std::uint64_t id, LeaveHqChoice choice, const fs::path& hq, const fs::path& home,
                                        const fs::path& data) {
  // Held from the id check to the clearing: two windows cannot both settle it.
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot || g_slot->id != id) return fail(std::string(kNoLongerOpen));
  // Refers into g_slot, so it must not be used after the reset at the end; the reply takes copies
  // of what it needs.
  const LeaveHqRequest& request = *g_slot;
  LeaveHqDecision reply;
  switch (choice) {
    case LeaveHqChoice::once: {
      auto now = Clock::now();
      {
        std::lock_guard once(g_once_mutex);
        for (const auto& p : request.paths) g_once.emplace_back(p, now);
      }
      reply = {true, request.folders, "Allowed for the next request only."};
      break;
    }
    case LeaveHqChoice::always: {
      std::vector<fs::path> grants;
      // Grants are worked out again from the full paths, not read back from the display names.
      // Paths without a lasting grant are passed over as long as at least one other has one.
      for (const auto& p : request.paths) {
        auto grant = always_grant_for(p, home);
        if (!grant) continue;
        if (std::ranges::none_of(grants, [&](const fs::path& g) { return core::same_path(g, *grant); }))
          grants.push_back(*grant);
      }
      if (grants.empty())
        return fail("the home folder as a whole can't be allowed for good, only a folder inside it; "
                    "Allow once lets her in for the next request. nothing was changed");
      // Runs under the slot lock, so other uses of the slot wait for the file work.
      TAMLIX_TRY(allow_outside_folders(hq, home, grants, data));
      std::vector<std::string> shown;
      for (const auto& g : grants) shown.push_back(folder_display(g, home));
      std::string joined;
      for (const auto& s : shown) joined += (joined.empty() ? "" : ", ") + s;
      reply = {true, shown,
               fmt::format("Allowed always for {}. It's in HQ's settings now, so she won't ask again.", joined)};
      break;
    }
    case LeaveHqChoice::deny:
      reply = {false, request.folders,
               "Not allowed. She stays inside her HQ folder for that. Ask again any time and you'll be asked again."};
      break;
  }
  g_slot.reset();
  return reply;
}

// Splits the message into words, strips marks from their ends and lowercases them, then needs one
// to eight words, all known and at least one a clear yes. "Yes, go ahead!" passes. "don't" keeps
// its inner apostrophe, matches nothing and fails.
bool is_leave_hq_assent(std::string_view message) {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, bool>> piece;  // each character and whether it is a letter or digit
  auto flush = [&] {
    // Trims to the first and last letter or digit; a piece made only of marks leaves no word.
    std::size_t b = 0, e = piece.size();
    while (b < e && !piece[b].second) ++b;
    while (e > b && !piece[e - 1].second) --e;
    std::string word;
    for (std::size_t k = b; k < e; ++k) word += piece[k].first;
    piece.clear();
    if (!word.empty()) words.push_back(core::lower_text(word));
  };
  for (std::size_t i = 0; i < message.size();) {
    // next_utf8_char moves i forward, so at keeps where this character's bytes begin.
    std::size_t at = i;
    char32_t c = core::next_utf8_char(message, i);
    if (core::is_unicode_space(c) || c == '!' || c == ',' || c == '.' || c == ';') flush();
    else piece.emplace_back(std::string(message.substr(at, i - at)), core::is_unicode_alnum(c));
  }
  // The last word has no separator after it to flush it.
  flush();
  if (words.empty() || words.size() > 8) return false;
  bool yes = false;
  for (const auto& w : words) {
    if (std::ranges::find(kAssentWords, w) == kAssentWords.end()) return false;
    if (std::ranges::find(kYesWords, w) != kYesWords.end()) yes = true;
  }
  return yes;
}

// Treats a plain yes in the owner's message as "Allow once", never as a lasting grant. None means
// the message was no assent, nothing was pending, or the request changed between the look and the
// decision.
std::optional<WordsAllowed> allow_once_from_words(std::string_view message, const fs::path& hq, const fs::path& home) {
  if (!is_leave_hq_assent(message)) return std::nullopt;
  auto pending = peek_leave_hq_request();
  if (!pending) return std::nullopt;
  // The data folder can be empty because the once branch never uses it.
  auto reply = decide_leave_hq(pending->id, LeaveHqChoice::once, hq, home, {});
  if (!reply) return std::nullopt;
  return WordsAllowed{std::move(*reply), pending->id};
}

// Hands over all once-grants and forgets them, including those it drops as too old or no longer a
// folder, so no grant is given out twice.
std::vector<fs::path> take_once_grants() {
  std::vector<std::pair<fs::path, Clock::time_point>> taken;
  {
    std::lock_guard lock(g_once_mutex);
    // The swap keeps the lock short; the disk checks below run without it.
    taken.swap(g_once);
  }
  auto now = Clock::now();
  std::vector<fs::path> out;
  for (const auto& [path, at] : taken) {
    // A grant exactly kOnceGrantSecs old still counts.
    if (at <= now && now - at > std::chrono::seconds(kOnceGrantSecs)) continue;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) continue;
    if (std::ranges::none_of(out, [&](const fs::path& p) { return core::same_path(p, path); })) out.push_back(path);
  }
  return out;
}

// ---- HQ's settings ----

Result<std::vector<std::string>> allow_outside_folders(const fs::path& hq, const fs::path& home,
                                                       const std::vector<fs::path>& folders, const fs::path& data) {
  TAMLIX_TRY(write_hq_settings_json(hq));
  const fs::path settings = leave_hq_settings_path(hq);
  std::error_code ec;
  // The later write goes to the file behind a symlinked settings.json, so the link itself stays in
  // place.
  fs::path real = fs::canonical(settings, ec);
  if (ec)
    return fail(fmt::format("could not open {}: {}; nothing was changed", core::path_text(settings), core::os_error_text(ec.value())));
  auto text = core::read_file_or_empty(real);
  if (!text) return fail(fmt::format("{}; nothing was changed", text.error()));
  auto parsed = core::json::parse_text(core::without_bom(*text));
  if (!parsed) return fail(fmt::format("HQ's settings.json is not valid JSON ({}); nothing was changed", parsed.error()));
  nlohmann::ordered_json json = std::move(*parsed);
  auto shape = [](std::string_view part) {
    return fail(fmt::format("HQ's settings.json has {} that is not the expected shape; nothing was changed", part));
  };
  // Missing parts are created in memory, but a part of the wrong type stops the call before it can
  // be overwritten.
  if (!json.is_object()) return shape("a top level");
  if (!json.contains("permissions")) json["permissions"] = nlohmann::ordered_json::object();
  auto& perms = json["permissions"];
  if (!perms.is_object()) return shape("a \"permissions\"");
  if (!perms.contains("additionalDirectories")) perms["additionalDirectories"] = nlohmann::ordered_json::array();
  auto& list = perms["additionalDirectories"];
  if (!list.is_array()) return shape("an \"additionalDirectories\"");
  const fs::path home_norm = home.empty() ? fs::path() : normalize_folder_path(home);
  std::vector<std::string> added;
  std::vector<std::string> owners;
  for (const auto& folder : folders) {
    fs::path f = normalize_folder_path(folder);
    if (f.empty() || is_root(f)) continue;
    // The same limit as in always_grant_for, repeated because this function can be given folders
    // that never went through it.
    if (!home_norm.empty() && !is_root(home_norm) && folder_within(home_norm, f)) continue;
    // Recorded even if the settings already cover the folder, since outside_folders_allowed reads
    // the owner's record and not the settings.
    owners.push_back(core::path_text(f));
    bool covered = false;
    // The list grows during the loop, so given /data and then /data/in, only /data is added while
    // both go into the owner's record. Entries that aren't strings are ignored but kept.
    for (const auto& entry : list)
      if (entry.is_string() && folder_within(f, grant_folder_path(entry.get<std::string>(), hq, home))) covered = true;
    if (covered) continue;
    list.push_back(core::path_text(f));
    added.push_back(core::path_text(f));
  }
  // Comes before the settings are written, so a folder that could not be recorded does not end up
  // in the list there.
  if (!data.empty() && !owners.empty())
    if (auto kept = guards::record_owner_folder_grants(data, owners); !kept)
      return fail(fmt::format("{}; nothing was changed", kept.error()));
  if (!added.empty()) TAMLIX_TRY(core::write_file_atomic(real, json.dump(2) + "\n"));
  return added;
}

// Gives the owner's recorded folders reduced to the outermost ones. Entries /data/a, /data/b and
// then /data end as just /data: the last one removes the two it contains, and a later /data/c
// would be skipped.
std::vector<fs::path> outside_folders_allowed(const fs::path& data, const fs::path& hq, const fs::path& home) {
  std::vector<fs::path> out;
  if (data.empty()) return out;
  for (const std::string& entry : guards::owner_folder_grants(data)) {
    const fs::path f = normalize_folder_path(grant_folder_path(entry, hq, home));
    if (f.empty() || is_root(f)) continue;
    if (std::ranges::any_of(out, [&](const fs::path& kept) { return folder_within(f, kept); })) continue;
    std::erase_if(out, [&](const fs::path& kept) { return folder_within(kept, f); });
    out.push_back(f);
  }
  return out;
}

// Builds a small settings document with HQ's allow rules and the owner's folders, or none when
// both are empty. The folders come from the owner's record, so a directory listed only in
// settings.json is not passed on.
std::optional<std::string> read_leave_hq_grants(const fs::path& data, const fs::path& hq, const fs::path& home) {
  auto rules = nlohmann::ordered_json::array();
  if (auto text = core::read_file_or_empty(leave_hq_settings_path(hq))) {
    auto json = core::json::parse_text(core::without_bom(*text)).value_or(core::json::Json());
    const auto allow_ptr = "/permissions/allow"_json_pointer;
    // The contains test has to come first, because indexing a non-const JSON value by pointer can
    // create the missing parts.
    if (json.contains(allow_ptr) && json[allow_ptr].is_array()) rules = json[allow_ptr];
  }
  auto dirs = nlohmann::ordered_json::array();
  for (const fs::path& folder : outside_folders_allowed(data, hq, home)) dirs.push_back(core::path_text(folder));
  if (rules.empty() && dirs.empty()) return std::nullopt;
  nlohmann::ordered_json out;
  out["permissions"]["allow"] = rules;
  out["permissions"]["additionalDirectories"] = dirs;
  return out.dump(2);
}

// Without folders there are no arguments at all, even when with_sandbox is set. With it set and
// /data given, the result is --sandbox workspace-write --add-dir /data.
std::vector<std::string> codex_sandbox_args(bool with_sandbox, const std::vector<fs::path>& folders) {
  std::vector<std::string> args;
  if (folders.empty()) return args;
  if (with_sandbox) args.insert(args.end(), {"--sandbox", "workspace-write"});
  for (const auto& f : folders) {
    args.push_back("--add-dir");
    args.push_back(core::path_text(f));
  }
  return args;
}

}  // namespace tamlix::hq
