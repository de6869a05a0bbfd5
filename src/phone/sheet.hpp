#pragma once
// An app's Submit sheet on the phone: the grant the phone asks for with
// POST api/submit, and everything served under "/send/<grant>/": the sheet's
// page files and its one call route, which runs this computer's own submit
// commands for the grant's app only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

using Monotonic = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kGrantLife{7200};
inline constexpr std::size_t kMostGrants = 16;

// A new grant for the app, made at `now` (expired and surplus ones dropped):
// its 32 lowercase hexadecimal digits.
Result<std::string> make_sheet_grant(std::string_view app_id, Monotonic now);
// The app of the grant with exactly that token that is younger than two hours at `now`.
std::optional<std::string> sheet_grant_app(std::string_view token, Monotonic now);
// Forgets every grant (the application's end, and tests).
void clear_sheet_grants();

// POST api/submit {op: "open", id}: {url: "/send/<grant>/"}.
void handle_api_submit(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// Everything under "/send/": `rest` is the path after it, query included.
void submit_sheet_page(PhoneReply& reply, const PhoneRequest& request, std::string_view rest,
                       const PhoneContext& context);

// The sheet's commands that change nothing, run for a test as for anyone.
bool sheet_call_changes_nothing(std::string_view command);

}  // namespace tamlix::phone
