#pragma once
// What the pages see and change of the stores: the one answer every stores
// command gives, and the work of setting the App Store's address, picking
// the current store and leaving a company store.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// The stores reply: work_build, suggested, store_url, folder, built_in,
// companies (hosts only, never a sign-in address), pick.
core::json::Json make_stores_reply(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// The App Store's address set (blank clears it), then its list checked at once.
Result<core::json::Json> set_store_url_body(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                            std::string_view address);
Result<void> set_store_pick(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            std::string_view pick);
Result<core::json::Json> remove_company_store(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                              std::string_view org);

}  // namespace tamlix::store
