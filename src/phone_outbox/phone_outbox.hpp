#pragma once
// Texts left for the owner to send from his phone: the outbox file, the list
// the phone is shown (pruned to a day and eight items), Done, and the one
// attachment an item may carry. The phone link's requests call these.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::phone_outbox {

struct OutboxItem {
  std::string id;  // 16 hex digits; also its attachment folder's name
  std::string to;
  std::optional<std::string> name;
  std::string message;
  std::optional<std::string> file;  // a file name inside the item's folder
  std::int64_t ts = 0;
};
TAMLIX_RECORD(OutboxItem,
  (id, req),
  (to, req),
  (name, opt | omit_empty),
  (message),
  (file, opt | omit_empty),
  (ts, req));

inline constexpr std::int64_t OUTBOX_KEEP_SECS = 86399;
inline constexpr std::size_t OUTBOX_SHOWN = 8;

// phone-outbox/outbox.json in the data folder.
std::filesystem::path outbox_path(const std::filesystem::path& data_dir);

// The items; none for a missing or broken file.
std::vector<OutboxItem> read_outbox(const std::filesystem::path& data_dir);
// The items as the whole file, pretty, replacing it atomically.
Result<void> write_outbox(const std::filesystem::path& data_dir, const std::vector<OutboxItem>& items);

// The items the phone is shown, under the outbox's lock: those of a valid id
// no older than a day, the newest eight; the file is rewritten when some were
// dropped, and attachment folders of no kept item are removed.
std::vector<OutboxItem> outbox_shown(const std::filesystem::path& data_dir, std::int64_t now);

// An item as the phone's page gets it, with its file address and sms: link.
core::json::Json outbox_item_json(const OutboxItem& item);
// The shown list, as the state's `outbox` array.
core::json::Json outbox_state_json(const std::filesystem::path& data_dir, std::int64_t now);

// Done: removes the item named by the body's `id` and its folder; whether it did.
bool outbox_done(const std::filesystem::path& data_dir, const core::json::Json& body);

// An attachment as served: its bytes and headers.
struct OutboxFile {
  std::string bytes;
  std::string content_type;
  std::string disposition;
};
// The attachment for a query of exactly "id=" and 16 hex digits; none for
// anything else, an item without a file, a file name that is more than one
// plain name, or a file that is a link or cannot be read whole.
std::optional<OutboxFile> outbox_file(const std::filesystem::path& data_dir, std::string_view query);

// The Content-Disposition value for a file name.
std::string attachment_disposition(std::string_view name);
// The sms: address of an item.
std::string sms_link(std::string_view to, std::string_view message);

}  // namespace tamlix::phone_outbox
