#include "account/account_file.hpp"

#include "core/files.hpp"
#include "core/json.hpp"

namespace tamlix::account {

AppAccount read_account(const std::filesystem::path& data_dir) {
  AppAccount out;
  auto text = core::read_text_or_error(data_dir / "account.json");
  if (!text) return out;
  auto parsed = core::json::parse_text(*text);
  if (!parsed || !parsed->is_object()) return out;
  const std::string& email = core::json::text_of(*parsed, "email");
  if (!email.empty()) out.email = email;
  return out;
}

}  // namespace tamlix::account
