#pragma once
// The few ways the phone link reaches into the program, and what an installed
// app answers when the agent's browser tools point at it instead of a tab.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// Answers a Decision through the tool kit and wakes the drainer; gives the
// answer's text or the error sentence.
using AnswerAsk =
    std::function<Result<std::string>(const std::string& hq_root, const std::string& id, const std::string& answer)>;

// Answers a Decision in the HQ of the saved settings; on success tells the
// pages with "dovrin://asks-changed" (reason "answer").
Result<std::string> host_answer_ask(const std::string& id, const std::string& answer, const AnswerAsk& answer_ask);

// "dovrin://card-check"; a failed emit is dropped.
void host_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done);

// "dovrin://todo-changed".
void host_todo_changed(const std::string& reason, const std::vector<std::string>& ids);

// An installed app standing in for a drawer tab: the refusals of what only a
// tab can do, and the address and label it answers with.
inline constexpr std::string_view INSTALLED_APP_OPEN_REFUSED = "use installed_app open";
inline constexpr std::string_view INSTALLED_APP_NAVIGATE_REFUSED = "use installed_app reopen";
inline constexpr std::string_view INSTALLED_APP_NOT_A_TAB = "installed apps are not browser tabs";

// "zorvapp://{app id}/"; the label is the app's id itself.
std::string installed_app_address(std::string_view app_id);

}  // namespace tamlix::core
