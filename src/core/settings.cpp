/*
 * Loads, repairs and saves the settings record, and turns words into brains. A load parses the
 * text of settings.json or falls back to the defaults, then runs normalize; a save normalises a
 * copy, moves an unreadable old file aside and only then replaces the file. normalize brings
 * style, brain, provider order and crossover into agreement, so code that runs after it may rely
 * on them. Nothing here takes settings_write_lock: a caller that loads, changes and saves holds it
 * across all three steps.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

std::optional<Brain> parse_brain_kind(std::string_view name) {
  std::string lowered = lower_text(trim_text(name));
  for (const auto& w : json::Kind<Brain>::words())
    if (w.word == lowered) return w.value;
  return std::nullopt;
}

Brain brain_or_viviro(std::string_view name) { return parse_brain_kind(name).value_or(Brain::viviro); }

// Unknown names are dropped and repeats are kept: {"codex", "x", "codex"} gives codex twice.
std::vector<Brain> parse_brain_list(const std::vector<std::string>& names) {
  std::vector<Brain> out;
  for (const auto& n : names)
    if (auto b = parse_brain_kind(n)) out.push_back(*b);
  return out;
}

std::string_view brain_name(Brain b) { return json::word_of(b); }

// The name goes in unchecked; normalize later makes it canonical or drops it.
Providers providers_from_brain(std::string_view name) {
  Providers p;
  p.order.emplace_back(name);
  p.crossover = default_crossover();
  return p;
}

std::string default_crossover() { return "ask"; }
std::string default_style() { return "glass"; }
std::string default_brain() { return "viviro"; }

// Not recursive: a thread that holds it must not call write_memory_setting, which locks it too.
std::mutex& settings_write_lock() {
  static std::mutex m;
  return m;
}

Settings default_settings(const fs::path& home) {
  Settings s;
  s.hq_root = lossy_utf8((home / "Tamlix").native());
  s.tamlix_root = lossy_utf8(default_source_root(home).native());
  s.theme = "system";
  s.style = default_style();
  s.brain = default_brain();
  s.providers = providers_from_brain(default_brain());
  return s;
}

void normalize(Settings& s) {
  if (std::find(std::begin(STYLES), std::end(STYLES), s.style) == std::end(STYLES)) s.style = default_style();
  Brain chosen = parse_brain_kind(s.brain).value_or(Brain::viviro);
  std::string b(brain_name(chosen));
  // Moving out leaves s.providers hollow until the last line of this function puts the repaired
  // value back.
  Providers p = s.providers ? std::move(*s.providers) : providers_from_brain(b);
  std::vector<std::string> order;
  for (const auto& name : p.order) {
    auto kind = parse_brain_kind(name);
    if (!kind) continue;
    std::string canonical(brain_name(*kind));
    if (std::find(order.begin(), order.end(), canonical) == order.end()) order.push_back(canonical);
  }
  // The chosen brain leads the order. With brain "gemini" and order {"Codex", "gemini", "codex",
  // "x"}, the loop leaves {"codex", "gemini"} and this step makes it {"gemini", "codex"}. The
  // empty test comes first because front() needs an element.
  if (order.empty() || order.front() != b) {
    order.erase(std::remove(order.begin(), order.end(), b), order.end());
    order.insert(order.begin(), b);
  }
  if (std::find(std::begin(CROSSOVER_MODES), std::end(CROSSOVER_MODES), p.crossover) == std::end(CROSSOVER_MODES))
    p.crossover = "ask";
  p.order = std::move(order);
  s.brain = b;
  s.providers = std::move(p);
}

Providers current_providers(const Settings& s) {
  Settings copy = s;
  normalize(copy);
  // normalize fills providers in every case, so the optional holds a value here.
  return *copy.providers;
}

Result<std::string> settings_json(const Settings& s) { return json::write_compact(s); }

fs::path settings_path(const fs::path& data_dir) { return data_dir / "settings.json"; }

Result<std::string> read_settings_file(const fs::path& data_dir) {
  fs::path p = settings_path(data_dir);
  std::error_code ec;
  if (!fs::exists(p, ec)) return fail(fmt::format("could not read {}: {}", p.string(), os_error_text(ENOENT)));
  auto text = read_text_or_error(p);
  if (!text) return text;
  // The difference in size is the length of the mark: 3 for a UTF-8 one, 0 without one, and then
  // nothing is erased.
  if (const std::size_t mark = text->size() - without_bom(*text).size()) text->erase(0, mark);
  return text;
}

Settings load_settings(const fs::path& data_dir, const fs::path& home) {
  Settings s;
  auto text = read_settings_file(data_dir);
  auto parsed = text ? json::read_text<Settings>(*text) : Result<Settings>(fail(text.error()));
  // All or nothing: a file that does not parse gives the full defaults, not a mix of both.
  s = parsed ? std::move(*parsed) : default_settings(home);
  normalize(s);
  // The locale decides only while the owner has not chosen a unit; a stored true stays as it is.
  if (!s.weather_unit_chosen && !s.weather_fahrenheit) s.weather_fahrenheit = system_prefers_fahrenheit();
  // This copy's own settings name the HQ agents write in: below it no reader
  // or writer of the program follows a link from now on.
  const auto own = config_dir();
  if ((own && same_path(*own, data_dir)) || same_path(app_config_dir().value_or(fs::path()), data_dir))
    set_agents_place(s.hq_root);
  return s;
}

namespace {

// A settings.json that exists but no longer reads as settings holds the
// owner's words; it is moved aside before the save that would replace it.
void keep_unreadable_aside(const fs::path& data_dir) {
  fs::path p = settings_path(data_dir);
  std::error_code ec;
  if (!fs::exists(p, ec)) return;
  auto text = read_settings_file(data_dir);
  // A failed read and a failed parse both fall through to the move; only a file that reads as
  // settings stays in place.
  if (text && json::read_text<Settings>(*text)) return;
  if (auto moved = keep_aside(p); !moved) {
    debug_line(fmt::format("settings: settings.json could not be read as settings and could not be kept aside: {}",
                           moved.error()));
  } else {
    debug_line(fmt::format("settings: settings.json could not be read as settings; kept it as {}",
                           moved->filename().string()));
  }
}

}  // namespace

Result<void> save_settings(const fs::path& data_dir, const Settings& s) {
  // The data folder holds keys and the transcript: owner-only, like the file.
  TAMLIX_TRY(make_private_dir(data_dir));
  Settings copy = s;
  normalize(copy);
  // Serialised before the old file is touched, so a record that JSON cannot hold fails here with
  // settings.json still in place.
  std::string text = TAMLIX_TRY(json::write_pretty(copy));
  keep_unreadable_aside(data_dir);
  return replace_private_file(settings_path(data_dir), text);
}

bool prefers_fahrenheit_for_locale(std::string_view locale) {
  // "en_US.UTF-8@euro": the region is the two letters after the underscore.
  auto us = locale.find('_');
  // Needs two characters after the underscore: "en_US" passes with 2 + 3 = 5, "en_U" fails with 5
  // > 4, and "C" has no underscore at all.
  if (us == std::string_view::npos || us + 3 > locale.size()) return false;
  std::string region(locale.substr(us + 1, 2));
  for (auto& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view fahrenheit[] = {"US", "PR", "GU", "VI", "AS", "MP", "UM",
                                                    "LR", "BS", "BZ", "KY", "PW", "FM", "MH"};
  return std::find(std::begin(fahrenheit), std::end(fahrenheit), region) != std::end(fahrenheit);
}

bool system_prefers_fahrenheit() {
  // Worked out once per process; a later change of the environment is not seen.
  static const bool answer = [] {
    for (const char* var : {"LC_ALL", "LC_MEASUREMENT", "LANG"}) {
      const char* v = std::getenv(var);
      // An empty variable counts as unset. The first one with text decides alone: LC_ALL=C gives
      // false even when LANG is en_US.
      if (v && *v) return prefers_fahrenheit_for_locale(v);
    }
    return false;
  }();
  return answer;
}

}  // namespace tamlix::core
