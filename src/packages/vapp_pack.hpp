#pragma once
// Packing an app folder into a .vapp: the folder walked, the few manifest
// rules packing needs checked, every entry stored in name order with its
// checksum, optionally signed, and the written file opened again as an
// installer would. The same folder always packs to the same bytes, apart
// from what the signer adds.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {

// Given the bytes of signature/checksums.json, the text of
// signature/signature.json, or a refusal.
using Signer = std::function<Result<std::string>(std::string_view checksums)>;

// One file the walk found: its entry name and its path on disk.
struct FolderFile {
  std::string name;
  std::filesystem::path path;
};

struct FolderWalk {
  std::vector<FolderFile> files;
  std::vector<std::string> problems;  // names that break the path rules, with a better one where it helps
};

Result<FolderWalk> walk_app_folder(const std::filesystem::path& folder);

// signature/checksums.json of the entries, in the order given.
std::string checksums_json(const std::vector<std::pair<std::string, std::string>>& sums);

// The package written to `out`, as read back; on any refusal nothing is left at `out`.
Result<Package> pack_app_folder(const std::filesystem::path& folder, const std::filesystem::path& out,
                                const Signer& signer = nullptr);

}  // namespace tamlix::packages
