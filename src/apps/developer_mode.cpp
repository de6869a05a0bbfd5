/*
 * Keeps the developer mode switch in a small JSON file under the data folder, and derives this
 * computer's own developer key id from its stored signing seed.
 */
#include "apps/developer_mode.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "packages/developer_key.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::apps {

namespace fs = std::filesystem;

bool developer_mode_on(const fs::path& data_dir) {
  auto value = core::read_json_file(data_dir / "apps" / "developer-mode.json");
  // Only a JSON object whose "on" is the boolean true counts: {"on": 1}, {"on": "true"} and {} all
  // read as off.
  return value && value->is_object() && value->contains("on") && (*value)["on"].is_boolean() &&
         (*value)["on"].get<bool>();
}

Result<void> write_developer_mode(const fs::path& data_dir, bool on) {
  const fs::path file = data_dir / "apps" / "developer-mode.json";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(file.parent_path()), ec.message()));
  // The lock lives until the function returns, so it still covers the write in the last line.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  return core::write_json_file(file, core::json::Json{{"on", on}});
}

std::optional<std::string> own_developer_key_id(const fs::path& data_dir) {
  // The key file is made whole once and never rewritten, so it reads without a lock.
  auto seed = packages::read_signing_key(packages::signing_key_path(data_dir));
  // A seed that does not read gives no id; the public key and then its id are worked out from the
  // seed at each call.
  if (!seed) return std::nullopt;
  return packages::developer_key_id(packages::developer_public_key(core::ed25519_public_of(*seed)));
}

}  // namespace tamlix::apps
