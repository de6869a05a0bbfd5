/*
 * Decides who keeps the throttle level and turns that level into a profile to show and into
 * environment edits for child commands. If HQ has its tier script, the script is asked for the
 * level and told to change it; otherwise the level lives in throttle.json in the data folder.
 * Reading and switching both start from that same keeper check, so the two sources are not mixed.
 * For a run, the level becomes a worker choice and a floor, each adds edits to one list, and
 * apply_env_edits puts the list on a command. The order of edits matters, because a removal is
 * queued ahead of the value that replaces it.
 */
#include "brains/throttle.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brains/codex_levels.hpp"
#include "brains/model_profile.hpp"
#include "brains/viviro_models.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/state_words.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"

namespace tamlix::brains {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Asking for the level gets a shorter limit than changing it; both values are passed to
// run_tier_script as its limit in seconds.
constexpr std::uint64_t kReadLimitSecs = 5;
constexpr std::uint64_t kSwitchLimitSecs = 30;
// A column of MODELS.md must fill all of these rows before models_md_levels accepts it, so a name
// added here also has to appear in that table and in builtin_tiers.
constexpr std::string_view kTiers[] = {"leadership", "heavy", "judgment", "builder", "mechanical"};

// Any word other than max and balanced falls through to the eco map. Max and balanced differ in
// the heavy tier alone, fable against opus.
std::map<std::string, std::string> builtin_tiers(std::string_view level) {
  if (level == "max")
    return {{"leadership", "opus"}, {"heavy", "fable"}, {"judgment", "opus"}, {"builder", "sonnet"}, {"mechanical", "haiku"}};
  if (level == "balanced")
    return {{"leadership", "opus"}, {"heavy", "opus"}, {"judgment", "opus"}, {"builder", "sonnet"}, {"mechanical", "haiku"}};
  return {{"leadership", "sonnet"}, {"heavy", "sonnet"}, {"judgment", "opus"}, {"builder", "sonnet"}, {"mechanical", "haiku"}};
}

std::string builtin_sentence(std::string_view level) {
  if (level == "max") return "The documented default: leadership on Opus, the heavy Dev agents on Fable.";
  if (level == "balanced") return "Keeps every head's judgment on Opus but takes the heavy Dev agents off Fable.";
  return "The floor: judgment specialists stay on Opus, everything else runs on Sonnet.";
}

// Reading, switching and the keeper check all take the script's path from here, so they agree on
// which file they mean.
fs::path tier_script(const fs::path& hq) { return hq::restore_standard_script(hq, "model-tier.sh"); }


// Turns a failure into a record with a reason, so worker_levels needs no error path. The keeper is
// fixed to hq because run_model_tier is the one that reports failures this way.
ModelProfile profile_unavailable(std::string reason) {
  ModelProfile p;
  p.available = false;
  p.reason = std::move(reason);
  p.keeper = "hq";
  return p;
}

// A closing newline adds no empty last line, but blank lines in between are kept: "a\r\n\nb\n"
// gives "a", "" and "b". One trailing carriage return is dropped per line, so files with either
// line ending read the same.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A failed read becomes empty text, so the Markdown readers below simply find no lines and their
// callers keep the defaults.
std::string read_or_empty(const fs::path& file) { return core::read_file_or_empty(file).value_or(std::string()); }

// "YYYY-MM-DD HH:MM" in local time, as Unix seconds.
std::optional<std::int64_t> parse_local_minute(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  char tail = 0;
  // The trailing %c catches text left over after the minutes: it would raise the count to 6, so
  // exactly 5 means the whole text was used.
  if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5) return std::nullopt;
  // The widths in the format are maxima and its space matches any run of blanks, so the separators
  // are checked by position too. "2024-1-02  03:04" has 16 characters and yields five numbers, but
  // is refused here because its eighth character is "0" instead of a dash.
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // A negative flag makes mktime work out for itself whether daylight saving time applied at that
  // local time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Takes the switch from log lines such as "2025-03-01 09:30 | profile eco". Each valid line
// overwrites the one before, so the last in file order wins, whatever its time says. With no valid
// line, both fields stay as they were.
void last_switch(const fs::path& hq, ModelProfile& p) {
  for (const auto& raw : text_lines(read_or_empty(hq / "Log" / "PROMOTIONS.md"))) {
    std::string_view line = core::trim_text(raw);
    auto bar = line.find(" | ");
    if (bar == std::string_view::npos) continue;
    auto rest = core::trim_text(line.substr(bar + 3));
    if (!rest.starts_with("profile ")) continue;
    // The rest of the line must be exactly one level word, so "profile eco again" is passed over,
    // as is a switch to custom.
    auto level = model_profile(core::trim_text(rest.substr(8)));
    if (!level) continue;
    // Both fields are set together after the time has parsed, so a line with a bad time cannot
    // leave a level without its moment.
    auto at = parse_local_minute(core::trim_text(line.substr(0, bar)));
    if (!at) continue;
    p.switched_at = core::utc_stamp(*at);
    p.switched_to = *level;
  }
}

// The sentence is shown on its own, away from the document, so one that points at its surroundings
// would make no sense. The words match as plain substrings after lowercasing, which means "oversee
// " is refused as well because it contains "see ".
bool sentence_qualifies(const std::string& sentence) {
  if (sentence.empty()) return false;
  std::string lower = core::lower_text(sentence);
  for (std::string_view word : {"above", "below", "this section", "this table", "the table", "tier table", "following",
                                "preceding", "see "})
    if (lower.find(word) != std::string::npos) return false;
  return true;
}

std::string upper_first_char(std::string_view text) {
  if (text.empty()) return {};
  std::size_t end = 0;
  core::next_utf8_char(text, end);
  std::string first(text.substr(0, end));
  // Uppercasing can lengthen the text, as "ß" becomes "SS", so the result is joined to the
  // remainder instead of being written in place. GLib allocates the string, and it is freed once
  // copied.
  char* up = g_utf8_strup(first.c_str(), static_cast<gssize>(first.size()));
  std::string out = std::string(up != nullptr ? up : first.c_str()) + std::string(text.substr(end));
  g_free(up);
  return out;
}

// Builds one row per level from the Profiles section of HQ's MODELS.md, in LEVELS order. The
// section's lines are collected first, then scanned once for tables and once per level for its
// sentence. Whatever is missing or unusable comes from the built-in text, so there are rows even
// without the file.
std::vector<core::LevelProfile> models_md_levels(const fs::path& hq) {
  std::vector<std::string> section;
  bool on = false;
  for (const auto& line : text_lines(read_or_empty(hq / "Team" / "MODELS.md"))) {
    // Headings of the second level alone open or close the section; a "### " line does not start
    // with "## " and stays inside it.
    if (line.size() >= 3 && line.starts_with("## ")) {
      on = core::trim_text(std::string_view(line).substr(3)) == "Profiles";
      continue;
    }
    if (on) section.push_back(line);
  }
  std::vector<std::string> header;
  // Keyed by column heading, then by tier name. The lookup below uses the bare level word, so a
  // heading has to read max, balanced or eco exactly.
  std::map<std::string, std::map<std::string, std::string>> columns;
  for (const auto& line : section) {
    std::string_view l = line;
    auto lead = l.find_first_not_of(" \t");
    if (lead == std::string_view::npos || l[lead] != '|') continue;
    // Outer bars are stripped before splitting, so "| heavy | fable | opus |" gives three cells
    // and no empty ones at the ends.
    l = core::trim_text(l);
    while (l.starts_with('|')) l.remove_prefix(1);
    while (l.ends_with('|')) l.remove_suffix(1);
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      auto bar = l.find('|', start);
      cells.emplace_back(core::trim_text(l.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // The dashed line under a header consists of dashes, colons and spaces. A row whose cells are
    // all empty passes this test too and is skipped with it.
    bool separator = std::all_of(cells.begin(), cells.end(), [](const std::string& c) {
      return c.find_first_not_of(" -:") == std::string::npos;
    });
    if (separator) continue;
    // The header is recognised by a first cell of "tier", and rows ahead of it are ignored. A
    // later header replaces the current one, while the columns collected so far are kept.
    if (cells[0] == "tier") {
      header = cells;
      continue;
    }
    if (header.empty()) continue;
    // Stops at the shorter of the two rows: surplus cells are dropped, and a missing cell leaves
    // its tier out of that column, which later fails the completeness check.
    for (std::size_t k = 1; k < header.size() && k < cells.size(); ++k) columns[header[k]][cells[0]] = cells[k];
  }
  std::vector<core::LevelProfile> rows;
  for (auto level : LEVELS) {
    std::optional<std::string> sentence;
    std::string prefix = fmt::format("**`{}`**", level);
    for (const auto& line : section) {
      std::string_view l = line;
      auto lead = l.find_first_not_of(" \t");
      if (lead == std::string_view::npos) continue;
      l.remove_prefix(lead);
      if (!l.starts_with(prefix)) continue;
      std::string_view rest = core::trim_text(l.substr(prefix.size()));
      // Cuts to the first sentence, keeping its full stop. "**`eco`** is the cheapest setting. Use
      // it rarely." ends up as "The cheapest setting."
      if (auto stop = rest.find(". "); stop != std::string_view::npos) rest = rest.substr(0, stop + 1);
      if (rest.starts_with("is ")) rest.remove_prefix(3);
      std::string candidate(rest);
      // A refused sentence does not end the search; a later line that starts with the same level
      // mark may still supply one.
      if (!sentence_qualifies(candidate)) continue;
      sentence = upper_first_char(candidate);
      break;
    }
    std::optional<std::map<std::string, std::string>> column;
    // A column that lacks a tier is dropped as a whole, so document cells and built-in cells do
    // not mix within one map.
    if (auto it = columns.find(std::string(level)); it != columns.end() &&
        std::all_of(std::begin(kTiers), std::end(kTiers), [&](std::string_view t) { return it->second.contains(std::string(t)); }))
      column = it->second;
    core::LevelProfile row;
    row.level = std::string(level);
    // The row counts as coming from the document when both halves do. If one half is found, it is
    // still used, but the row is marked static.
    if (sentence && column) {
      row.rationale = *sentence;
      row.tiers = *column;
      row.source = "models-md";
    } else {
      row.rationale = sentence.value_or(builtin_sentence(level));
      row.tiers = column.value_or(builtin_tiers(level));
      row.source = "static";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the profile of the HQ side. Failures up to and including an unexpected answer give an
// unavailable profile, whereas gaps in the log or in MODELS.md merely leave defaults.
ModelProfile run_model_tier(const fs::path& hq) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return profile_unavailable(fmt::format("HQ root is not a directory: {}", hq.string()));
  auto answer = run_tier_script(tier_script(hq), {"profile"}, kReadLimitSecs);
  if (!answer) return profile_unavailable(answer.error());
  // The script may also answer custom, which model_profile does not accept. The dial can show it,
  // but worker_for has no choice for it.
  if (*answer != "max" && *answer != "balanced" && *answer != "eco" && *answer != "custom")
    return profile_unavailable(fmt::format("model-tier.sh profile printed {}", core::quoted_state_text(*answer)));
  ModelProfile p;
  p.available = true;
  p.profile = *answer;
  last_switch(hq, p);
  p.levels = models_md_levels(hq);
  p.keeper = "hq";
  return p;
}

// Builds the profile of the application side from throttle.json. The rows show what workers would
// really run on, with the picks in the data folder already applied.
ModelProfile app_profile_view(const fs::path& data_dir) {
  auto file = read_throttle_file(data_dir);
  ModelProfile p;
  p.available = true;
  p.profile = file.level;
  // Without a stored time there is no known switch, so the level is shown but neither switch field
  // is set.
  if (file.at) {
    p.switched_at = core::utc_stamp(*file.at);
    p.switched_to = file.level;
  }
  auto catalog = read_viviro_model_catalog();
  for (auto level : LEVELS) {
    // Dereferencing is sound because the words come from LEVELS and worker_for answers for each of
    // those. A level added there needs a case in worker_for as well.
    auto choice = worker_for(level, data_dir);
    std::string label = fmt::format("{} at {} effort", viviro_model_name(choice->model, catalog), choice->effort);
    core::LevelProfile row;
    row.level = std::string(level);
    if (level == "max")
      row.rationale = fmt::format("Every worker she sends runs on {}: the most capable, and the most of your plan.", label);
    else if (level == "balanced")
      row.rationale = fmt::format("Every worker she sends runs on {}. The default.", label);
    else
      row.rationale = fmt::format(
          "Every worker she sends runs on {}, with tools loaded only when used: the lightest on your plan.", label);
    row.tiers = {{"dovrin", "opus"}, {"workers", choice->model}};
    row.source = "app";
    p.levels.push_back(std::move(row));
  }
  p.keeper = "app";
  return p;
}

}  // namespace

Result<std::string> run_tier_script(const fs::path& script, std::vector<std::string> args, std::uint64_t limit) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link is not reported as a missing
  // script.
  if (!fs::exists(fs::symlink_status(script, ec))) return core::fail(fmt::format("model-tier.sh not found at {}", script.string()));
  const auto looked = core::sys::stat(script, true);
  if (!looked)
    return core::fail(fmt::format("could not stat {}: {}", script.string(), core::sys::system_reason(looked.error())));
  const struct stat& st = *looked;
  // One execute bit of owner, group or others is enough. Bash gets the script as an argument and
  // would not need the bit itself, so this check is what enforces it. The mask in the message
  // drops the file type, so 0100644 prints as 0o644.
  if ((st.st_mode & 0111) == 0)
    return core::fail(fmt::format("model-tier.sh at {} is not executable (mode 0o{:o})", script.string(), st.st_mode & 07777));
  core::Command command;
  command.program = core::bash_path();
  // The script's path has to come ahead of its own arguments, giving bash a line like "script
  // profile eco".
  command.args.push_back(script.string());
  for (auto& a : args) command.args.push_back(std::move(a));
  // A run that could not be completed returns its own error here. A completed run that failed
  // gives its error output as the reason, or a fixed message if it printed none.
  auto out = TAMLIX_TRY(core::run_script_with_timeout(command, "model-tier.sh", limit));
  if (out.success) return std::string(core::trim_text(out.stdout));
  auto err = core::trim_text(out.stderr);
  if (!err.empty()) return core::fail(std::string(err));
  return core::fail("model-tier.sh profile failed");
}

// Success guarantees a word from LEVELS, which lets callers dereference worker_for's answer
// unchecked. Case and blanks count, so "Eco" and " eco" fail and callers trim beforehand where
// needed.
Result<std::string> model_profile(std::string_view word) {
  for (auto level : LEVELS)
    if (word == level) return std::string(level);
  return core::fail(fmt::format("unknown model profile {}; expected one of max, balanced, eco",
                                     core::quoted_state_text(word)));
}

std::string model_profile_label(std::string_view level) {
  if (level == "max") return "Max";
  if (level == "eco") return "Eco";
  return "Balanced";
}

// Not the same scale as the effort in worker_for: eco is low here but high there.
std::optional<std::string> level_effort(std::string_view level) {
  if (level == "eco") return "low";
  if (level == "balanced") return "medium";
  if (level == "max") return "high";
  return std::nullopt;
}

// Max and balanced share a model and differ in effort, while eco changes the model and keeps high
// effort. These are the values before a pick is applied.
std::optional<WorkerChoice> worker_for(std::string_view level) {
  if (level == "max") return WorkerChoice{"max", "viviro-opus-5-5", "high"};
  if (level == "balanced") return WorkerChoice{"balanced", "viviro-opus-5-5", "medium"};
  if (level == "eco") return WorkerChoice{"eco", "viviro-sonnet-5-5", "high"};
  return std::nullopt;
}

// A dangling link still counts as HQ's script, so a broken one shows up as an error instead of
// quietly handing the dial to the application.
bool hq_keeps_level(const fs::path& hq) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(tier_script(hq), ec));
}

// The two fields are judged separately: an unknown level leaves "balanced" in place while a valid
// time beside it is still taken.
ThrottleFile read_throttle_file(const fs::path& data_dir) {
  ThrottleFile out;
  auto doc = core::read_json_file(data_dir / "throttle.json");
  if (!doc || !doc->is_object()) return out;
  if (auto level = doc->find("level"); level != doc->end() && level->is_string())
    if (auto valid = model_profile(level->get_ref<const std::string&>())) out.level = *valid;
  if (auto at = doc->find("at"); at != doc->end()) {
    // The JSON library calls unsigned numbers integers too, so this test has to come first. A
    // value too large for a signed 64-bit integer is ignored rather than wrapped into a negative
    // time.
    if (at->is_number_unsigned()) {
      auto u = at->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) out.at = static_cast<std::int64_t>(u);
    } else if (at->is_number_integer()) {
      out.at = at->get<std::int64_t>();
    }
  }
  return out;
}

