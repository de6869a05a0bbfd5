#pragma once
// The paths a command writes, reads or fills, checked against the folders the
// call must keep (the owner's data folder and those kept like it), the files
// the guard keeps and the program's secrets. A write there is refused; a path
// the guard can't name or follow is put to the owner.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"

namespace tamlix::guards {

// The refusal of a write into a kept folder.
std::string folder_verdict();

// The folder's name standing in a text: "com.tamlix.app" not followed by a
// name character, or the path of a kept folder elsewhere.
bool mentions_folder_name(const JudgeContext& context, std::string_view text);

// Whether a path (absolute, or relative to the shell's folder) lies in one of
// the folders the call must keep, following links, those made earlier in the
// call too.
bool reaches_data_folder(JudgeContext& context, const ShellState& shell, const std::string& path);

// Whether a text names one of the kept folders: a path by where it leads, any
// other text by the folder's name standing in it.
bool names_data_folder(JudgeContext& context, const ShellState& shell, std::string_view text);

// A path the command writes, removes or changes (`changes_content` false: its
// mode or attributes only); `how` words it for the owner ("writes", "edits").
Refusal check_write(JudgeContext& context, const ShellState& shell, const Arg& a, std::string_view how,
                    bool changes_content = true);

// Each of the paths, as check_write; the first refusal.
Refusal each_write(JudgeContext& context, const ShellState& shell, const std::vector<const Arg*>& targets,
                   std::string_view how, bool changes_content = true);
Refusal each_write(JudgeContext& context, const ShellState& shell, const std::vector<Arg>& targets,
                   std::string_view how);

// Paths removed, moved or changed as a whole: refused where they hold a
// folder the program keeps or a file the guard keeps.
Refusal check_holders(JudgeContext& context, const ShellState& shell, const std::vector<const Arg*>& targets);

// Whether a folder holds one the program keeps, somewhere below it.
bool holds_kept_folder(const JudgeContext& context, const std::filesystem::path& folder);

// A folder the command fills with what the guard can't see (an archive, a
// clone): below a folder that holds a kept one, it may reach that one too.
Refusal check_write_folder(JudgeContext& context, const ShellState& shell, const Arg& a, std::string_view how);

// A copy into a folder: what lands there is each source's name, and a
// folder copied whole lands over what is there by that name. `dest` is the
// destination's index in `args`; `name` the copying program.
Refusal check_copy_into(JudgeContext& context, const ShellState& shell, const Args& args, std::size_t dest,
                        std::string_view name);

// The folder the command works in, for programs that write into it.
Refusal check_cwd(JudgeContext& context, const ShellState& shell, std::string_view how);

// Whether a folder holds secrets a reader of the whole folder would read:
// a kept folder or one inside it, or the home folder and its folders above a
// kept one. Folders above the home folder (/, /tmp) are no one's in particular.
bool holds_secrets(const JudgeContext& context, const std::filesystem::path& folder);

// A path the command reads; refused when it is, holds or leads to a secret
// (a folder read whole, with `whole_folders`).
Refusal check_read(JudgeContext& context, const ShellState& shell, const Arg& a, bool whole_folders);

// Whether a search below `root` reads a secret: it is one, lies in the kept
// folders, or holds them.
bool search_reaches_secrets(const JudgeContext& context, const std::filesystem::path& root);

// The folder an option's value names; none when the guard can't name it.
std::optional<std::filesystem::path> folder_of(const ShellState& shell, const Arg* value);

}  // namespace tamlix::guards
