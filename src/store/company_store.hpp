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

// The owner signs in at a company store's sign-in address (given, or found
// by its org) with his work email and password; the session address the
// store answers with is kept as the company's store. The password reaches
// curl only on its standard input.
Result<void> sign_in_company_store(const std::filesystem::path& data_dir, std::optional<std::string_view> address,
                                   std::optional<std::string_view> org, std::string_view email, std::string_view password);
// A company store added by a session address.
Result<void> add_company_store(const std::filesystem::path& data_dir, std::string_view address);

}  // namespace tamlix::store