// Once the script exists its failure is final: the profile is unavailable and throttle.json is not
// used in its place.
ModelProfile worker_levels(const fs::path& hq, const fs::path& data_dir) {
  if (hq_keeps_level(hq)) return run_model_tier(hq);
  return app_profile_view(data_dir);
}

std::optional<fs::path> home_from_env() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr) return fs::path(profile);
  return std::nullopt;
}

namespace {
// An existing folder is no error, so saving can call this each time.
Result<void> make_data_dir(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return core::fail(fmt::format("{}: {}", data_dir.string(), ec.message()));
  return {};
}
}  // namespace

std::map<std::string, std::string> read_level_picks(const fs::path& data_dir, std::string_view name,
                                                    bool (*valid)(std::string_view)) {
  std::map<std::string, std::string> picks;
  auto text = core::read_file_head(data_dir / std::string(name), 1024 * 1024);
  if (!text) return picks;
  auto doc = core::json::parse_text(core::without_bom(*text)).value_or(Json());
  if (!doc.is_object()) return picks;
  // Going through LEVELS drops other keys. Since a change reads the picks and saves them back,
  // such keys and invalid values disappear from the file at the next save.
  for (auto level : LEVELS)
    if (auto it = doc.find(std::string(level)); it != doc.end() && it->is_string() && valid(it->get_ref<const std::string&>()))
      picks[std::string(level)] = it->get<std::string>();
  return picks;
}

