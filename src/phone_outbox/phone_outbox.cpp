/*
 * Keeps a list of messages with optional attachments for the phone, hands it out as JSON with
 * ready sms: links, and serves the attached files. The list is outbox.json; each item's file lies
 * beside it in a folder named by the item's id. outbox_shown prunes old items and stray folders
 * and outbox_done removes one item, both rewriting the list only under its file lock. outbox_file
 * only reads, and takes the file name from the list, not from the request.
 */
#include "phone_outbox/phone_outbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::phone_outbox {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Attachments are files a phone can carry away; nothing larger is read.
constexpr std::size_t MAX_ATTACHMENT = 64 * 1024 * 1024;

// The gate an id passes before it becomes a folder name: sixteen hex digits can hold no separator
// or dot. It also tells item folders from outbox.json, which lies in the same directory.
bool is_item_id(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) { return core::is_hex_digit(c); });
}

// One name inside the item's folder: no separator, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The id must have passed is_item_id, as everything beneath the path goes. An error is dropped; a
// folder left over belongs to no listed item, so a later outbox_shown tries it again.
void remove_item_folder(const fs::path& data_dir, std::string_view id) {
  std::error_code ec;
  fs::remove_all(outbox_path(data_dir).parent_path() / std::string(id), ec);
}

}  // namespace

fs::path outbox_path(const fs::path& data_dir) { return data_dir / "phone-outbox" / "outbox.json"; }

// A missing file, an unreadable one and text that does not parse as a list all come back as an
// empty list, so callers cannot tell them apart.
std::vector<OutboxItem> read_outbox(const fs::path& data_dir) {
  auto text = core::read_text_or_error(outbox_path(data_dir));
  if (!text) return {};
  return core::json::read_text<std::vector<OutboxItem>>(*text).value_or(std::vector<OutboxItem>{});
}

Result<void> write_outbox(const fs::path& data_dir, const std::vector<OutboxItem>& items) {
  std::error_code ec;
  fs::create_directories(outbox_path(data_dir).parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", outbox_path(data_dir).parent_path().string(), ec.message()));
  Json array = Json::array();
  for (const OutboxItem& item : items) array.push_back(core::json::to_value(item));
  // The replace handler turns invalid UTF-8 into a replacement character, where the default would
  // throw.
  return core::write_bytes_atomic(outbox_path(data_dir), array.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::vector<OutboxItem> outbox_shown(const fs::path& data_dir, std::int64_t now) {
  if (!fs::is_directory(outbox_path(data_dir).parent_path())) return {};
  // Rewrites hold the outbox's lock, so a Done and a pruning never undo each other.
  auto lock = core::with_file_lock(outbox_path(data_dir));
  const std::vector<OutboxItem> all = read_outbox(data_dir);
  std::vector<OutboxItem> kept;
  // An item exactly OUTBOX_KEEP_SECS old still stays.
  for (const OutboxItem& item : all)
    if (is_item_id(item.id) && item.ts >= now - OUTBOX_KEEP_SECS) kept.push_back(item);
  // Cuts from the front, so the last ones in list order remain: two over the limit lose the first
  // two.
  if (kept.size() > OUTBOX_SHOWN) kept.erase(kept.begin(), kept.end() - OUTBOX_SHOWN);
  // Without the lock a producer may be adding an item and its folder right
  // now: the list is shown, and the pruning waits for the next look.
  if (!lock) return kept;
  std::error_code ec;
  // Walks the folders, not the dropped items, and so also clears those that no list entry names
  // any more.
  for (fs::directory_iterator it(outbox_path(data_dir).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_item_id(name) &&
        std::none_of(kept.begin(), kept.end(), [&](const OutboxItem& item) { return item.id == name; }))
      remove_item_folder(data_dir, name);
  }
  // Comparing sizes is enough, because kept is the list with items taken out and none changed. If
  // the write fails, the shown list is still right and the next look prunes again.
  if (kept.size() != all.size()) (void)write_outbox(data_dir, kept);
  return kept;
}

std::string sms_link(std::string_view to, std::string_view message) {
  std::string number;
  // Spaces, brackets and signs such as '?' or '&' fall away, so the recipient cannot add parts to
  // the link: "+1 (555) 01-23" becomes "+155501-23".
  for (char c : to)
    if (core::is_ascii_alnum(c) || c == '+' || c == '@' || c == '.' || c == '-' || c == '_') number += c;
  if (message.empty()) return "sms:" + number;
  return fmt::format("sms:{}?&body={}", number, core::percent_encode(message));
}

std::string attachment_disposition(std::string_view name) {
  std::string plain;
  // "é.pdf" becomes "_.pdf": the first byte gives the '_' and the second is skipped. Quotes,
  // backslashes and control characters turn into '_' too, so the name cannot end the quoted string
  // or the header line.
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) == 0x80) continue;  // one '_' for a whole character beyond ASCII
    plain += (u == ' ' || (u >= 33 && u <= 126)) && c != '"' && c != '\\' ? c : '_';
  }
  // The plain name serves clients that do not read filename*, which carries the exact one in
  // UTF-8.
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, core::percent_encode(name));
}

