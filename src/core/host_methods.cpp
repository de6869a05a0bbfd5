/*
 * Sends a phone's card check on as an event, ignoring the emit's result, and builds installed app
 * addresses.
 */
#include "core/host_methods.hpp"

#include <fmt/format.h>

#include "core/events.hpp"

namespace tamlix::core {

void host_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done) {
  (void)emit_card_check(key, card, check, done);
}

std::string installed_app_address(std::string_view app_id) { return fmt::format("zorvapp://{}/", app_id); }

}  // namespace tamlix::core