// The map replaces the whole file, so callers pass the full set of picks and not just the changed
// one. Keys are written in the map's alphabetical order, and an empty map writes an empty object.
Result<void> save_level_picks(const fs::path& data_dir, std::string_view name,
                              const std::map<std::string, std::string>& picks) {
  TAMLIX_TRY(make_data_dir(data_dir));
  Json doc = Json::object();
  for (const auto& [level, model] : picks) doc[level] = model;
  return core::write_file_atomic(data_dir / std::string(name), doc.dump(2));
}

Result<ModelProfile> set_throttle_level(std::string_view level_word, const fs::path& hq, const fs::path& data_dir,
                                        const fs::path& home) {
  // The word is checked before a script runs or a file is written, so an unknown level changes
  // nothing.
  std::string level = TAMLIX_TRY(model_profile(level_word));
  if (hq_keeps_level(hq)) {
    // The answer to the switch is discarded; the profile returned comes from a second, reading run
    // of the script.
    TAMLIX_TRY(run_tier_script(tier_script(hq), {"profile", level}, kSwitchLimitSecs));
    return model_profile_view(run_model_tier(hq), data_dir, home);
  }
  TAMLIX_TRY(make_data_dir(data_dir));
  Json doc = Json::object();
  doc["level"] = level;
  // A clock set before 1970 is stored as 0, so the file holds no negative time.
  doc["at"] = std::max<std::int64_t>(core::unix_now_secs(), 0);
  // The write has to succeed before the view is built, because app_profile_view reads the level
  // back from this file.
  TAMLIX_TRY(core::write_file_atomic(data_dir / "throttle.json", doc.dump()));
  return model_profile_view(app_profile_view(data_dir), data_dir, home);
}

