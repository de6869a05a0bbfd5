#pragma once
// The owner's hands on QUEUE.md: adding a request, rewording or deleting a
// row, dismissing a finished row, dismissing or retrying a stuck one, and
// clearing done rows into the archive. Status moves that the kit also makes
// go through HQ's queue.sh, so its QA gate stays the only way to "done".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "lists/queue.hpp"
#include "lists/queue_rows.hpp"

namespace tamlix::lists {

struct DismissOutcome {
  std::string outcome;  // "already", "dismissed", "qa" or "closed"
  std::string message;
};
TAMLIX_RECORD(DismissOutcome, (outcome, req), (message, req));
DismissOutcome dismiss_outcome(std::string outcome, std::string message);

// Adds the owner's request and kicks the drainer.
Result<void> append_queue_item(const std::filesystem::path& hq, const std::string& text, const std::string& kind,
                               const QueueRowFields& fields);
// "edited" or "unchanged".
Result<std::string> edit_queue_item(const std::filesystem::path& hq, const std::string& text,
                                    const std::optional<std::string>& added, const std::string& new_text);
// "deleted “{}”".
Result<std::string> delete_queue_item(const std::filesystem::path& hq, const std::string& text,
                                      const std::optional<std::string>& added);
Result<DismissOutcome> dismiss_queue_item(const std::filesystem::path& hq, const std::string& text,
                                          const std::optional<std::string>& added);
// The owner's Retry ("queued") or Dismiss ("dismissed") of a stuck row.
Result<std::string> set_row_status(const std::filesystem::path& hq, const std::string& text,
                                   const std::optional<std::string>& added, const std::string& to);
// Runs queue.sh clear: its trimmed output, or a sentence.
Result<std::string> clear_done_queue_items(const std::filesystem::path& hq);

// queue.sh's verdict on marking a row done.
struct DoneGate {
  bool done = false;
  std::string reason;  // why not, for the owner
};
Result<DoneGate> queue_done_via_script(const std::filesystem::path& hq, const core::QueueItem& row);

}  // namespace tamlix::lists
