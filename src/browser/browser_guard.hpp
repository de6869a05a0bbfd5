#pragma once
// Protected sites: banks, payments, brokerages, tax and identity sites open
// in protected tabs (memory-only, no app scripts but the passkey one, not
// shown to her). A built-in list, the owner's own additions and removals in
// browser-protected.json, and the five sign-in hosts, which are never
// protected. And the security card of the tab on screen.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

extern const std::array<std::string_view, 115> kBuiltinProtected;

bool protected_hosts(std::string_view host);
// An http or https address with a host that protected_hosts accepts.
bool is_protected_url(const core::WebUrl& url);

struct ProtectedLists {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};
TAMLIX_RECORD(ProtectedLists, (add), (remove));

ProtectedLists protected_sites_snapshot();
// Start-up: browser-protected.json of the data folder read into the record.
void load_protected_sites(const std::filesystem::path& data_folder);
void reset_protected_sites();

// The reply of both commands: {builtin, add, remove}.
std::string protected_sites_reply();
// The owner's change of a site; the reply after it, or a sentence.
Result<std::string> browser_protected_set(std::string_view site, bool protect);

// The answer of browser_security.
struct SecurityInfo {
  std::string url;
  std::string scheme;
  std::string host;
  bool secure = false;
  std::optional<bool> mixed;
  bool protected_tab = false;
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  std::optional<std::string> note;
};
TAMLIX_RECORD(SecurityInfo, (url), (scheme), (host), (secure), (mixed, opt), (protected_tab, "protected"),
              (subject, opt), (issuer, opt), (note, opt));

Result<SecurityInfo> browser_security();

}  // namespace tamlix::browser
