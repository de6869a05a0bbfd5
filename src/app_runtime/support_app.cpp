/*
 * Hands a support ticket to the support app by writing it into that app's own storage. The ticket
 * is checked and rebuilt as a fresh record with shortened fields, its files are copied into the
 * app's data folder, and the record is then added to the stored "incoming" list. Last, old files
 * that the list no longer names are swept away. The order matters: files are copied before a
 * record names them, and the sweep reads the list after it has changed.
 */
#include "app_runtime/support_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "account/support_ticket.hpp"
#include "app_runtime/bridge.hpp"
#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::app_runtime {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

// Beyond this number the entries at the front of the list, the earliest added, are dropped.
constexpr std::size_t kKeptTickets = 200;
constexpr std::int64_t kKeepUnnamedFiles = 604'800;
// Begins each file's "src" in a record. The sweep searches for the same text, so both must use
// this constant.
constexpr std::string_view kIncomingSrc = "__tamlix/incoming/";

// A missing or non-text value is the empty text.
std::string text_in(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string cut_in(const Json& o, const char* key, std::size_t n) { return account::cut_text(text_in(o, key), n); }

// "SUP-" and 1 to 12 ASCII letters or digits. The id begins a stored file's name, so no slash or
// dot may get through.
bool is_ticket_id(std::string_view id) {
  return id.starts_with("SUP-") && id.size() >= 5 && id.size() <= 16 &&
         std::all_of(id.begin() + 4, id.end(), core::is_ascii_alnum);
}

// Gives 0 for a time that is missing, not an integer, below 1 or too large for a signed 64-bit
// number.
std::int64_t created_of(const Json& ticket) {
  const auto it = ticket.find("created");
  if (it == ticket.end() || !it->is_number_integer()) return 0;
  // Unsigned values are range-checked before the cast, as one above the signed maximum would
  // otherwise turn negative.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  const auto v = it->get<std::int64_t>();
  return v >= 1 ? v : 0;
}

// Only the first customer message counts, even when its body is empty; later ones are not looked
// at.
std::string first_customer_body(const Json& ticket) {
  const auto thread = ticket.find("thread");
  if (thread == ticket.end() || !thread->is_array()) return {};
  for (const Json& message : *thread)
    if (message.is_object() && message.contains("kind") && message["kind"] == "customer") return cut_in(message, "body", 4000);
  return {};
}

// The result has the same seven keys whatever the ticket holds: a missing source, or one that is
// no object, gives empty texts.
Json source_of(const Json& ticket) {
  const auto it = ticket.find("source");
  const Json source = it != ticket.end() ? *it : Json();
  Json out = Json::object();
  for (const auto& [key, n] : {std::pair{"app", 40}, {"version", 40}, {"build", 40}, {"os", 40}, {"os_version", 80},
                               {"from", 20}, {"report", 80}})
    out[key] = cut_in(source, key, static_cast<std::size_t>(n));
  return out;
}

// Copied whole or not at all: a half copy under the stored name would pass
// for the file at the next hand-off.
Result<void> copy_in(const fs::path& from, const fs::path& to) {
  // The part file is a sibling of the target, so the rename stays within one folder.
  const fs::path part = TAMLIX_TRY(core::temp_sibling_path(to));
  std::error_code ec;
  fs::copy_file(from, part, ec);
  if (ec) {
    fs::remove(part, ec);
    return fail(core::os_error_text(ec.value()));
  }
  auto placed = core::sys::rename_no_replace(part, to);
  // When the rename reports that it did not place the file, the part is removed and the call still
  // succeeds, since the stored name is already taken.
  if (!placed || !*placed) fs::remove(part, ec);
  if (!placed) return fail(placed.error());
  return {};
}

void not_handed(const account::FetchedFile& f, const std::string& why) {
  core::debug_linef("support_ticket: {} was not handed to the support app: {}", f.file.name, why);
}

// A file that can't be stored is logged and left out, and the rest go on, so one bad file doesn't
// hold back the ticket. "my shot.png" is stored under a name ending in "my_shot.png", while the
// record's "name" keeps the space.
Json handed_files(const fs::path& folder, const std::string& id, const std::vector<account::FetchedFile>& files) {
  Json out = Json::array();
  for (const account::FetchedFile& f : files) {
    std::string name = f.file.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string stored = fmt::format("{}-{}-{}", id, f.file.n, name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      not_handed(f, core::os_error_text(ec.value()));
      continue;
    }
    // A file stored by an earlier hand-off is not copied again but is still listed.
    if (!core::exists_no_follow(folder / stored))
      if (auto copied = copy_in(f.path, folder / stored); !copied) {
        not_handed(f, copied.error());
        continue;
      }
    out.push_back(Json{{"name", f.file.name}, {"type", f.file.mime}, {"size", f.file.size},
                       {"src", fmt::format("{}{}", kIncomingSrc, stored)}});
  }
  return out;
}

// Files no ticket in `incoming` names any more go once they are a week old.
void sweep_unnamed(const fs::path& data_dir, const fs::path& folder) {
  // The whole list as JSON text, so one substring search finds a file whichever ticket names it.
  const std::string named = app_storage_call(data_dir, kSupportAppId, "incoming").dump();
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::file_name_text(it->path());
    auto st = core::sys::stat(it->path(), false);
    if (!st) continue;
    const auto age = now - std::chrono::system_clock::from_time_t(st->st_mtim.tv_sec);
    // Files are copied before the list names them, so a young unnamed file may belong to a
    // hand-off still under way and has to stay.
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() <= kKeepUnnamedFiles) continue;
    if (named.find(fmt::format("{}{}", kIncomingSrc, name)) != std::string::npos) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
}

}  // namespace

