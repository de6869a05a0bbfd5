#pragma once
// The rules about store addresses: the App Store's built-in address and the
// store key its path carries, a store's origin and public root, an app's
// page on the App Store, the store site folder on this computer, and the
// company stores this copy knows and suggests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web_url.hpp"
#include "guards/policy.hpp"
#include "store/store_list.hpp"

namespace tamlix::store {

// The host of the public App Store (lower case) and of the company stores it runs.
std::string_view app_store_host();
std::string_view company_store_host();

// One company store offered to the owner; its address never leaves the core.
struct SuggestedStore {
  std::string org;
  std::string name;
  std::string address;  // ends in "/c/" + org + "/"
  std::string sign_in = "email";
  bool managed = false;
};

// The build's App Store address: https, ending in "/"; none otherwise.
std::optional<std::string> builtin_store_link();
std::optional<std::string> builtin_store_link_of(std::string_view setting);
// Scheme, host and a port other than the default; plain http only for this computer.
std::optional<std::string> store_origin(std::string_view address);
// The origin and the path before its "/w/" key ("/" when it has none).
std::optional<std::string> store_public_root(std::string_view address);
// The app of an App Store page address (/app/<id>), or none.
std::optional<std::string> store_page_app_id(const core::WebUrl& url);
std::optional<std::string> store_page_app_id_with(const core::WebUrl& url, std::optional<std::string> link);
// 1 to 64 of a-z, 0-9 and "-", once blanks and slashes are trimmed.
std::optional<std::string> clean_app_id(std::string_view text);
// A path split at every "/", empty pieces kept.
std::vector<std::string_view> path_pieces(std::string_view path);
// The segment after the first "w" piece of the path: 16 to 128 of A-Z, a-z, 0-9, "_", "-".
std::optional<std::string> store_key_of_address(std::string_view address);
// The key this copy reaches hosted company stores with.
std::optional<std::string> app_store_key(const std::filesystem::path& data_dir);

std::filesystem::path store_site_index_path(const std::filesystem::path& home);
std::optional<std::filesystem::path> store_site_folder(const std::filesystem::path& home);

// "org|name|address" entries split at ";" and line feeds; broken ones skipped.
std::vector<SuggestedStore> parse_company_store_list(std::string_view text);
// The build's company stores, then the work build's own list.
std::vector<SuggestedStore> builtin_company_stores();
// Those, then the policy's stores of this work build's companies.
std::vector<SuggestedStore> suggested_company_stores(const std::filesystem::path& data_dir);
std::vector<SuggestedStore> suggested_company_stores_from(const std::filesystem::path& data_dir,
                                                          std::vector<SuggestedStore> builtin,
                                                          const std::vector<guards::PolicyCompanyStore>& policy);

struct ShareLink {
  std::string link;
  std::string name;
};
// The link to a public app's page on the App Store, never one carrying the
// store's key: none for a company store, an app that is not public or names
// a company, or a store whose list does not check out.
std::optional<ShareLink> share_link_of(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                       std::string_view app_id, const StoreTrust& trust = builtin_store_trust());

}  // namespace tamlix::store