Json outbox_item_json(const OutboxItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["to"] = item.to;
  out["name"] = item.name ? Json(*item.name) : Json(nullptr);
  out["message"] = item.message;
  out["file"] = item.file ? Json(*item.file) : Json(nullptr);
  // Links by id alone, in the form outbox_file expects as its query.
  out["file_url"] = item.file ? Json(fmt::format("api/outbox-file?id={}", item.id)) : Json(nullptr);
  out["sms"] = sms_link(item.to, item.message);
  out["ts"] = item.ts;
  return out;
}

// Goes through outbox_shown, so asking for the state also prunes.
Json outbox_state_json(const fs::path& data_dir, std::int64_t now) {
  Json out = Json::array();
  for (const OutboxItem& item : outbox_shown(data_dir, now)) out.push_back(outbox_item_json(item));
  return out;
}

bool outbox_done(const fs::path& data_dir, const Json& body) {
  if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) return false;
  const std::string id = body["id"].get<std::string>();
  if (!is_item_id(id)) return false;
  // Taken before the read, so the list cannot change under another lock holder between reading and
  // writing it back.
  auto lock = core::with_file_lock(outbox_path(data_dir));
  if (!lock) return false;
  std::vector<OutboxItem> items = read_outbox(data_dir);
  // Nothing erased means the id is unknown or already done: a second Done for the same item
  // returns false and writes nothing.
  if (std::erase_if(items, [&](const OutboxItem& item) { return item.id == id; }) == 0) return false;
  // The list is written first: a failed write leaves the item and its file as they were.
  if (!write_outbox(data_dir, items)) return false;
  remove_item_folder(data_dir, id);
  return true;
}

std::optional<OutboxFile> outbox_file(const fs::path& data_dir, std::string_view query) {
  // The query must be "id=" and the sixteen digits with nothing after them; a further parameter
  // makes the length wrong and is refused.
  if (!query.starts_with("id=") || !is_item_id(query.substr(3))) return std::nullopt;
  const std::string id(query.substr(3));
  const std::vector<OutboxItem> items = read_outbox(data_dir);
  auto item = std::find_if(items.begin(), items.end(), [&](const OutboxItem& i) { return i.id == id; });
  // The listed name is checked too, since it becomes the last part of the path opened below.
  if (item == items.end() || !item->file || !is_plain_name(*item->file)) return std::nullopt;
  // Beneath the outbox folder with no link followed anywhere on the way.
  auto fd = core::sys::open_beneath(outbox_path(data_dir).parent_path(), fs::path(id) / *item->file,
                                    {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a named pipe, and this check on the opened
  // descriptor then turns away whatever is not a regular file.
  auto st = core::sys::fstat(*fd, *item->file);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  auto bytes = core::sys::read_all(*fd, MAX_ATTACHMENT, *item->file);
  if (!bytes) return std::nullopt;
  return OutboxFile{std::move(*bytes), core::mime_for_path(*item->file), attachment_disposition(*item->file)};
}

}  // namespace tamlix::phone_outbox
