/*
 * Builds the extension list that pages show by reading each installed manifest anew, so changes on
 * disk appear at the next read. For every folder under "extensions/on" and "extensions/off",
 * read_extension_manifest gathers texts, permissions, what is withheld and an icon, then adds the
 * load result that record_extension_load stored under the same id. Those results are the only
 * state kept here; they live in memory behind a mutex. start_extensions prepares the switched-on
 * folders before it reads the list, so the list reflects the prepared manifests.
 */
#include "browser_ext/extension_list.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "browser_ext/adaptation.hpp"
#include "browser_ext/extension_folder.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "page_tools/preview_path.hpp"

namespace tamlix::browser_ext {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

// In bytes, before encoding. The icon travels inside the list's JSON as base64, where a file of
// this size takes 349528 characters.
constexpr std::size_t kIconLimit = 262144;

// The account sign-in hosts: no extension is given them.
constexpr std::array<std::string_view, 5> kSignInHosts = {"accounts.google.com", "login.microsoftonline.com",
                                                           "login.live.com", "login.microsoft.com", "appleid.apple.com"};

// API permissions no extension is given.
constexpr std::array<std::string_view, 10> kWithheldPermissions = {
    "tabs", "webNavigation", "history", "topSites", "sessions", "pageCapture", "tabCapture", "desktopCapture",
    "debugger", "declarativeNetRequestFeedback"};

// Load results by extension id: whether it loaded, and its errors. Hold the lock for every access
// to the map.
struct Loads {
  std::mutex lock;
  std::map<std::string, std::pair<bool, std::vector<std::string>>> by_id;
};

Loads& loads() {
  // Allocated once and never freed, so a thread still running while the program exits can't meet a
  // destroyed map or mutex.
  static auto* l = new Loads();
  return *l;
}

// Unreadable, empty and invalid files all give none; callers treat them alike.
std::optional<Json> read_json_file(const fs::path& file) {
  auto text = core::read_text_or_error(file);
  if (!text || text->empty()) return std::nullopt;
  auto value = core::json::parse_text(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// "__MSG_name__" through the extension's messages of its default locale.
std::string localized(const fs::path& folder, const Json& manifest, const std::string& text) {
  // The prefix and suffix take 8 characters, so a shorter or equal text has no key, and the
  // subtraction below can't go under zero. "__MSG_appName__" has 15, which leaves the 7 of
  // "appName". Keys are compared in lower case on both sides.
  if (!text.starts_with("__MSG_") || !text.ends_with("__") || text.size() <= 8) return text;
  const std::string key = core::ascii_lower(std::string_view(text).substr(6, text.size() - 8));
  const std::string locale = core::json::text_of(manifest, "default_locale");
  // English is the second try, also when the default locale's file exists but lacks the key. The
  // locale is text from the manifest, so its path must pass resolve_page_path before the file is
  // opened.
  for (const std::string& name : {locale, std::string("en")}) {
    if (name.empty() || !page_tools::resolve_page_path(folder, "_locales/" + name + "/messages.json")) continue;
    auto messages = read_json_file(folder / "_locales" / name / "messages.json");
    if (!messages || !messages->is_object()) continue;
    for (const auto& [k, v] : messages->items())
      if (core::ascii_lower(k) == key && v.is_object() && v.contains("message") && v["message"].is_string())
        return v["message"].get<std::string>();
  }
  return text;
}

// Appends to what is already there and skips texts already present, so one list can be filled from
// several keys: "storage" under both "permissions" and "optional_permissions" appears once, at its
// first place. Entries that aren't strings are ignored.
void add_texts(std::vector<std::string>& out, const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_array()) return;
  for (const Json& v : *it)
    if (v.is_string() && std::find(out.begin(), out.end(), v.get<std::string>()) == out.end())
      out.push_back(v.get<std::string>());
}

bool is_match_pattern(const std::string& text) { return text == "<all_urls>" || text.find("://") != std::string::npos; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The icon file as a "data:" address, when it is a picture of a kind and size the list shows.
std::string icon_address(const fs::path& folder, const std::string& path) {
  // A manifest may write "/icons/32.png"; without its leading slashes the path is taken from the
  // extension's folder.
  std::string_view rel = path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  auto file = page_tools::resolve_page_path(folder, rel);
  if (!file) return {};
  const std::string ext = core::ascii_lower(file->extension().string());
  const char* type = ext == ".png" ? "image/png" : ext == ".svg" ? "image/svg+xml"
                     : (ext == ".jpg" || ext == ".jpeg") ? "image/jpeg" : nullptr;
  if (type == nullptr) return {};
  std::error_code ec;
  // The size is tested before reading, so an oversized file is never loaded. An empty address
  // means the list shows no icon.
  if (!fs::is_regular_file(*file, ec) || fs::file_size(*file, ec) > kIconLimit || ec) return {};
  auto bytes = core::read_bytes_or_empty(core::FileBelow{folder, file->lexically_relative(folder)});
  if (!bytes || bytes->empty()) return {};
  return fmt::format("data:{};base64,{}", type, core::base64_encode(*bytes));
}

}  // namespace

std::string localized_manifest_text(const fs::path& folder, const Json& manifest, const std::string& text) {
  return localized(folder, manifest, text);
}

std::optional<std::string> pick_extension_icon(const Json* entry) {
  if (entry == nullptr) return std::nullopt;
  if (entry->is_string()) return entry->get<std::string>();
  if (!entry->is_object()) return std::nullopt;
  std::optional<std::string> best;
  std::int64_t best_score = 0;
  for (const auto& [key, value] : entry->items()) {
    if (!value.is_string()) continue;
    std::string_view digits = key;
    // from_chars does not accept a leading "+", so it is dropped first. The whole key must then be
    // a number: "32px" is skipped.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t size = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (err != std::errc() || end != digits.data() + digits.size() || digits.empty()) continue;
    // The lowest score wins, and sizes below 32 carry a penalty of 100, as a smaller picture would
    // have to be enlarged. Of 16, 48 and 128 the scores are 116, 16 and 96, so 48 is taken. On
    // equal scores the first one met stays.
    const std::int64_t score = (size > 32 ? size - 32 : 32 - size) + (size < 32 ? 100 : 0);
    if (!best || score < best_score) {
      best = value.get<std::string>();
      best_score = score;
    }
  }
  return best;
}

bool pattern_names_one_site(std::string_view pattern) {
  const std::size_t sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = pattern.substr(0, sep);
  if (!core::one_of(scheme, {"*", "ws", "wss", "http", "https"})) return false;
  std::string_view host = pattern.substr(sep + 3);
  host = host.substr(0, host.find('/'));
  std::string lowered = core::ascii_lower(host);
  std::string_view h = lowered;
  if (h.starts_with("*.")) h.remove_prefix(2);
  if (h.find('*') != std::string_view::npos || h.find('.') == std::string_view::npos) return false;
  // The added dot limits the match to real sub-domains: "a.login.live.com" is refused, while
  // "notlogin.live.com" is not caught by this test.
  for (std::string_view signin : kSignInHosts)
    if (h == signin || h.ends_with("." + std::string(signin))) return false;
  return true;
}

std::optional<ExtensionInfo> read_extension_manifest(const fs::path& folder, bool enabled) {
  auto manifest = read_json_file(folder / "manifest.json");
  if (!manifest || !manifest->is_object()) return std::nullopt;
  ExtensionInfo info;
  // The id is the folder's name, not something in the manifest, so record_extension_load must be
  // given that same name for its result to be found below.
  info.id = core::path_file_name(folder);
  info.name = localized(folder, *manifest, core::json::text_of(*manifest, "name"));
  info.version = core::json::text_of(*manifest, "version");
  info.description = localized(folder, *manifest, core::json::text_of(*manifest, "description"));
  info.enabled = enabled;
  info.hasAction = manifest->contains("action") || manifest->contains("browser_action");
  info.hasOptions = manifest->contains("options_ui") || manifest->contains("options_page");
  for (const char* key : {"permissions", "optional_permissions", "host_permissions", "optional_host_permissions"})
    add_texts(info.permissions, *manifest, key);

  std::vector<std::string> sites;
  std::vector<std::string> tabs;
  std::vector<std::string> patterns;
  for (const std::string& p : info.permissions)
    if (is_match_pattern(p)) patterns.push_back(p);
  // Content script patterns count towards what is withheld but are not added to the permissions
  // shown.
  if (auto scripts = manifest->find("content_scripts"); scripts != manifest->end() && scripts->is_array())
    for (const Json& script : *scripts)
      if (script.is_object()) add_texts(patterns, script, "matches");
  for (const std::string& p : patterns)
    if (!pattern_names_one_site(p) && std::find(sites.begin(), sites.end(), p) == sites.end()) sites.push_back(p);
  for (const std::string& p : info.permissions)
    if (std::find(kWithheldPermissions.begin(), kWithheldPermissions.end(), p) != kWithheldPermissions.end())
      tabs.push_back(p);
  if (!sites.empty())
    info.withheld.push_back(
        fmt::format("every site ({}): only the sites it names, and the tab you click its button on", join(sites)));
  if (!tabs.empty()) info.withheld.push_back(fmt::format("reading your other tabs ({})", join(tabs)));

  // Points into the manifest, which must outlive it. "action" goes before "browser_action", and
  // the general "icons" entry is used only if neither gives a usable path.
  const Json* icon = nullptr;
  for (const char* key : {"action", "browser_action"})
    if (auto it = manifest->find(key); !icon && it != manifest->end() && it->is_object() && it->contains("default_icon"))
      icon = &(*it)["default_icon"];
  auto chosen = pick_extension_icon(icon);
  if (!chosen) {
    auto it = manifest->find("icons");
    chosen = pick_extension_icon(it != manifest->end() ? &*it : nullptr);
  }
  if (chosen) info.icon = icon_address(folder, *chosen);

  auto& l = loads();
  std::lock_guard lock(l.lock);
  // Without a recorded result the entry keeps its defaults: not loaded, no errors.
  if (auto it = l.by_id.find(info.id); it != l.by_id.end()) {
    info.loaded = it->second.first;
    info.errors = it->second.second;
  }
  return info;
}

void record_extension_load(const std::string& id, bool loaded, std::vector<std::string> errors) {
  auto& l = loads();
  std::lock_guard lock(l.lock);
  // Replaces the earlier result for the id, so errors do not pile up over several loads.
  l.by_id[id] = {loaded, std::move(errors)};
}

ExtensionList read_extension_list_in(const fs::path& data_dir) {
  ExtensionList list;
  const ExtensionSupport support = extensions_supported();
  list.supported = support.supported;
  list.reason = support.reason;
  // Switched-on extensions come first, each group sorted by path. A folder whose manifest can't be
  // read is left out without failing the list.
  for (const auto& [sub, on] : {std::pair{"on", true}, std::pair{"off", false}})
    for (const fs::path& folder : extension_folders(data_dir / "extensions" / sub))
      if (auto info = read_extension_manifest(folder, on)) list.extensions.push_back(std::move(*info));
  list.popups = true;
  return list;
}

Result<ExtensionList> read_extension_list() { return read_extension_list_in(TAMLIX_TRY(core::app_config_dir())); }

std::string browser_extensions_json(const ExtensionList& list) { return core::json::write_compact(list); }

void emit_browser_extensions() {
  auto list = read_extension_list();
  if (!list) return;
  (void)core::emit_json("dovrin://browser-extensions", browser_extensions_json(*list));
}

void open_extension_tab(const std::string& address) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) return;
  (void)core::start_detached("extension-tab", [address] {
    auto opened = core::open_in_drawer(address, true);
    if (!opened) core::debug_linef("browser: an extension's tab did not open: {}", opened.error());
  });
}

void start_extensions(const fs::path& data_dir) {
  // Adapted again at every start, so a newer program brings its newer compatibility script.
  for (const fs::path& folder : extension_folders(data_dir / "extensions" / "on"))
    if (auto prepared = prepare_installed(folder); !prepared)
      core::debug_linef("browser extension {}: not prepared: {}", core::path_text(folder), prepared.error());
  // Read after the loop above, in which a folder that fails is logged and the others still get
  // their turn.
  const ExtensionList list = read_extension_list_in(data_dir);
  if (!list.extensions.empty())
    core::debug_linef("browser extension: {} installed, none loaded: {}", list.extensions.size(), list.reason);
}

}  // namespace tamlix::browser_ext
