#pragma once
// The names and addresses shared agents are known by: the agent-name rule
// and which git sources this program clones.
#include <filesystem>
#include <string>
#include <string_view>

namespace tamlix::org {

// 1 to 40 bytes of lower-case ASCII letters, digits and "-", not led by "-".
bool is_agent_name(std::string_view text);

// "github.com/owner/repo" (with or without "www.") becomes its https address;
// anything else is only trimmed.
std::string normalize_git_source(std::string_view text);

// A local path, file://, https://, ssh:// or user@host:path; never git's
// remote helpers ("::"), an option ("-..."), plain http or git://.
bool is_clonable_source(std::string_view text);

// The trimmed source without a Windows verbatim prefix, with "~/" taken
// against the home folder: the text git is given.
std::string clone_source_text(std::string_view source, const std::filesystem::path& home);

}  // namespace tamlix::org

namespace tamlix::org {

// The text when it has at most n characters (Unicode scalar values), else
// its first n followed by " …".
std::string shorten_text(std::string_view text, std::size_t n);

}  // namespace tamlix::org
