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
  field("order", &R::order, def),
  field("binaries", &R::binaries, def),
  field("rungs", &R::rungs, def),
  field("crossover", &R::crossover, def));

struct BrainEndpoint {
  std::string preset;
  std::string base_url;
  std::string model;
};
TAMLIX_RECORD(BrainEndpoint,
  field("preset", &R::preset, def),
  field("base_url", &R::base_url, def),
  field("model", &R::model, def));

struct MemorySettings {
  bool enabled = true;
  std::optional<std::string> setup_ack;
  std::optional<std::string> sensitive_ack;
  std::vector<std::string> sensitive_teams;
  bool web_lookups = true;
  bool thinking = true;
};
TAMLIX_RECORD(MemorySettings,
  field("enabled", &R::enabled, def),
  field("setup_ack", &R::setup_ack, opt_def),
  field("sensitive_ack", &R::sensitive_ack, opt_def),
  field("sensitive_teams", &R::sensitive_teams, def),
  field("web_lookups", &R::web_lookups, def),
  field("thinking", &R::thinking, def));

struct PopupDisplay {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string label;
};
TAMLIX_RECORD(PopupDisplay,
  field("name", &R::name, req),
  field("x", &R::x, req),
  field("y", &R::y, req),
  field("width", &R::width, req),
  field("height", &R::height, req),
  field("label", &R::label, def));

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
  std::optional<BrainEndpoint> brain_endpoint;
  MemorySettings memory;
  std::optional<std::string> setup_done;
};
TAMLIX_RECORD(Settings,
  field("hq_root", &R::hq_root, req),
  field("tamlix_root", &R::tamlix_root, req),
  field("theme", &R::theme, req),
  field("style", &R::style, def),
  field("brain", &R::brain, def),
  field("providers", &R::providers, opt_def),
  field("name_overrides", &R::name_overrides, def),
  field("weather_lat", &R::weather_lat, opt_def),
  field("weather_lon", &R::weather_lon, opt_def),
  field("weather_place", &R::weather_place, opt_def),
  field("weather_fahrenheit", &R::weather_fahrenheit, def),
  field("weather_unit_chosen", &R::weather_unit_chosen, def),
  field("weather_fixed", &R::weather_fixed, def),
  field("chime_muted", &R::chime_muted, def),
  field("popup_display", &R::popup_display, opt_def),
  field("voice_keep_playing", &R::voice_keep_playing, def),
  field("speak_replies", &R::speak_replies, def),
  field("show_usage_bar", &R::show_usage_bar, def),
  field("finished_batch", &R::finished_batch, def),
  field("personality", &R::personality, def),
  field("pinned_apps", &R::pinned_apps, def | omit_empty),
  field("apps_page_pins", &R::apps_page_pins, def | omit_empty),
  field("stay_awake_off", &R::stay_awake_off, def),
  field("art_bible_off", &R::art_bible_off, def),
  field("brain_endpoint", &R::brain_endpoint, opt_def | omit_empty),
  field("memory", &R::memory, def),
  field("setup_done", &R::setup_done, opt_def));

// Brain names.
std::optional<Brain> parse_brain_kind(std::string_view name);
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
std::string settings_json(const Settings& s);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);
// The text of settings.json less one leading byte-order mark; a missing file is an error.
Result<std::string> read_settings_file(const std::filesystem::path& data_dir);
// The settings as stored, or the defaults; never fails and never writes.
Settings load_settings(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// Writes the normalised record; a file that no longer reads as settings is kept
// aside as settings.json.bad-<stamp> first, so nothing the owner wrote is lost.
Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& s);

bool system_prefers_fahrenheit();
// The rule behind it: the first of LC_ALL, LC_MEASUREMENT and LANG that is set names the region.
bool prefers_fahrenheit_for_locale(std::string_view locale);

}  // namespace tamlix::core
