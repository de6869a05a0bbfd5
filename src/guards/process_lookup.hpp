#pragma once
// Words as the shell would see them once its variables are put in, and the
// processes a signal would reach: kill targets, command substitutions and pid
// files turned into process ids. Nothing here runs the agent's command; the
// system is read only through the judgement's probe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/app_identity.hpp"
#include "guards/command_words.hpp"
#include "guards/live_judge.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// The word with the home folder, the line's variables (longest name first)
// and then this process's environment put in; a value put in is not read again.
std::string expand_shell_vars(JudgeContext& context, std::string_view word, const Variables& variables);

// Whether a text still holds an expansion the guard does not resolve: a
// back-quote, or "$" before "!", "(", "_", "{" or a letter.
bool has_unreadable_expansion(std::string_view text);

// Whether a word names the owner's data folder: an absolute path by where it
// leads (links resolved), a relative one also from the call's working folder,
// anything else by the folder's name standing in it.
bool names_data_folder(JudgeContext& context, std::string_view word, const Variables& variables);

// A named target resolved to the process ids it stands for, or to unnamed when
// the guard cannot tell; other targets come back unchanged.
KillTarget resolve_kill_target(JudgeContext& context, const KillTarget& target, const Variables& variables);

// The process ids one simple command would print, or none when the guard
// cannot tell.
std::optional<std::vector<Pid>> substitution_pids(JudgeContext& context, const ShellCommand& command,
                                                  const Variables& variables);

// The process ids at the start of a pid file, or none.
std::optional<std::vector<Pid>> pids_in_file(JudgeContext& context, std::string_view path,
                                             const Variables& variables);

// What a pipeline of read-only programs (ps, pgrep, cat, grep ...) prints, or
// none when the text is not one or it fails.
std::optional<std::string> run_readonly_pipeline(JudgeContext& context, std::string_view text,
                                                 const Variables& variables);

// The word in single quotes for /bin/sh.
std::string shell_quote(std::string_view word);

// The program of a word: what follows its last "/" or "\\", case kept.
std::string program_of(std::string_view word);

// A kill target of these process ids.
KillTarget pids_target(std::vector<Pid> pids);

}  // namespace tamlix::guards
