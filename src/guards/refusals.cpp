#include "guards/refusals.hpp"

#include <fmt/format.h>

namespace tamlix::guards {

const std::string_view folder_refusal =
    "Tamlix guard: that writes into his own Tamlix folder (com.tamlix.app): his settings, timers, runs and the rest "
    "are his app's alone (the owner, 2026-10-24). Reading it is fine, and so is copying a file out of it (cp <file> "
    "<your test folder>). Write to a test copy's own com.tamlix.<name> folder instead (TAMLIX_INSTANCE=<name>). "
    "(Only editing a file that mentions the folder? Use the Edit tool.)";

const std::string_view guarded_file_refusal =
    "Tamlix guard: that writes a file of his Tamlix guard (the hooks that keep agents in bounds), which no agent "
    "changes (the owner, 2026-10-24).";

const std::string_view secret_message =
    "Tamlix keeps its own keys and his signed-in sessions away from every brain (a secret file of the app's). "
    "Nothing was read or sent; don't try another way. If he needs it, tell him.";

const std::string_view process_files_refusal =
    "Tamlix guard: that reads a process's own files through /proc (its environment, memory and open files, or the "
    "folders it sees), which can hold his keys or lead into his Tamlix folder, so it did not run. Read a file by its "
    "own path instead.";

const std::string_view copy_hint =
    "Test on a copy instead: copy the program under a new name and run the copy with TAMLIX_INSTANCE=<name> (its "
    "own com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its own pid.";

const std::string_view unnamed_signal_refusal_text =
    "Tamlix guard: his own Tamlix is running and this command signals a process the guard can't name (a variable or "
    "a substitution it can't read). Name your test copy's pid itself, as `kill $(cat <your pid file>)`, or `pkill -f "
    "<your test binary's full path>`. No agent quits, kills or relaunches his app (the owner, 2026-10-24).";

const std::string_view too_deep_refusal =
    "Tamlix guard: this command nests shells, evals or substitutions five or more deep, deeper than the guard reads, "
    "so it did not run. Write it flatter, one step per command.";

std::string drive_refusal(std::string_view verb) {
  return fmt::format(
      "Tamlix guard: that would {} his own Tamlix. No agent opens, relaunches or drives his app (the owner, "
      "2026-10-24). {} (`TAMLIX_INSTANCE=<name> <copy>` is fine.)",
      verb, copy_hint);
}

std::string signal_refusal(std::uint32_t pid) {
  return fmt::format(
      "Tamlix guard: that would signal his own running Tamlix (pid {}). No agent quits, kills or relaunches his app "
      "(the owner, 2026-10-24); he does that himself. {}",
      pid, copy_hint);
}

std::string limit_refusal(std::string_view which) {
  return fmt::format(
      "Tamlix guard: this tool call is too big for the guard to judge ({}), so it did not run. Split it into smaller "
      "calls.",
      which);
}

std::string unreadable_shape_refusal(std::string_view what) {
  return fmt::format(
      "Tamlix guard: this tool call gives its {} in a form the guard does not read, so it did not run. Give it as "
      "one text.",
      what);
}

std::string cannot_ask_refusal(std::string_view why) {
  return fmt::format(
      "Tamlix guard: {}. It might reach his Tamlix folder or his running Tamlix, and this brain cannot ask him, so "
      "it did not run. Write the command so that every path and program in it is spelled out.",
      why);
}

std::string unread_command_question(std::string_view reason) {
  return fmt::format(
      "Tamlix guard can't fully read this command: {}. Allow it only if you know it leaves the Tamlix folder, its "
      "keys and the running Tamlix alone.",
      reason);
}

std::string unread_command_why(std::string_view reason) {
  return fmt::format("this command is one the guard can't fully read ({})", reason);
}

std::string unknown_tool_question(std::string_view tool, std::string_view target) {
  return fmt::format(
      "Tamlix guard doesn't know the tool `{}`, and it is given `{}`, in the Tamlix folder. Allow it only if you "
      "know it leaves the folder alone.",
      tool, target);
}

std::string unsandboxed_reason(std::string_view what) {
  return fmt::format("{} the guard can't fully read, and this brain runs without its sandbox on this computer", what);
}

const std::string_view unknown_tool_why = "a tool the guard doesn't know names the Tamlix folder";

std::string inside_agent_refusal(std::string_view action, std::string_view marker) {
  return fmt::format(
      "Tamlix: refused to {} on his own Tamlix folder ({}) from inside an agent ({} is set). No agent opens, "
      "relaunches, drives or writes his app (the owner, 2026-10-24). {}",
      action, "com.tamlix.app", marker, copy_hint);
}

}  // namespace tamlix::guards
