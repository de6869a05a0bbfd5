/*
 * Decides by exact lookup in two fixed lists whether a request from the phone may go on; near
 * misses such as "me/" or a lower-case "get" are refused.
 */
#include "phone_submit/pass_through.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tamlix::phone_submit {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> INTAKE_CALLS = {{
    {"POST", "me/notify"},
    {"POST", "sign-in"},
    {"GET", "submissions"},
    {"GET", "me"},
}};

// Raising the count without adding a name would leave an empty entry, which an empty command would
// match.
constexpr std::array<std::string_view, 8> SUBMIT_SHEET_COMMANDS = {
    "phone_preset",   "submit_state",     "submit_media",      "submit_cancel",
    "submit_prepare", "submit_agreement", "submit_media_file", "submit_content_questions",
};

}  // namespace

bool intake_call_allowed(std::string_view method, std::string_view path) {
  return std::find(INTAKE_CALLS.begin(), INTAKE_CALLS.end(), std::pair(method, path)) != INTAKE_CALLS.end();
}

bool submit_sheet_command_allowed(std::string_view command) {
  return std::find(SUBMIT_SHEET_COMMANDS.begin(), SUBMIT_SHEET_COMMANDS.end(), command) != SUBMIT_SHEET_COMMANDS.end();
}

}  // namespace tamlix::phone_submit
