#pragma once
// The check before anything is installed from a store: its signed list is
// fetched afresh and trusted or refused, what it says is recorded in the
// stores state, and one record says whether installing may go on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/policy.hpp"
#include "store/store_index.hpp"
#include "store/store_source.hpp"

namespace tamlix::store {

struct StoreListCheck {
  std::vector<Revoked> revoked;
  std::optional<std::string> message;
  std::optional<FileRef> catalog;
  std::optional<FileRef> index;
  std::optional<std::uint64_t> version;
  bool checked = false;
  bool out_of_date = false;
  bool usable = false;
  bool update_needed = false;
};

// A refused result.
StoreListCheck refused_list(std::string message);
// A company store's list refused for the sentence of one of its checks.
StoreListCheck refuse_store_list(const StoreSource& source, std::string_view company, std::string_view sentence);

// What a check trusts: the App Store's index keys, its root keys (for the
// revoked-keys list), the companies' key lines and the policy's stores. The
// build's own by default; tests give their own.
struct StoreTrust {
  std::vector<TrustedKey> index_keys;
  std::vector<TrustedKey> root_keys;
  std::string company_key_lines;
  std::vector<guards::PolicyCompanyStore> policy_stores;
  std::string pins;  // "store id|64 hex" digests of the keys each store may be signed with
};
StoreTrust builtin_store_trust();

// A company store's list checked with the company's key texts.
StoreListCheck load_store(const std::filesystem::path& data_dir, const StoreSource& source, std::string_view company,
                          const std::vector<std::string>& key_texts, std::string_view pins);

StoreListCheck check_store_list(const std::filesystem::path& data_dir, const StoreSource& source);
StoreListCheck check_store_list_with(const std::filesystem::path& data_dir, const StoreSource& source,
                                     const StoreTrust& trust);

}  // namespace tamlix::store
