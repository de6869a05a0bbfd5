#pragma once
// The plain words and icon the owner sees for one step of a working brain:
// a tool call, a shell command or one of the engine's own notes. Pure text
// functions: no state, no files.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::runs {

// One shown step. `icon` is one of the icon keys the pages draw ("terminal",
// "read", "write", "search", "folder", "web", "browser", "team", "queue",
// "git", "build", "script", "check", "key", "app", "note", "wait", "plan").
struct PlainStep {
  std::string words;
  std::string_view icon;
};

// The step with its words shortened (see shorten_words).
PlainStep make_plain_step(std::string_view icon, std::string_view words);

// A step of kind "note" (the engine's own notes) or any other kind (a tool
// call, named `name`, with its detail: a path, a command line, a description).
PlainStep plain_step(std::string_view kind, std::string_view name, std::string_view detail);

// The step for a shell command line.
PlainStep plain_step_words(std::string_view command_line);

// Trimmed; past 48 characters, the first 47 and "…".
std::string shorten_words(std::string_view text);

// A tool or server name as capitalised words ("my_cool-tool" -> "My Cool Tool"),
// "a tool" when nothing is left.
std::string tool_words(std::string_view text);

// The next whitespace-separated word of `rest` with its first character in
// upper case; `rest` moves past it. None when only white space is left.
std::optional<std::string> next_capitalised_word(std::string_view& rest);

// The last component of a path, trailing slashes and backslashes ignored.
std::string last_path_part(std::string_view text);

}  // namespace tamlix::runs
