#include "lists/todo_commands.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TODO_SEED = "- [ ] add your first todo, or have an agent append one\n";

// The sync's failure never undoes the change that asked for it.
void sync_queue_link(const fs::path& hq, bool needed) {
  if (auto synced = todo_link_sync(hq, needed); !synced) core::debug_linef("todo-link: {}", synced.error());
}

}  // namespace

Result<ActionItem> action_item_add_body(const fs::path& hq, const std::string& text, const std::optional<std::string>& project,
                                        const std::optional<std::string>& due) {
  ActionItem item = TAMLIX_TRY(append_action_item(hq, text, project, due));
  // An item that came back without an id is still announced, with an empty id list.
  core::emit_todo_changed("add", item.id ? std::vector<std::string>{*item.id} : std::vector<std::string>{});
  return item;
}

Result<ActionItem> action_item_set_body(const fs::path& hq, const std::string& id, bool checked) {
  ActionItem item = TAMLIX_TRY(set_action_item_checked(hq, id, checked));
  // Only a tick can call for the sync; unticking a linked row does not run it. A failed sync is
  // logged and the event still goes out.
  sync_queue_link(hq, checked && item.queue_key.has_value());
  core::emit_todo_changed("set", {id});
  return item;
}

Result<ActionItem> action_item_edit_body(const fs::path& hq, const std::string& id, const std::string& text) {
  ActionItem item = TAMLIX_TRY(edit_action_item(hq, id, text));
  core::emit_todo_changed("edit", {id});
  return item;
}

Result<ActionItem> action_item_due_body(const fs::path& hq, const std::string& id, const std::optional<std::string>& due) {
  ActionItem item = TAMLIX_TRY(set_action_item_due(hq, id, due));
  core::emit_todo_changed("edit", {id});
  return item;
}

Result<ActionItem> action_item_dismiss_body(const fs::path& hq, const std::string& id, const std::optional<std::string>& why) {
  ActionItem item = TAMLIX_TRY(dismiss_action_item(hq, id, why));
  sync_queue_link(hq, item.queue_key.has_value());
  core::emit_todo_changed("dismiss", {id});
  return item;
}

Result<ClearedItems> action_item_clear(const fs::path& hq, const std::optional<std::vector<std::string>>& ids) {
  // Asked before the clear, since rows that left the list can no longer be looked up in it. With
  // two ids, or with none given, the question becomes whether any ticked item is linked, so the
  // sync may run although the linked row itself stayed.
  bool linked = has_linked_item(hq, ids && ids->size() == 1 ? std::optional(ids->front()) : std::nullopt);
  ClearedItems cleared = TAMLIX_TRY(clear_action_items(hq, ids));
  sync_queue_link(hq, linked && !cleared.cleared.empty());
  if (!cleared.cleared.empty()) core::emit_todo_changed("clear", cleared.cleared);
  return cleared;
}

Result<fs::path> confine_todo_path(std::string_view given, const fs::path& hq) {
  fs::path path{std::string(given)};
  std::error_code ec1, ec2;
  // Links are resolved on both sides before the comparison, so a link inside HQ that leads out of
  // it is refused. Parts that do not exist yet are allowed. The caller gets the path back as
  // given, not as resolved.
  fs::path mine = fs::weakly_canonical(path, ec1);
  fs::path folder = fs::weakly_canonical(hq, ec2);
  if (given.empty() || !path.is_absolute() || core::has_parent_step(path) || ec1 || ec2 || !core::is_strictly_within(mine, folder))
    return fail(fmt::format("{} is not inside the HQ folder in Settings, and only files there can be used here", given));
  return path;
}

Result<bool> create_todo_if_absent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", file.parent_path().string(), ec.message()));
  // Check and write share the lock, so two callers taking it cannot both find nothing and write
  // the seed. The check looks at a link itself, so a dangling link counts as present.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  // Metadata that cannot be read counts as nothing there.
  if (fs::exists(fs::symlink_status(file, ec))) return false;
  TAMLIX_TRY(core::write_file_atomic(file, TODO_SEED));
  return true;
}

Result<bool> toggle_todo(const fs::path& file, const std::string& text, bool from_checked) {
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  for (int attempt = 0; attempt < TODO_REWRITE_ATTEMPTS; ++attempt) {
    std::string first = TAMLIX_TRY(core::read_file_or_empty(file));
    std::vector<std::string> lines = todo_lines(first);
    if (lines.empty()) return false;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < lines.size() && !found; ++i) {
      ActionItem item = parse_todo_line(lines[i]);
      if (item.checked == from_checked && item.text == text) found = i;
    }
    if (!found) return false;
    // The six bytes replaced are the list mark and the box: "- [ ] buy milk" becomes "- [x] buy
    // milk". What follows them in the row is kept.
    lines[*found] = std::string(from_checked ? "- [ ] " : "- [x] ") + lines[*found].substr(6);
    // An editor that does not take the lock may have written since the first read. If the text
    // differs, the edit is dropped and the search starts over on the new text.
    std::string second = TAMLIX_TRY(core::read_file_or_empty(file));
    if (second != first) continue;
    TAMLIX_TRY(core::write_file_atomic(file, join_todo_lines(lines, first.ends_with('\n'))));
    return true;
  }
  return fail(fmt::format(
      "TODO.md kept changing while the toggle was being applied ({} attempts); the change was not applied — try again",
      TODO_REWRITE_ATTEMPTS));
}

std::string action_items_route(const std::optional<std::string>& id) {
  std::string route = "#/overview/action-items";
  if (id && core::is_plain_id(*id)) route += "/" + *id;
  return route;
}

std::string collapse_spaces(std::string_view text) { return core::split_words(text); }

}  // namespace tamlix::lists
