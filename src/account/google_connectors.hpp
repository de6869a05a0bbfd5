#pragma once
// What other areas ask about the owner's Google connections, and which of
// Gmail, Google Calendar and Google Drive the Viviro brain can reach, as its
// own `viviro mcp list` says. The program never holds a Google password.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::account {

// Google's main domain or one of its subdomains (trailing dots and letter
// case aside); an empty host is not.
bool is_google_host(std::string_view host);

struct GoogleService {
  std::string key;    // "gmail", "calendar", "drive"
  std::string name;   // "Gmail", "Google Calendar", "Google Drive"
  std::string state;  // "connected", "needs_auth", "failed", "missing"
};

struct GoogleStatus {
  std::vector<GoogleService> services;
  bool viviro_ai = false;  // the brain listed a connector of the owner's Viviro account
  std::uint64_t at = 0;
  std::optional<std::string> error;
};

// The three rows read from the output of `viviro mcp list`.
GoogleStatus google_connector_names(std::string_view text);

// One run of `viviro mcp list` in HQ without the agent's variables, at most 60 s.
GoogleStatus list_brain_mcp(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// A check less than ten minutes old stands unless forced; a good one is kept
// in google-connectors.json.
GoogleStatus write_google_connectors(const std::filesystem::path& data_dir, const std::filesystem::path& home, bool force);

core::json::Json google_status_json(const GoogleStatus& status);

}  // namespace tamlix::account
