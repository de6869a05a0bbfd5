#pragma once
// What a turn about mail is told of his flagged email: the emails waiting on
// him as mail triage last read them, and the email his message names pinned.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamlix::turn {

// Empty unless the message speaks of mail and something waits on him.
std::string flagged_email_section(const std::filesystem::path& data_dir, std::string_view message, std::int64_t now);

}  // namespace tamlix::turn
