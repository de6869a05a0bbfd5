#pragma once
// Every sentence the live guard answers an agent or puts to the owner: the
// refusals of the judgement of a tool call (a write into the kept folders, a
// secret read, a signal to or a drive of the running program, a call past the
// guard's limits) and the question it asks when it cannot judge. Kept in one
// place so that the wording stays one voice and one change.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamlix::guards {

// A write into the owner's data folder.
extern const std::string_view folder_refusal;
// A write into a file the guard itself keeps (a hook entry and its script).
extern const std::string_view guarded_file_refusal;
// A read of the program's keys or his signed-in sessions.
extern const std::string_view secret_message;

// A file tool given a process's own files under /proc.
extern const std::string_view process_files_refusal;

// How an agent tests on a copy instead of his running program.
extern const std::string_view copy_hint;
// A signal the guard cannot aim while the program runs.
extern const std::string_view unnamed_signal_refusal_text;
// "that would {verb} his own Tamlix".
std::string drive_refusal(std::string_view verb);
std::string signal_refusal(std::uint32_t pid);

// Past the nesting depth, or past a limit of the judgement.
extern const std::string_view too_deep_refusal;
std::string limit_refusal(std::string_view which);

// A tool call whose `what` (file path, command) comes in a shape the guard does not read.
std::string unreadable_shape_refusal(std::string_view what);

// The refusal for a brain that cannot ask the owner, with the reason the
// owner would have been asked.
std::string cannot_ask_refusal(std::string_view why);

// The question put to the owner for a command the guard can't fully read,
// and the same reason in the words cannot_ask_refusal takes.
std::string unread_command_question(std::string_view reason);
std::string unread_command_why(std::string_view reason);

// The question for a tool the guard does not know, given a path in the kept
// folders, and its reason for a brain that cannot ask.
std::string unknown_tool_question(std::string_view tool, std::string_view target);
extern const std::string_view unknown_tool_why;

// The reason asked for a program (or code) the guard cannot fully read while
// the brain runs without its sandbox.
std::string unsandboxed_reason(std::string_view what);

// The owner's own copy refuses to start its window (or the phone link) from
// inside an agent's session; `marker` is the variable that tells.
std::string inside_agent_refusal(std::string_view action, std::string_view marker);

}  // namespace tamlix::guards
