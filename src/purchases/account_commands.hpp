#pragma once
// The pages' road to the store purchase account: its state with the owner's
// purchases, linking it to his Tamlix account, its service address, and
// signing it in and out. Each answers the purchases view.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::purchases {

using core::json::Json;

Json purchases_state(const std::filesystem::path& data_dir, const std::filesystem::path& home);
Result<Json> purchases_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            const std::string& password);
Result<Json> purchases_set_address(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   std::string_view address);
Result<Json> purchases_sign_in(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                               std::string_view email, const std::string& password, bool create);
Result<Json> purchases_sign_out(const std::filesystem::path& data_dir, const std::filesystem::path& home);

}  // namespace tamlix::purchases
