#pragma once
// The events whose payloads are records: held messages, shortcuts, the
// keeper's save bar and the read mark.
#include <filesystem>

#include "core/records_keeper.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// Sends the held messages of holds.json in `data_dir` to every window. When
// they cannot be read nothing is sent and a debug line says why.
void emit_holds_changed(const std::filesystem::path& data_dir);
Result<void> emit_hotkeys_changed(const HotkeysView& view);
Result<void> emit_tessmoor_save(const TessmoorSaveOffer& offer);
// The phone moved the read mark; a failed send is dropped.
void emit_read_elsewhere(const read_mark::Mark& mark);

}  // namespace tamlix::core
