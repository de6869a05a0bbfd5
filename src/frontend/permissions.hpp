#pragma once
// Which of the shell's own services each window's pages may use, and within
// what: the window permissions. The application's own commands are not under
// this table (the origin gate decides those); an operation of the shell's
// services is run only when a grant names it for the calling window and the
// page is one of our own, and then only within its scope.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "frontend/scopes.hpp"

namespace tamlix::frontend {

struct WindowGrant {
  std::string window_pattern;  // "main", "popup" or "purchase-sheet-*"
  bool command_scope = false;  // the shell service's grant refers to command scope 1
};

// Operations are named "service|operation", as the pages name them.
struct PermissionAuthority {
  std::map<std::string, std::vector<WindowGrant>, std::less<>> grants;
  std::map<std::string, std::vector<WindowGrant>, std::less<>> denials;  // none in this configuration
};

// The table of this program: 103 operations.
const PermissionAuthority& permission_authority();

// The grants of `operation` that hold for a page of our own origin in the
// window `window_label`; "Command {} not allowed by ACL" when none does (or
// the page is not one of our own).
Result<std::vector<WindowGrant>> check_service_call(const PermissionAuthority& authority, std::string_view operation,
                                                    std::string_view window_label, bool own_page);

// The opener: every mail, telephone, http and https address may be opened;
// no local path may ("Not allowed to open url {}{}", "Not allowed to open path {}{}").
Result<void> check_open_url(std::string_view url, std::string_view with = {});
Result<void> check_open_path(std::string_view path, std::string_view with = {});

// The shell service's allow-list ("git-log", "git-version"): the program and
// its argument list built from the entry and the caller's arguments, or the
// refusal sentence.
Result<std::vector<std::string>> scoped_command(std::string_view name, const std::vector<std::string>& args);

// The file-system operations' path check: "forbidden path: {}" outside the scope.
Result<void> check_file_path(const PathScope& scope, const std::filesystem::path& resolved);

}  // namespace tamlix::frontend
