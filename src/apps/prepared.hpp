#pragma once
// A package prepared for install: read, checked and shown to the owner as a
// listing with a one-time token, while nothing is written. The owner's
// Install takes it from the table by that token.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::apps {

// What the caller knew about where a package came from.
struct InstallContext {
  std::optional<packages::Shared> share;
  std::optional<std::string> store_key;  // "store" or "company:<org>"
  std::optional<std::string> store_address;
  std::optional<std::string> countersignature;
  std::optional<std::string> store_name;
  bool list_checked = false;
};

struct PreparedInstall {
  packages::Package package;
  std::string source;  // "file" or "catalog"
  InstallContext context;
  bool key_change = false;
};

struct KeyChange {
  std::string was;
  std::optional<std::string> now;
  std::string had_from;
  std::string had_version;
  std::string had_publisher;
  bool store_vouched = false;
};
TAMLIX_RECORD(KeyChange,
  (was),
  (now),
  (had_from),
  (had_version),
  (had_publisher),
  (store_vouched));

struct StoreListing {
  std::string token;
  std::string id;
  std::string name;
  std::string summary;
  std::string publisher;
  std::string version;
  std::uint64_t build = 0;
  std::string kind;
  std::string category;
  std::string age_rating;
  std::uint64_t bytes = 0;
  std::uint64_t unpacked = 0;
  std::string price;
  std::string icon;
  std::vector<core::json::Json> permissions;
  std::vector<std::string> network;
  core::json::Json privacy;
  std::vector<core::json::Json> purchases;
  std::vector<std::string> cards;
  std::optional<std::uint64_t> installed_build;
  bool update = false;
  bool rebuilt = false;
  std::string source;
  std::string trust;
  std::optional<std::string> native;
  std::optional<std::string> replaces_folder;
  std::optional<std::string> replaces_store;
  std::optional<KeyChange> key_change;
};
TAMLIX_RECORD(StoreListing,
  (token), (id), (name), (summary), (publisher), (version), (build), (kind), (category), (age_rating), (bytes),
  (unpacked), (price), (icon), (permissions), (network), (privacy), (purchases), (cards), (installed_build),
  (update), (rebuilt), (source), (trust), (native), (replaces_folder), (replaces_store), (key_change));

// 16 lower-case hex digits from 8 random bytes.
Result<std::string> make_install_token();

void register_prepared(const std::string& token, PreparedInstall prepared);
// Takes the entry out of the table whatever happens next.
Result<PreparedInstall> take_prepared(std::string_view token);
// A token the table does not hold is no error.
void cancel_prepared(std::string_view token);
// The manifest id of the token's package, without taking it.
std::optional<std::string> prepared_app_id(std::string_view token);

// What a purchase sheet shows of the token's package, read without taking it:
// the manifest's id, name and publisher's name (each "" when not text), and
// its icon as a data: URL ("" when none).
struct PreparedFace {
  std::string id;
  std::string name;
  std::string publisher;
  std::string icon;
};
std::optional<PreparedFace> prepared_face(std::string_view token);

// The price as the owner reads it: "$3.00", "3.00 CHF", "Free".
std::string price_text(const core::json::Json& price);

// The trust record of a package installed with this context.
packages::Trust package_trust(const packages::Package& package, std::string_view source,
                              const InstallContext& context);

// Decides whether this Tamlix may install the package, works out the
// install sheet's values and registers it under a fresh token.
Result<StoreListing> check_package(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   packages::Package package, std::uint64_t bytes,
                                   const std::optional<std::string>& expected_id, std::string_view source,
                                   InstallContext context);

// Opens the package where it lies and checks it.
Result<StoreListing> prepare_package_path(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          const std::filesystem::path& path,
                                          const std::optional<std::string>& expected_id, std::string_view source,
                                          InstallContext context);

// The organisations this Tamlix belongs to (apps/orgs.json).
std::vector<std::string> member_orgs(const std::filesystem::path& data_dir);

// The three one-value slots the App Store page takes from.
void set_pending_app(std::string id);
std::optional<std::string> take_pending_app();
void set_pending_file(std::string path);
std::optional<std::string> take_pending_file();
// Keeps the path of a package refused only because it wasn't shared with
// this Tamlix, for the Developer-mode retry.
void remember_unshared_package(const std::string& path, std::string_view sentence);
std::optional<std::string> take_unshared_package();

}  // namespace tamlix::apps
