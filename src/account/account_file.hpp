#pragma once
// The owner's Tamlix account as account.json in the data folder keeps it; what
// other areas read of it.
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::account {

struct AppAccount {
  std::optional<std::string> email;  // none when signed out or empty
};

// A missing or unreadable file reads as signed out.
AppAccount read_account(const std::filesystem::path& data_dir);

}  // namespace tamlix::account
