#pragma once
// Chrome Web Store packages: fetched with the system's curl over https only,
// checked to be CRX3 files signed by the key their id names, that id being
// the store id asked for, and then installed like any picked file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/result.hpp"

namespace tamlix::browser_ext {

// The store's download address for an id; TAMLIX_CHROME_STORE_URL replaces
// its scheme and host (a test's loopback server).
std::string store_download_address(std::string_view store_id);

// The 32-letter id ("a" to "p") a public key stands for.
std::string crx_id_of_key(std::string_view spki_der);

// The zip of a CRX3 package whose signature holds and whose id is the store
// id: "the download is not a signed Chrome Web Store package ({})".
Result<std::string> verify_crx3(std::string_view bytes, std::string_view store_id);

// Downloads, checks and installs; the installed id. With an expected name,
// a package of another name is refused before anything installed is touched.
Result<std::string> download_crx(const std::filesystem::path& data_dir, std::string_view store_id,
                                 std::string_view expected_name);

// What a store install answers: the extension and what of it cannot work here.
struct StoreInstall {
  std::string id;
  std::string name;
  std::vector<std::string> limits;
};
TAMLIX_RECORD(StoreInstall, (id), (name), (limits));

// A store listing's address (or its bare id) downloaded and installed:
// "that isn't a Chrome Web Store listing", "it installed but can't be found",
// or the download's sentences.
Result<StoreInstall> install_from_store(const std::filesystem::path& data_dir, std::string_view listing);
// The Okta Browser Plugin from its store listing.
Result<std::string> install_okta(const std::filesystem::path& data_dir);

// The release's first Safari package of uBlock Origin Lite, on GitHub's own
// download path; empty when it has none, none when it lists no files.
std::optional<std::string> release_asset_address(const core::json::Json& release);
// uBlock Origin Lite's newest release downloaded from GitHub over https and
// installed; the installed id.
Result<std::string> fetch_release_asset(const std::filesystem::path& data_dir);

}  // namespace tamlix::browser_ext
