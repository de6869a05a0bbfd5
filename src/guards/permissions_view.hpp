#pragma once
// Settings → Permissions: everything the assistant may use in one record,
// and the owner's changes to it. Each change only takes access away (or
// gives back a default); nothing here grants a new kind of access.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/brain_protection.hpp"

namespace tamlix::guards {

struct FolderRow {
  std::string path;
  std::string shown;
};
TAMLIX_RECORD(FolderRow, (path), (shown));

struct SiteRow {
  std::string key;
  bool read = true;
  bool send = true;
  std::uint64_t seen = 0;
};
TAMLIX_RECORD(SiteRow, (key), (read), (send), (seen));

struct AccountRow {
  std::string key;
  std::string name;
  std::string state;
  bool read = true;
  bool send = true;
  std::uint64_t seen = 0;
};
TAMLIX_RECORD(AccountRow, (key), (name), (state), (read), (send), (seen));

struct AppGrantRow {
  std::string id;
  std::string name;
  std::string kind;
  bool granted = false;
};
TAMLIX_RECORD(AppGrantRow, (id), (name), (kind), (granted));

struct NotificationRow {
  std::string origin;
  std::string state;
};
TAMLIX_RECORD(NotificationRow, (origin), (state));

struct PermissionsView {
  bool guard = true;
  std::vector<BrainProtection> brains;
  std::vector<FolderRow> folders;
  std::vector<SiteRow> sites;
  std::vector<AccountRow> accounts;
  std::vector<AppGrantRow> apps;
  std::vector<NotificationRow> notifications;
  // Why permissions.json could not be used; until he changes a permission,
  // every send asks him.
  std::optional<std::string> damaged;
};
TAMLIX_RECORD(PermissionsView, (guard), (brains), (folders), (sites), (accounts), (apps), (notifications),
              (damaged, opt | omit_empty));

// HQ's folder grants, which live with HQ's set-up.
struct HqFolderOps {
  // The folders outside HQ agents may always use, full and normalised: the
  // owner's grants kept in the data folder.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& data, const std::filesystem::path& hq,
                                                   const std::filesystem::path& home)>
      allowed;
  // Takes a folder out of the owner's grants in the data folder.
  std::function<Result<void>(const std::filesystem::path& data, const std::filesystem::path& folder)> forget;
  // The canonical form every folder comparison uses.
  std::function<std::filesystem::path(const std::filesystem::path& path)> normalize;
  // An entry of the settings as a full path ("~" from home, relative from HQ).
  std::function<std::filesystem::path(std::string_view entry, const std::filesystem::path& hq,
                                      const std::filesystem::path& home)>
      resolve_entry;
  // Takes an app's answer for a kind out of its grants, under the lock the
  // app bridge writes them with, so an answer given meanwhile is not lost.
  std::function<Result<void>(const std::filesystem::path& data, std::string_view app_id, std::string_view kind)>
      forget_app_grant;
};

PermissionsView permissions_summary(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                                    const std::filesystem::path& hq, const HqFolderOps& folders);

// Removes the folder from HQ's .viviro/settings.json; one not listed changes nothing.
Result<void> revoke_outside_folder(const std::filesystem::path& hq, const std::filesystem::path& home,
                                   std::string_view folder, const HqFolderOps& ops);

// permissions_revoke by kind: site, account, app (with `what`), folder, notification.
Result<void> revoke_permission(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                               const std::filesystem::path& hq, std::string_view kind, std::string_view key,
                               const std::optional<std::string>& what, const HqFolderOps& ops);

// Sets the guard switch under the permissions lock.
Result<void> set_guard(const std::filesystem::path& data_folder, bool on);

}  // namespace tamlix::guards
