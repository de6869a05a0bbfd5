/*
 * Writes records as JSON text and sends each kind under its own event name through emit_json, with
 * the default target of every window.
 */
#include "core/events_records.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"

namespace tamlix::core {

// The holds are read from disk again for each broadcast, so the event carries the whole current
// list rather than a change to it. An unreadable file ends the call before anything is sent.
void emit_holds_changed(const std::filesystem::path& data_dir) {
  auto holds = list_holds(data_dir / "holds.json");
  if (!holds) {
    debug_line(fmt::format("could not read the holds to broadcast them: {}", holds.error()));
    return;
  }
  constexpr const char* name = "dovrin://holds-changed";
  if (auto sent = emit_json(name, holds_json(*holds)); !sent)
    debug_line(fmt::format("could not emit {}: {}", name, sent.error()));
}

Result<void> emit_hotkeys_changed(const HotkeysView& view) {
  return emit_json("dovrin://hotkeys-changed", hotkeys_json(view));
}

Result<void> emit_tessmoor_save(const TessmoorSaveOffer& offer) {
  return emit_json("dovrin://tessmoor-save", tessmoor_save_json(offer));
}

void emit_read_elsewhere(const read_mark::Mark& mark) {
  (void)emit_json("dovrin://read-elsewhere", write_read_mark_json(mark));
}

}  // namespace tamlix::core
