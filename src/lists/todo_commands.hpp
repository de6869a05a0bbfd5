#pragma once
// The bodies of the Action Item commands: each resolves HQ, makes one change,
// settles the queue link when the change calls for it, and announces the
// change to every window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {

Result<ActionItem> action_item_add_body(const std::filesystem::path& hq, const std::string& text,
                                        const std::optional<std::string>& project, const std::optional<std::string>& due);
Result<ActionItem> action_item_set_body(const std::filesystem::path& hq, const std::string& id, bool checked);
Result<ActionItem> action_item_edit_body(const std::filesystem::path& hq, const std::string& id, const std::string& text);
Result<ActionItem> action_item_due_body(const std::filesystem::path& hq, const std::string& id, const std::optional<std::string>& due);
Result<ActionItem> action_item_dismiss_body(const std::filesystem::path& hq, const std::string& id, const std::optional<std::string>& why);
Result<ClearedItems> action_item_clear(const std::filesystem::path& hq, const std::optional<std::vector<std::string>>& ids);

// A TODO file a page names by path: only inside the HQ folder in Settings.
Result<std::filesystem::path> confine_todo_path(std::string_view given, const std::filesystem::path& hq);
// Writes the one-row seed at the path when nothing is there.
Result<bool> create_todo_if_absent(const std::filesystem::path& file);
// Flips the first row with those words and that tick; false when none matched.
Result<bool> toggle_todo(const std::filesystem::path& file, const std::string& text, bool from_checked);

// "#/overview/action-items", with "/" and the id when it is a plain id.
std::string action_items_route(const std::optional<std::string>& id);

// The words joined by single spaces.
std::string collapse_spaces(std::string_view text);

}  // namespace tamlix::lists
