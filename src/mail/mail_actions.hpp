#pragma once
// Acting on one listed email: open it in the drawer, mark it not urgent,
// snooze it, or archive it by Gmail's own button in the hidden mail view.
// Blocks during the archive's page work: never on the main thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "mail/mail_triage.hpp"

namespace tamlix::mail {

// When a snooze of `until` ("week", "later", else tomorrow) ends, at local 08:00 or in three hours.
std::int64_t snooze_until(std::string_view until, std::int64_t now, std::int64_t offset);

// "“{subject}” from {sender}", as her replies name an email.
std::string mail_item_label(const Item& item);

// The archive button finder that runs in Gmail's page.
std::string_view archive_script();

// `op`: "open", "quiet", "snooze" or "archive"; `until` is read by "snooze".
Result<std::string> mail_action(const std::filesystem::path& data_dir, std::uint32_t n, std::string_view op,
                                std::string_view until);

}  // namespace tamlix::mail
