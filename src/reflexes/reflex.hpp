#pragma once
// What every reflex answers, and the status lookup: short questions about
// HQ's state ("what's running", "any decisions?") answered at once from
// STATUS.json, QUEUE.md, ASKS.md, TODO.md and the project registry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamlix::reflexes {

// A reflex's answer: her reply line and the Action Items it changed.
struct ReflexAnswer {
  std::string text;
  std::vector<std::string> action_item_ids;
};

struct LookupAnswer {
  std::string text;
};
// Not answered; the reason ("queue: ...") when the message named a lookup
// topic but was not shaped like a lookup.
struct LookupDecline {
  std::optional<std::string> reason;
};
struct LookupError {
  std::string text;
};
using StatusLookup = std::variant<LookupAnswer, LookupDecline, LookupError>;

// Reads HQ's files only; writes one debug line when a lookup fired or was
// declined with a reason.
StatusLookup status_reflex(const std::filesystem::path& hq_root, std::string_view message);

// Whether the padded text's first word is a query word ("what", "any" ...).
bool leads_with_query_word(std::string_view padded);

// Trimmed, and cut to 120 characters and "…" when longer.
std::string clip_120(std::string_view text);

// "a", "a and b", "a, b, and c".
std::string join_and(const std::vector<std::string>& items);

// The answers, each read afresh from HQ. `now` is Unix seconds.
std::string running_lookup(const std::filesystem::path& hq_root, std::int64_t now);
std::string queue_lookup(const std::filesystem::path& hq_root);
std::string asks_lookup(const std::filesystem::path& hq_root);
std::string todo_lookup(const std::filesystem::path& hq_root);
std::string projects_lookup(const std::filesystem::path& hq_root);

}  // namespace tamlix::reflexes
