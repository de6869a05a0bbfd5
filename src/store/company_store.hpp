#pragma once
// Joining a company store: the store is proved by its catalog, named, put in
// apps/stores.json in place of any earlier record of the company, and picked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/stores_file.hpp"

namespace tamlix::store {

// The company of a session address (/…/c/<org>/t/…), or none.
std::optional<std::string> company_from_path(std::string_view address);

// `address` is already a checked store address.
Result<void> open_store(const std::filesystem::path& data_dir, std::string_view address,
                        std::optional<std::string_view> company, std::optional<std::string_view> name,
                        std::optional<std::string> signin, std::optional<std::string> email);

// The owner signs in at a company store's sign-in address (given, or found
// by its org) with his work email and password; the session address the
// store answers with is kept as the company's store, under `name` when one
// is given. The password reaches curl only on its standard input. Then the
// hand-overs that waited for a company sign-in are tried again.
Result<void> sign_in_company_store(const std::filesystem::path& data_dir, std::optional<std::string_view> address,
                                   std::optional<std::string_view> org, std::string_view email, std::string_view password,
                                   std::optional<std::string_view> name = std::nullopt);
// The name when one is given (not blank), else the name the managed policy
// gives the org's company store, else none.
std::optional<std::string> policy_company_name(std::optional<std::string_view> name, std::string_view org);
// The name, or "this company's store".
std::string company_name_or_default(const std::optional<std::string>& name);
struct SignedInCompany {
  std::string address;  // its session address
  std::string org;
  std::string name;
  Company record;
};
std::optional<SignedInCompany> find_signed_in_company(const std::filesystem::path& data_dir, std::string_view org);

// What the owner may do at a company's store, from its me.json.
struct CompanyMe {
  std::string org;
  std::string email;
  bool admin = false;
  bool console = false;
};
std::optional<CompanyMe> read_company_me(std::string_view org, std::string_view body);
// The owner's roles at the company's store, asked of it afresh.
Result<CompanyMe> fetch_company_me(const std::filesystem::path& data_dir, std::string_view org);
// The company's people page, for its admins only.
Result<std::string> company_manage_address(const std::filesystem::path& data_dir, std::string_view org);

// Nothing when the owner may open the review console; else why not.
Result<void> check_console_access(const std::filesystem::path& data_dir, std::string_view org);
// The store operator's review console, a value of the build.
std::string review_console_address();
// The root of a company store's sign-in pages, found by the org (a suggested
// store, else one in the stores file) or else by a pasted sign-in address.
Result<std::string> company_signin_root(const std::filesystem::path& data_dir, std::optional<std::string_view> org,
                                        std::optional<std::string_view> address);

// A company store added by a session address, for the org and under the name when given.
Result<void> add_company_store(const std::filesystem::path& data_dir, std::string_view address,
                               std::optional<std::string_view> org = std::nullopt,
                               std::optional<std::string_view> name = std::nullopt);

}  // namespace tamlix::store
