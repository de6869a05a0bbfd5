/*
 * Fills the memory screen's reply from the settings, writes held messages and the read mark as
 * compact JSON, and reads held messages back from their file.
 */
#include "core/records_replies.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {

MemoryStateReply memory_state_reply(const MemorySettings& memory, bool ledger_open) {
  MemoryStateReply r;
  r.enabled = memory.enabled;
  r.setup_ack = memory.setup_ack;
  r.sensitive_ack = memory.sensitive_ack;
  r.sensitive_teams = memory.sensitive_teams;
  r.ledger_open = ledger_open;
  r.web_lookups = memory.web_lookups;
  r.thinking = memory.thinking;
  return r;
}

std::string holds_json(const std::vector<StoredHold>& holds) { return json::write_compact(holds); }

Result<std::vector<StoredHold>> list_holds(const std::filesystem::path& path) {
  const std::string text = TAMLIX_TRY(read_text_or_error(path));
  // Blank text is not valid JSON, so it is answered before the parser would refuse it.
  if (trim_text(text).empty()) return std::vector<StoredHold>{};
  auto file = json::read_text<StoredFile>(text);
  // One record that does not read fails the whole list, so a broken file is not taken for an empty
  // one.
  if (!file) return fail(fmt::format("{} could not be read as held messages: {}", lossy_utf8(path.native()), file.error()));
  return std::move(file->holds);
}

std::string write_read_mark_json(const read_mark::Mark& mark) { return json::write_compact(mark); }

}  // namespace tamlix::core
