#pragma once
// The six file tools an endpoint model is offered (it has no shell): their
// definitions in the chat-completions "tools" shape, how a call's path
// becomes an absolute one, the Viviro tool name and input a call is shown
// under in the run's stream, and the file primitives the tools share.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tamlix::brains {

enum class ToolKind { read, write, unknown };

// Where a call's relative and "~" paths lead: the turn's working folder
// (absolute) and the owner's home folder.
struct ToolPlaces {
  std::filesystem::path cwd;
  std::filesystem::path home;
};

// A call as the run's stream shows it: a Viviro tool name and its input.
struct ToolStreamView {
  std::string name;
  nlohmann::ordered_json input;
};

// Reading is bounded so that one call stays small for the model.
inline constexpr std::uintmax_t read_file_max_bytes = 2'097'152;
inline constexpr std::uintmax_t search_file_max_bytes = 1'048'576;
inline constexpr std::size_t search_max_lines = 200;
inline constexpr std::size_t search_line_max_chars = 240;

// {"type":"function","function":{"name":...,"description":...,"parameters":...}}.
nlohmann::ordered_json tool_definition(std::string_view name, std::string_view description,
                                       nlohmann::ordered_json parameters);

// The six definitions, in the order they are offered.
const nlohmann::ordered_json& local_file_tools();

// The paragraph added to the system prompt; `folders` are the folders the
// model may use, the working folder among them or not.
std::string local_tools_prompt(const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& folders);

ToolKind tool_kind(std::string_view name);

// None for a tool of unknown kind; else the absolute, normalised path whose
// existing part is canonical; or the sentence for the model.
Result<std::optional<std::filesystem::path>> resolve_tool_path(std::string_view tool,
                                                               const nlohmann::ordered_json& args,
                                                               const ToolPlaces& places);

// "~" alone is the home folder, "~/rest" the rest in it; anything else stays.
std::string expand_tilde(std::string_view path, const std::filesystem::path& home);

// The real path (links resolved), or the path unchanged when there is none.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// The name and input the call is shown under in the run's stream.
ToolStreamView local_tool_args(std::string_view tool, const nlohmann::ordered_json& args,
                               const std::optional<std::filesystem::path>& path);

// The file as text (invalid UTF-8 replaced), or why it cannot be read here.
Result<std::string> read_file_text(const std::filesystem::path& path);

// An error when the path itself is a symbolic link.
Result<void> refuse_link(const std::filesystem::path& path);

// Replaces the one occurrence of old_text: "edited {path}" or why not.
Result<std::string> edit_once(const std::filesystem::path& path, std::string_view old_text,
                              std::string_view new_text);

// Appends "path:line: text" for each matching line of the file until `lines`
// holds search_max_lines. `query` is trimmed and lower-cased already.
void search_file_lines(const std::filesystem::path& path, std::string_view query, std::vector<std::string>& lines);

// Case-insensitive: a part of the name, or a pattern with "*".
bool name_matches(std::string_view pattern, std::string_view name);

// The next entry of the listing that is a folder (links followed), as the
// folder's path joined with its name; none at the end. Unreadable entries
// are skipped.
std::optional<std::filesystem::path> next_sub_folder(std::filesystem::directory_iterator& listing);

// The lines of a text: split at "\n", a "\r" before it dropped, no empty
// line after a final "\n" (an empty text has none).
std::vector<std::string_view> text_lines(std::string_view text);

// Whether the path names a folder (links followed).
bool is_dir_path(const std::filesystem::path& path);

}  // namespace tamlix::brains
