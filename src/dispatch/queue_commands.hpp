#pragma once
// The queue view's commands answered by the dispatcher: clearing done rows
// into the archive, and the owner's Dismiss on a finished row.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "lists/hq_root.hpp"
#include "lists/queue.hpp"
#include "lists/rows.hpp"

namespace tamlix::dispatch {

using lists::page_hq_root;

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
