#pragma once
// The share sheet's commands, callable without the page: what an app's share
// state is, making a share, showing one in the file manager, the owner's own
// sharing code, and developer mode turned on from a refused install.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/prepared.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "purchases/app_share.hpp"

namespace tamlix::purchases {

struct ShareInfo {
  std::string id;
  std::string name;
  std::string version;
  std::uint64_t build = 0;
  bool shareable = false;
  std::optional<std::string> why;
  std::vector<std::string> people;
  std::size_t cap = 0;
  std::int64_t max_days = 0;
  bool submittable = false;
  std::string submit_to;
};
TAMLIX_RECORD(ShareInfo,
  (id, req), (name, req), (version, req), (build, req), (shareable, req), (why, opt), (people, req),
  (cap, req), (max_days, req), (submittable, req), (submit_to, req));

Result<ShareInfo> share_info(const std::filesystem::path& data_dir, std::string_view id);

// Only a file this computer made as a share, and still there.
Result<void> check_share_file(const std::filesystem::path& data_dir, std::string_view path);

// "zorvshare1.{install id}.{key}", the device key made on first use.
Result<std::string> share_my_code(const std::filesystem::path& data_dir);

Result<std::optional<apps::StoreListing>> developer_mode_and_retry(const std::filesystem::path& data_dir,
                                                                   const std::filesystem::path& home);

}  // namespace tamlix::purchases
