#pragma once
// The owner's own small settings file, ~/.config/zorv/dovrin.conf: key=value
// lines with "#" comments. The program reads it and never writes it; its one
// key is `chime`, which can silence the assistant's chime everywhere.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::core {

// zorv/dovrin.conf in the configuration folder: XDG_CONFIG_HOME when it is set
// to an absolute path, else the home folder's .config.
std::filesystem::path dovrin_conf_path(const std::filesystem::path& home,
                                       std::optional<std::string_view> xdg_config_home);

// The file's place for this process; none when the home folder is unknown and
// XDG_CONFIG_HOME names no absolute folder.
std::optional<std::filesystem::path> dovrin_conf_location();

// The file's entries by key (a later line wins). A missing or unreadable file,
// or one that is not UTF-8, gives an empty map; malformed lines are skipped.
std::map<std::string, std::string> read_dovrin_conf(const std::filesystem::path& file);

// Whether a `chime` value silences the chime: off, none, false, no or 0,
// trimmed and with ASCII letters in any case.
bool chime_value_silences(std::string_view value);

// Whether the entries silence the chime.
bool dovrin_conf_silences_chime(const std::map<std::string, std::string>& conf);

}  // namespace tamlix::core
