#pragma once
// One app the assistant asked to send, taken from her word for it to a
// submission the intake took, or to the stop where its Submit sheet takes
// over; nothing leaves this computer without the owner's Allow on a card,
// or his standing yes for the app's updates. The sheet's own preparation
// takes the same first steps without any stop, card or send.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/permission_gate.hpp"
#include "submission/listing_edits.hpp"
#include "submission/prepare.hpp"
#include "submission/routes.hpp"
#include "submission/send.hpp"
#include "submission/sheet_queue.hpp"

namespace tamlix::submission {

// How the card is put to the owner; the gate itself unless a caller gives another.
using SendAsker = std::function<guards::GateOutcome(guards::GateQuestion question)>;

struct AgentSendCall {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  SubmitItem item;
  std::uint64_t turn_id = 0;
  OriginCheck origin;
  SendAsker ask;  // empty: the permission gate, waiting up to ten minutes
};

AgentSend ask_and_send_submission(const AgentSendCall& call);

// The card's question for a prepared app (its always button only when a
// standing yes could cover this update).
guards::GateQuestion send_question(const core::json::Json& prepared, const Listing& listing, std::uint64_t turn_id);

// Whether he allowed it; his Always keeps a standing yes for the app's
// updates (a failure to keep it costs only a debug line).
bool ask_send_permission(const std::filesystem::path& data_dir, const SendAsker& ask, guards::GateQuestion question);

// The Submit sheet's preparation of an app: its listing edits applied, the
// app prepared, a throw-away copy of an installed app removed again.
Result<core::json::Json> prepare_for_sheet(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                           std::string_view id, const std::optional<Route>& route,
                                           const ListingEdits& edits, const OriginCheck& origin);

// The note under a reply that claims a send (or an Allow card) that its
// lines say did not happen; none when it claims nothing of the kind.
std::optional<std::string> detect_false_submit_claim(std::string_view reply, const std::vector<std::string>& lines);

}  // namespace tamlix::submission
