/*
 * Locates dovrin.conf, reads it into a map of keys and values, and tells whether its chime entry
 * asks for silence. The three steps share no state: the caller passes the path, then the map, from
 * one to the next.
 */
#include "core/dovrin_conf.hpp"

#include <cstdlib>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/text.hpp"

namespace tamlix::core {

std::filesystem::path dovrin_conf_path(const std::filesystem::path& home,
                                       std::optional<std::string_view> xdg_config_home) {
  std::filesystem::path base;
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') base = *xdg_config_home;
  else base = home / ".config";
  return base / "zorv" / "dovrin.conf";
}

std::optional<std::filesystem::path> dovrin_conf_location() {
  std::optional<std::string_view> xdg;
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) xdg = v;
  bool xdg_usable = xdg && !xdg->empty() && xdg->front() == '/';
  auto home = owner_home_dir();
  if (!home && !xdg_usable) return std::nullopt;
  // The empty home is passed only when XDG_CONFIG_HOME is absolute, and dovrin_conf_path then
  // leaves home unused. The test above must stay the same as the one there.
  return dovrin_conf_path(home ? *home : std::filesystem::path(), xdg);
}

std::map<std::string, std::string> read_dovrin_conf(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  auto text = read_text_or_error(file);
  // An unreadable file gives the same empty map as an empty one.
  if (!text) return values;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_text(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_text(line.substr(0, eq));
    if (key.empty()) continue;
    // The last line for a key wins, and empty values are kept. Splitting at the first "=" turns
    // "a=b=c" into key "a" with value "b=c".
    values.insert_or_assign(std::string(key), std::string(trim_text(line.substr(eq + 1))));
  }
  return values;
}

bool chime_value_silences(std::string_view value) {
  std::string word(trim_text(value));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word == "off" || word == "none" || word == "false" || word == "no" || word == "0";
}

bool dovrin_conf_silences_chime(const std::map<std::string, std::string>& conf) {
  auto it = conf.find("chime");
  // A missing chime key does not silence, nor does an empty value.
  return it != conf.end() && chime_value_silences(it->second);
}

}  // namespace tamlix::core
