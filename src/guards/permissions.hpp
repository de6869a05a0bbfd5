#pragma once
// The owner's standing permissions (permissions.json in the data folder):
// whether outward actions go to the guard's judge, and per site and per
// connected account whether the assistant may read and send.
#include <filesystem>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::guards {

inline constexpr std::string_view permissions_file_name = "permissions.json";

// What the assistant may do on one site of the drawer or with one connected
// account. Both switches default to on: a scope written as {} allows reading
// and sending.
struct Scope {
  bool read = true;
  bool send = true;
  std::uint64_t seen = 0;  // last use in Unix seconds, 0 for never
};
TAMLIX_RECORD(Scope, (read), (send), (seen));

// Host or account key to its scope, kept and written in byte order of the key.
using ScopeMap = std::map<std::string, Scope>;

struct Permissions {
  bool guard = true;
  ScopeMap sites;
  ScopeMap accounts;
  // Set (never written) when the file could not be read as permissions: then
  // nothing the owner switched is known, and every send must be put to him.
  std::optional<std::string> damaged;
};
TAMLIX_RECORD(Permissions, (guard), (sites), (accounts));

// Whether a reading forbids acting on the owner's behalf without asking him:
// the file was damaged and he has not acted on it yet.
bool asks_for_everything(const Permissions& perms);

// The permissions of `data_folder`: the defaults when the file is missing or
// no folder is given (an empty path). A file that cannot be read as
// permissions, or one kept aside as damaged with no new file written since,
// reads as guard on, no entries, and `damaged` saying why. Never writes.
Permissions read_permissions_json(const std::filesystem::path& data_folder);

// The whole record, pretty-printed, through the atomic writer.
Result<void> write_permissions_json(const std::filesystem::path& data_folder, const Permissions& perms);

// A damaged permissions.json moved aside to "permissions.json.damaged-<UTC
// stamp>" (the caller holds the permissions lock). Gives the kept file's path
// when one was moved now; nothing for a well-formed, missing or unreadable file.
std::optional<std::filesystem::path> keep_damaged_permissions(const std::filesystem::path& data_folder);

// The newest kept-aside damaged file beside permissions.json, if any.
std::optional<std::filesystem::path> kept_damaged_permissions(const std::filesystem::path& data_folder);

// What the owner's switches were, as far as the kept-aside text still tells:
// entries whose switches cannot be read are kept with both switches off, so
// nothing he took away comes back on. Guard on unless the text says off.
Permissions salvage_permissions(std::string_view damaged_text);

// "WWW.Example.COM:443." -> "example.com".
std::string site_key(std::string_view host);

// The entry for the host's site, else for the key less its first label while
// it still holds a '.', else the default entry.
Scope site_permission(const ScopeMap& sites, std::string_view host);

// The process-wide permissions lock; every read-change-write holds it, with
// the file's lock directory for other processes.
std::mutex& permissions_lock();

// Who changes the file: the owner's switches may repair a damaged file (from
// what the kept copy still tells); the program's own stamps never write over
// one.
enum class ChangeBy { owner, program };

// Read, change, write under the permissions lock. The change is given the
// current permissions and may refuse with an error (nothing is written).
Result<void> change_permissions(const std::filesystem::path& data_folder, ChangeBy by,
                                const std::function<Result<void>(Permissions&)>& change);

// Stamps a site's use, at most once a minute per site; failures are ignored.
void note_site_seen(const std::filesystem::path& data_folder, std::string_view host, std::uint64_t now);

// kind "site" or "account"; send can never stay on while read is off.
Result<void> set_permission(const std::filesystem::path& data_folder, std::string_view kind, std::string_view key,
                            bool read, bool send);

// "not from this window" for any window but "main" and "popup".
Result<void> window_must_be_main(std::string_view window_label);

}  // namespace tamlix::guards
