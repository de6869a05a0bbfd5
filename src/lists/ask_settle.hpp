#pragma once
// Settling a Decision: the owner's answer, which goes back to the asking
// team as a queue row, or his dismissal. Both go through HQ's asks.sh, so
// the program and the agent sessions change a row by the same path; the
// program rewrites the row itself only when the script is not there.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::lists {

// Nothing when the id names an open Decision of ASKS.md, else the refusal.
Result<void> require_open_ask(const std::filesystem::path& hq, std::string_view id);

// The owner's answer: the script's result line ("answered {} -> queued for {}").
Result<std::string> answer_ask(const std::filesystem::path& hq, std::string_view id, std::string_view reply);

struct SettleAction {
  bool answer = false;  // else a dismissal
  std::string text;     // the reply, or the reason (may be empty)
};
// The program's own settling, for an HQ without asks.sh.
Result<std::string> set_ask_state(const std::filesystem::path& hq, std::string_view id, const SettleAction& action);

// asks.sh with the verb, the id and the text: its output, or the sentence.
Result<std::string> run_asks_sh(const std::filesystem::path& hq, std::string_view verb, std::string_view id, std::string_view text);

// The bodies of the Decisions card's Answer and Dismiss: the settling, then
// "dovrin://asks-changed" to every window.
Result<std::string> asks_answer_body(const std::filesystem::path& hq, const std::string& id, const std::string& reply);
Result<std::string> asks_dismiss_body(const std::filesystem::path& hq, const std::string& id, const std::string& why);

// Tells every window the Decisions changed; a failed send is only logged.
void emit_asks_changed(const std::string& reason, std::string_view id);

}  // namespace tamlix::lists
