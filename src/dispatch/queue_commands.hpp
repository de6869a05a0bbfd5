#pragma once
// The queue view's commands answered by the dispatcher: the counts, clearing
// done rows into the archive, and the owner's Dismiss on a finished row.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "dispatch/queue_rows.hpp"

namespace tamlix::dispatch {

// A page names the HQ folder it works on; only the folder saved in Settings
// may be named (compared as canonical paths). Gives the folder to use.
Result<std::filesystem::path> confine_hq_root(std::string_view given, const std::filesystem::path& saved);
// The same against the saved settings.
Result<std::filesystem::path> page_hq_root(std::string_view given);

Result<QueueCounts> read_queue_counts(const std::filesystem::path& hq);

// Runs queue.sh clear: its trimmed output, or a sentence.
Result<std::string> clear_done_queue_items(const std::filesystem::path& hq);

struct DismissOutcome {
  std::string outcome;  // "already", "dismissed", "qa" or "closed"
  std::string message;
};
TAMLIX_RECORD(DismissOutcome, (outcome), (message));

Result<DismissOutcome> dismiss_queue_item(const std::filesystem::path& hq, const std::string& text,
                                          const std::optional<std::string>& added);

}  // namespace tamlix::dispatch
