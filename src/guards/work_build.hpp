#pragma once
// Work builds: copies of Tamlix that hold a company's work-build key and so
// may open that company's private store. Each request to a company store is
// signed with the company's key, so the store can tell it comes from the
// company's own build.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store_build.hpp"

namespace tamlix::guards {

// The maker's own organisation, whose keys open no company store of their own.
inline constexpr std::string_view kMakerOrgId = "tamlix";

inline constexpr std::string_view REGULAR_LINE = "Company stores open in Tamlix for work.";
// The company-store service and the public store.
inline constexpr std::string_view kCompanyStoreHost = store::build::kCompanyStoreHost;
inline constexpr std::string_view kPublicStoreHost = store::build::kAppStoreHost;
// The key text a build may carry of its own; a regular build carries none.
inline constexpr std::string_view kBuiltInWorkBuildKeys = "";
// Pinned store-key digests ("<store id>|<64 hex>" entries): the public
// store's pin comes with release builds, a work build may add its own.
inline constexpr std::string_view kBuiltInStorePins = "";
inline constexpr std::string_view kBuildStorePins = store::build::kStorePins;

struct WorkBuildKey {
  std::string org;
  std::string kid;
  std::array<unsigned char, 32> seed{};  // an Ed25519 secret key seed
};

// "org|kid|seed" pieces split at ";" and line breaks; broken pieces are dropped.
std::vector<WorkBuildKey> parse_work_build_keys(std::string_view text);
// "<org>-work-build-key.json" files of the folder. Only files that are the
// owner's alone (mode 0600 or tighter, not links) count: a key others can
// read is no longer the company's.
std::vector<WorkBuildKey> read_work_build_key_files(const std::filesystem::path& folder);
// The company URL of "company.env" (https, ending in "/").
std::optional<std::string> read_company_env(const std::filesystem::path& folder);
// The store id of "app-keys", checked against the company URL.
std::optional<std::string> read_app_keys(const std::filesystem::path& folder, std::string_view company_url);

// A company's display name from <store source>/enterprise/orgs/<org>/org.json
// (its store's name, with the list separators "|", ";" and line breaks
// blanked), or the org id itself.
std::string company_display_name(const std::filesystem::path& store_source_folder, const std::string& org);

struct WorkBuildFolder {
  std::string key_text;
  std::string companies_text;  // "org|name|<url>w/<store id>/c/<org>/" entries joined by ";"
};
// ~/.tamlix-store read now, without the cache.
WorkBuildFolder read_work_build_folder_at(const std::filesystem::path& home, const std::filesystem::path& source_root);
// The same, read at most every 15 s.
WorkBuildFolder read_work_build_folder();
// Drops the cached reading (the next call reads the folder again).
void forget_work_build_folder();

std::vector<WorkBuildKey> work_build_keys();
std::optional<WorkBuildKey> work_build_key_for(std::string_view org);
// The companies this copy is a work build for, in key order without
// repeats; empty in a regular build.
std::vector<std::string> work_build_info();
// This work build's record for the company, or none.
std::optional<WorkBuildKey> work_build_company(std::string_view org);
// The owner's own store: TAMLIX_OWNER_STORE_URL when set, else the one the
// work-build folder names.
std::optional<std::string> work_build_store();
bool is_company_host(std::string_view address);

// What the drawer does with an address: nothing (none), open the signed
// address instead (a value), or a refusal sentence (the error).
Result<std::optional<std::string>> work_build_store_request(std::string_view address);
// The token for one store request, or a refusal sentence.
Result<std::string> open_company_store(std::string_view org, std::string_view method, std::string_view address,
                                       std::optional<std::string_view> body);
std::string sign_work_build_request(WorkBuildKey key, std::string_view method, std::string_view address,
                                    std::optional<std::string_view> body, std::int64_t time, std::string_view nonce);
// The text that is signed (exposed so its form can be checked).
std::string work_build_signed_text(const WorkBuildKey& key, std::string_view method, std::string_view address,
                                   std::optional<std::string_view> body, std::int64_t time, std::string_view nonce);
// The store id of a store address: the segment after "w" in its path.
std::optional<std::string> store_id_of(std::string_view address);
// The digests pinned for one store in a pins text.
std::vector<std::string> store_pins(std::string_view pins_text, std::string_view store_id);
Result<std::string> request_nonce();
std::string host_with_port(std::string_view address);

// The header that carries the token to the store.
inline constexpr std::string_view kWorkBuildHeader = "X-Tamlix-Work-Build";

}  // namespace tamlix::guards