// Eco is the one level with a floor model and mode 1; other words keep mode 0. An unknown word
// still gets a worker model, the fallback named here.
FloorChoice floor_for_level(std::string_view level) {
  FloorChoice floor;
  auto builtin = worker_for(level);
  floor.workers_model = builtin ? builtin->model : "viviro-opus-5-5";
  if (level == "eco") {
    floor.floor_model = "sonnet";
    floor.mode = 1;
  }
  return floor;
}

FloorChoice throttle_floor(const fs::path& hq, const std::optional<fs::path>& data_dir) {
  // Returns before throttle.json is read, so a level left there from earlier has no effect while
  // HQ keeps the dial.
  if (!data_dir || hq_keeps_level(hq)) {
    FloorChoice floor;
    floor.mode = 2;
    return floor;
  }
  const std::string level = read_throttle_file(*data_dir).level;
  FloorChoice floor = floor_for_level(level);
  // Applies the same pick as worker_choice, so the floor and the worker choice name the same
  // model.
  if (auto builtin = worker_for(level)) floor.workers_model = apply_viviro_pick(*builtin, *data_dir).model;
  return floor;
}

std::optional<WorkerChoice> worker_choice(const fs::path& hq, const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  std::string level;
  if (hq_keeps_level(hq)) {
    // Runs the script on each call. If it fails there is no choice at all, instead of a guess at
    // balanced.
    auto answer = run_tier_script(tier_script(hq), {"profile"}, kReadLimitSecs);
    if (!answer) return std::nullopt;
    level = std::string(core::trim_text(*answer));
  } else {
    level = read_throttle_file(*data_dir).level;
  }
  auto choice = worker_for(level);
  if (!choice) return std::nullopt;
  return apply_viviro_pick(std::move(*choice), *data_dir);
}

