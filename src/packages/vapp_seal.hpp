#pragma once
// The seal of an installed build: before the app opens, every time, its
// folder is compared file by file with the checksums kept at install, the
// developer's signature and the store's countersignature are checked again,
// and an ended share or a revoked developer key stops it. While it runs,
// every file served from the build is held to the seal that last passed.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_apps.hpp"
#include "core/result.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::packages {

// signature/checksums.json of a build: path to lower-case hex SHA-256, and
// the file's exact bytes.
struct Seal {
  std::map<std::string, std::string> files;
  std::string bytes;
};

// "its seal is missing" when the file does not read, "its seal is damaged"
// when it is no JSON object with a "files" object.
Result<Seal> read_checksums(const std::filesystem::path& build_dir);

struct WalkedFile {
  std::string rel;  // segments joined with "/"
  std::filesystem::path path;
};

// Every file below the folder, the top-level "signature" left out, in the
// order met; a link anywhere is refused.
Result<std::vector<WalkedFile>> walk_package_files(const std::filesystem::path& folder);

// The check before an installed app opens: its trust record when every check
// passes, else the one sentence the owner sees.
Result<Trust> verify_checksums(const std::filesystem::path& data_dir, const core::AppRecord& app);

// The status a served file is refused with.
inline constexpr int kServedFileRefused = 403;

// The bytes about to be served from an installed build, held to the seal of
// the build's last passing check (one is run when there is none yet).
Result<void> check_served_file(const std::filesystem::path& data_dir, const core::AppRecord& app,
                               std::string_view rel, std::string_view bytes);

}  // namespace tamlix::packages
