#pragma once
// Joining a company store: the store is proved by its catalog, named, put in
// apps/stores.json in place of any earlier record of the company, and picked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::store {

// The company of a session address (/…/c/<org>/t/…), or none.
std::optional<std::string> company_from_path(std::string_view address);

// `address` is already a checked store address.
Result<void> open_store(const std::filesystem::path& data_dir, std::string_view address,
                        std::optional<std::string_view> company, std::optional<std::string_view> name,
                        std::optional<std::string> signin, std::optional<std::string> email);

}  // namespace tamlix::store
