#pragma once
// What the application lends the phone link: her turns, the held messages
// and the owner's folders, reached by the link's handlers through this host.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "phone/link.hpp"

namespace tamlix::shell {

// The turn engine as the phone's message intake sees it.
struct IntakeDoors {
  std::function<bool()> busy;
  std::function<Result<std::uint64_t>(const std::string& text, const std::optional<std::string>& ask_id)> start_turn;
  // The hold's id, or "turn-{}" when the quick lane took the message.
  std::function<Result<std::string>(const std::string& text, const std::optional<std::string>& ask_id)> hold;
  std::function<void()> forget_draft;
};
IntakeDoors live_intake_doors();

// The body of api/ask: a turn when none runs, else the quick lane or a hold.
phone::PhoneAnswer phone_message_intake(const IntakeDoors& doors, const std::string& body);

// What reaches his phone when he is not looking: each new line of hers
// starts the wait that pushes it unless he reads it first, and a read here
// or on the phone takes her replies off the iPhone's badge. Registered once
// for the run; the data folder is the run's.
void push_to_phone();

// The host the window run registers with the link.
std::shared_ptr<const phone::PhoneHost> make_phone_host();

}  // namespace tamlix::shell