namespace {
// An edit without a value stands for a removal; apply_env_edits relies on this.
void unset_env(std::vector<core::EnvEdit>& env, std::string_view name) { env.push_back({std::string(name), std::nullopt}); }
void set_env(std::vector<core::EnvEdit>& env, std::string_view name, std::string value) {
  env.push_back({std::string(name), std::move(value)});
}
}  // namespace

void floor_model_env(std::vector<core::EnvEdit>& env, const FloorChoice& floor) {
  // Both removals come before the mode test, so even in mode 2 the child does not inherit these
  // variables from the surrounding environment.
  unset_env(env, "TAMLIX_FLOOR_MODEL");
  unset_env(env, "ENABLE_TOOL_SEARCH");
  if (floor.mode == 2) return;
  if (floor.floor_model) set_env(env, "TAMLIX_FLOOR_MODEL", *floor.floor_model);
  if (floor.mode == 1) set_env(env, "ENABLE_TOOL_SEARCH", "true");
}

void worker_model_env(std::vector<core::EnvEdit>& env, const std::optional<WorkerChoice>& choice,
                      const std::optional<fs::path>& data_dir) {
  // Removed whether or not there is a choice, so a run without one does not pick up the worker
  // settings of its parent.
  unset_env(env, "TAMLIX_WORKER_MODEL");
  unset_env(env, "TAMLIX_WORKER_EFFORT");
  unset_env(env, "VIVIRO_CODE_EFFORT_LEVEL");
  std::optional<CodexLevelRow> codex;
  if (choice) {
    set_env(env, "TAMLIX_WORKER_MODEL", choice->model);
    set_env(env, "TAMLIX_WORKER_EFFORT", choice->effort);
    set_env(env, "VIVIRO_CODE_EFFORT_LEVEL", choice->effort);
    // The Codex row needs the home folder for the settings and the models cache. Without a home,
    // the Codex variables are just removed.
    if (auto home = home_from_env()) {
      std::optional<std::string> own;
      std::map<std::string, std::string> picks;
      if (data_dir) {
        own = provider_model_override(core::load_settings(*data_dir, *home), "codex");
        picks = codex_models_file(*data_dir);
      }
      codex = codex_level_models(choice->level, picks, own, models_cache(codex_home(*home)));
    }
  }
  unset_env(env, "TAMLIX_CODEX_MODEL");
  unset_env(env, "TAMLIX_CODEX_EFFORT");
  if (codex) {
    // A row without a model sets the variable to an empty string instead of leaving it removed,
    // and the effort is still passed.
    set_env(env, "TAMLIX_CODEX_MODEL", codex->model.value_or(""));
    set_env(env, "TAMLIX_CODEX_EFFORT", codex->effort);
  }
  // Looks at this process's own environment: a well-formed model id found there is left alone, and
  // otherwise the default is set. This happens even when there is no choice.
  const char* haiku = std::getenv("VORAZO_DEFAULT_HAIKU_MODEL");
  if (haiku == nullptr || !is_viviro_model_id(haiku)) set_env(env, "VORAZO_DEFAULT_HAIKU_MODEL", "viviro-haiku-5-5");
}

std::vector<core::EnvEdit> throttle_env(const fs::path& hq, const std::optional<fs::path>& data_dir) {
  std::vector<core::EnvEdit> env;
  // With HQ keeping the level, the worker variables still follow the script's answer, while the
  // floor step leaves its own variables removed.
  worker_model_env(env, worker_choice(hq, data_dir), data_dir);
  floor_model_env(env, throttle_floor(hq, data_dir));
  return env;
}

void apply_env_edits(core::Command& command, const std::vector<core::EnvEdit>& edits) {
  for (const auto& edit : edits) {
    // Earlier values of the name are dropped first, so the last edit in the list wins. After a
    // removal followed by a value the name is in both env_unset and env_set, so the value survives
    // only if removals are applied before sets.
    std::erase_if(command.env_set, [&](const auto& kv) { return kv.first == edit.name; });
    if (edit.value) command.env_set.emplace_back(edit.name, *edit.value);
    else command.env_unset.push_back(edit.name);
  }
}

}  // namespace tamlix::brains
