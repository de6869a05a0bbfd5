#pragma once
// The owner's settings: one record in settings.json in the data folder, read
// anew by every reader and replaced whole by every writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// The brains that can run a turn, in their fixed order.
enum class Brain { viviro, codex, gemini, local, remote };
TAMLIX_WORDS(Brain, {Brain::viviro, "viviro"}, {Brain::codex, "codex"}, {Brain::gemini, "gemini"},
             {Brain::local, "local"}, {Brain::remote, "remote"});

inline constexpr std::string_view STYLES[] = {"glass", "pro", "terminal", "terminal-amber"};
inline constexpr std::string_view CROSSOVER_MODES[] = {"off", "ask", "auto"};

struct Providers {
  std::vector<std::string> order;
  std::map<std::string, std::string> binaries;
  std::map<std::string, std::map<std::string, std::string>> rungs;
  std::string crossover = "ask";
};
TAMLIX_RECORD(Providers,
  (order),
  (binaries),
  (rungs),
  (crossover));

struct BrainEndpoint {
  std::string preset;
  std::string base_url;
  std::string model;
};
TAMLIX_RECORD(BrainEndpoint,
  (preset),
  (base_url),
  (model));

struct MemorySettings {
  bool enabled = true;
  std::optional<std::string> setup_ack;
  std::optional<std::string> sensitive_ack;
  std::vector<std::string> sensitive_teams;
  // Her overnight pass fetches pages only once he turns this on.
  bool web_lookups = false;
  bool thinking = true;
};
TAMLIX_RECORD(MemorySettings,
  (enabled),
  (setup_ack, opt_def),
  (sensitive_ack, opt_def),
  (sensitive_teams),
  (web_lookups),
  (thinking));

struct PopupDisplay {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string label;
  bool operator==(const PopupDisplay&) const = default;
};
TAMLIX_RECORD(PopupDisplay,
  (name, req),
  (x, req),
  (y, req),
  (width, req),
  (height, req),
  (label));

struct Settings {
  std::string hq_root;
  std::string tamlix_root;
  std::string theme;
  std::string style = "glass";
  std::string brain = "viviro";
  std::optional<Providers> providers;
  std::map<std::string, std::string> name_overrides;
  std::optional<double> weather_lat;
  std::optional<double> weather_lon;
  std::optional<std::string> weather_place;
  bool weather_fahrenheit = false;
  bool weather_unit_chosen = false;
  bool weather_fixed = false;
  bool chime_muted = false;
  std::optional<PopupDisplay> popup_display;
  bool voice_keep_playing = false;
  bool speak_replies = false;
  bool show_usage_bar = false;
  bool finished_batch = false;
  std::string personality;
  std::vector<std::string> pinned_apps;
  std::vector<std::string> apps_page_pins;
  bool stay_awake_off = false;
  bool art_bible_off = false;
  bool disk_care_off = false;  // no build output removed without him
  std::string unreal_engines;  // the folder holding Unreal Engines as UE_<version>; empty: ~/UnrealEngine
  std::optional<BrainEndpoint> brain_endpoint;
  MemorySettings memory;
  std::optional<std::string> setup_done;
};
TAMLIX_RECORD(Settings,
  (hq_root, req),
  (tamlix_root, req),
  (theme, req),
  (style),
  (brain),
  (providers, opt_def),
  (name_overrides),
  (weather_lat, opt_def),
  (weather_lon, opt_def),
  (weather_place, opt_def),
  (weather_fahrenheit),
  (weather_unit_chosen),
  (weather_fixed),
  (chime_muted),
  (popup_display, opt_def),
  (voice_keep_playing),
  (speak_replies),
  (show_usage_bar),
  (finished_batch),
  (personality),
  (pinned_apps, def | omit_empty),
  (apps_page_pins, def | omit_empty),
  (stay_awake_off),
  (art_bible_off),
  (disk_care_off),
  (unreal_engines, def | omit_empty),
  (brain_endpoint, opt_def | omit_empty),
  (memory),
  (setup_done, opt_def));

// Brain names.
std::optional<Brain> parse_brain_kind(std::string_view name);
// The brain a word names, viviro for a word that names none.
Brain brain_or_viviro(std::string_view name);
std::vector<Brain> parse_brain_list(const std::vector<std::string>& names);
std::string_view brain_name(Brain b);
Providers providers_from_brain(std::string_view name);
std::string default_crossover();
std::string default_style();
std::string default_brain();

// Guards every read-modify-write of settings.json in this process, from the
// load to the end of the save. save_settings does not take it itself.
std::mutex& settings_write_lock();

Settings default_settings(const std::filesystem::path& home);
void normalize(Settings& s);
Providers current_providers(const Settings& s);
// The record as compact JSON; refused when a number in it is not one JSON can hold.
Result<std::string> settings_json(const Settings& s);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);
// The text of settings.json less one leading byte-order mark; a missing file is an error.
Result<std::string> read_settings_file(const std::filesystem::path& data_dir);
// The settings as stored, or the defaults; never fails and never writes.
Settings load_settings(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// Writes the normalised record through the atomic writer, owner-only: the data
// folder 0700 and settings.json 0600 (wider bits left by an older build are
// tightened). A file that no longer reads as settings is kept aside as
// settings.json.bad-<stamp> first, so nothing the owner wrote is lost.
Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& s);

bool system_prefers_fahrenheit();
// The rule behind it: the first of LC_ALL, LC_MEASUREMENT and LANG that is set names the region.
bool prefers_fahrenheit_for_locale(std::string_view locale);

}  // namespace tamlix::core