Result<bool> ticket_to_support_app(const fs::path& data_dir, const Json& ticket, const std::vector<account::FetchedFile>& files) {
  if (!ticket.is_object()) return fail("not a ticket");
  const std::string id = text_in(ticket, "id");
  if (!is_ticket_id(id)) return fail("not a ticket");
  const std::string body = first_customer_body(ticket);
  const std::string subject = cut_in(ticket, "subject", 120);
  // Either a subject or a customer message is enough; a ticket with neither is refused before
  // anything is written.
  if (subject.empty() && body.empty()) return fail("not a ticket");
  const std::string category =
      account::known_key_or(cut_in(ticket, "category", 20), account::ticket_categories(), "other");
  const std::string priority =
      account::known_key_or(cut_in(ticket, "priority", 20), account::ticket_priorities(), "normal");
  const auto customer = ticket.find("customer");
  const Json who = customer != ticket.end() ? *customer : Json();
  Json record = account::build_ticket_record(id, subject.empty() ? "Help with Tamlix" : subject, body, category, priority,
                                             cut_in(who, "name", 120), cut_in(who, "email", 200), created_of(ticket),
                                             source_of(ticket));

  const fs::path folder = apps::app_data_path(data_dir, kSupportAppId) / "incoming-files";
  // The files belong to the first message of the record's thread. "files" is set only when at
  // least one was stored.
  if (Json listed = handed_files(folder, id, files); !listed.empty()) record["thread"][0]["files"] = std::move(listed);

  bool added = false;
  TAMLIX_TRY(change_app_storage(data_dir, kSupportAppId, [&](Json& store) -> Result<void> {
    Json incoming = store.contains("incoming") && store["incoming"].is_array() ? std::move(store["incoming"]) : Json::array();
    // A ticket whose id is already listed leaves the earlier record as it was, and the function
    // then returns false.
    added = std::none_of(incoming.begin(), incoming.end(),
                         [&](const Json& e) { return e.is_object() && e.contains("id") && e["id"] == record["id"]; });
    if (added) incoming.push_back(record);
    // With 201 entries the first one goes. Its files lose their name in the list and fall to the
    // sweep once old enough.
    if (incoming.size() > kKeptTickets)
      incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(incoming.size() - kKeptTickets));
    store["incoming"] = std::move(incoming);
    return {};
  }));
  sweep_unnamed(data_dir, folder);
  return added;
}

// Success here tells whether the support app is installed, not whether the ticket was new. The
// ticket is stored in both cases.
Result<bool> hand_ticket_to_support_app(const fs::path& data_dir, const Json& ticket,
                                        const std::vector<account::FetchedFile>& files) {
  TAMLIX_TRY(ticket_to_support_app(data_dir, ticket, files));
  return apps::find_installed_app(data_dir, kSupportAppId).has_value();
}

}  // namespace tamlix::app_runtime
