#pragma once
// Hiring a team from the "Hire a team" form: one request row on HQ's queue
// for the kit's hiring desk, and a sensitive team noted in the memory
// settings so its work stays out of the ledger.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::hq {

struct HireReply {
  std::string status;               // "queued" or "needs-disclosure"
  std::optional<std::string> slug;  // null while the notice is owed
};
TAMLIX_RECORD(HireReply, (status), (slug, opt));

// Adds a request row with this text to the HQ's queue and starts the
// drainer; whether the drainer started. The queue's own area provides it.
using QueueRequest = std::function<Result<bool>(const std::filesystem::path& hq, const std::string& text)>;

// The name's ASCII letters and digits, lower-cased, each run of anything
// else between two of them one "-", at most 48 bytes, no trailing "-".
std::string hire_slug(std::string_view trimmed_name);

enum class SlugAnswer { slug, no_slug };
// The slug for the memory record; a sensitive hire adds it to
// sensitive_teams once, or answers no_slug while the notice is not
// acknowledged. "give the team a name" for an empty slug.
Result<std::pair<SlugAnswer, std::string>> hire_team_slug(std::string_view trimmed_name, core::MemorySettings& memory,
                                                          bool sensitive);

// The sensitive mark of a hire, with the acknowledgement read again under the
// settings write lock: the slug answer and the block as saved (a new
// sensitive team is the only change written), and the settings it came from.
struct SensitiveMark {
  SlugAnswer answer = SlugAnswer::no_slug;
  std::string slug;
  core::Settings settings;
};
Result<SensitiveMark> mark_team_sensitive(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          std::string_view trimmed_name, bool sensitive);

std::string hire_request_text(std::string_view trimmed_name, std::string_view purpose, bool sensitive);

Result<HireReply> hire_team(const std::filesystem::path& data_dir, const std::filesystem::path& home, std::string_view name,
                            std::string_view purpose, bool sensitive, const QueueRequest& queue);

}  // namespace tamlix::hq
