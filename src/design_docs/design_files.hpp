#pragma once
// The design programs' own files and the brains' configuration files, read
// and edited in place: a Unity manifest, an Unreal .uproject and ini file,
// Antigravity's mcp_config.json. Every edit keeps the file's encoding (UTF-8,
// with or without a mark, UTF-16 either way round) and its kind of line end,
// refuses a symbolic link and holds the file's lock folder while it works; a
// text the edit does not understand is left as it is.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamlix::design_docs {

// ---- Texts in UTF-8 and UTF-16 ----

enum class TextForm { utf8, utf8_bom, utf16le, utf16be };

// The text and its form by the first bytes (EF BB BF, FF FE, FE FF, else
// UTF-8); none when the bytes do not decode in that form.
std::optional<std::pair<std::string, TextForm>> text_from_bytes(std::string_view bytes);
// UTF-16 code units (no mark) as UTF-8; none for an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian);
// The mark, then the text's UTF-16 code units in that byte order.
std::string utf16_bytes(std::string_view text, bool big_endian);
// A regular file (links followed) of at most 32 MiB as text; none otherwise.
std::optional<std::string> read_config_text(const std::filesystem::path& path);

// ---- Edits in place ----

// The file's text (without its mark) in, its whole new text out, or none
// when there is nothing to change.
using TextEdit = std::function<std::optional<std::string>(const std::string& text)>;

// Edits the file under its lock; whether it wrote, or the sentence why not.
// A missing file is edited from empty text.
Result<bool> decode_text_file(const std::filesystem::path& path, const TextEdit& edit);
// Writes the UTF-8 text unless the file already holds exactly it.
Result<bool> write_text_if_changed(const std::filesystem::path& path, std::string_view text);

// The OpenUPM registry the Unity edit writes and looks for.
inline constexpr std::string_view OPENUPM_URL = "https://package.openupm.com";
inline constexpr std::string_view UNITY_MCP_VERSION = "10.3.0";

std::optional<std::string> unity_manifest_bridge(const std::string& text);
std::optional<std::string> enable_uproject_python_plugins(const std::string& text);
std::optional<std::string> unreal_python_settings(const std::string& text);
// Antigravity's file with the server's entry set under mcpServers.
std::optional<std::string> agy_config_with_server(const std::string& text, std::string_view name,
                                                  std::string_view command, const std::vector<std::string>& args,
                                                  const std::vector<std::pair<std::string, std::string>>& env);
// Whether the text reads as a JSON object whose mcpServers, if any, is an object.
bool agy_config_understood(std::string_view text);

// The index of the key's line between the header line and the section end.
std::optional<std::size_t> ini_find_key(std::size_t header, std::size_t end, const std::vector<std::string>& lines,
                                        std::string_view key);

// "4.02.1" is "4.2"; none unless the first two pieces are whole numbers.
std::optional<std::string> major_minor_version(std::string_view text);

// The two scripts the connectors write.
inline constexpr std::string_view UNITY_SCRIPT_NAME = "TamlixUnityMcp.cs";
inline constexpr std::string_view BLENDER_SCRIPT_NAME = "tamlix_mcp_for_blender.py";
std::string_view unity_editor_script();
std::string_view blender_startup_script();

}  // namespace tamlix::design_docs
