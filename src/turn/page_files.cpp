/*
 * Passes attached files from the main window to the popup through one slot in memory. Each set
 * from the main window replaces what was there, and a take empties it, so a list is handed over
 * once. A mutex guards the slot.
 */
#include "turn/page_files.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"

namespace tamlix::turn {

namespace {

using core::json::Json;

std::mutex slot_lock;
std::vector<Json> slot;

Result<void> check_files(const std::vector<Json>& files) {
  if (files.size() > kPageFilesMax) return fail(fmt::format("at most {} files on one message", kPageFilesMax));
  for (const Json& f : files) {
    const auto name = f.is_object() ? f.find("name") : f.end();
    if (!f.is_object() || name == f.end() || !name->is_string()) return fail("an attached file has no name");
  }
  const Json list(files);
  // The limit applies to the whole list as JSON text, and exactly kPageFilesMaxBytes still passes.
  // Invalid UTF-8 is replaced because dump would otherwise throw on it.
  if (list.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kPageFilesMaxBytes)
    return fail("the attached files are too large to hand to the popup");
  return {};
}

}  // namespace

Result<void> page_attachments_set(const std::string& window_label, const std::vector<Json>& files) {
  if (window_label != "main") return {};
  // Checked before locking, so a take does not wait while the list is serialised.
  auto checked = check_files(files);
  std::lock_guard hold(slot_lock);
  slot = checked ? files : std::vector<Json>{};
  return checked;
}

std::vector<Json> page_attachments_take(const std::string& window_label) {
  if (window_label != "popup") return {};
  std::vector<Json> taken;
  {
    // The inner block frees the lock before the event is sent.
    std::lock_guard hold(slot_lock);
    taken = std::exchange(slot, {});
  }
  if (!taken.empty()) {
    constexpr const char* name = "dovrin://page-attachments-taken";
    if (auto sent = core::emit_json(name, "null", core::EventTarget::main_window); !sent)
      core::debug_line(fmt::format("could not emit {}: {}", name, sent.error()));
  }
  return taken;
}

}  // namespace tamlix::turn
