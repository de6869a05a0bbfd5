/*
 * Remembers one-time events as small JSON files, each holding a UTC time under a key the caller
 * picks. The splash functions are the generic read and write pair applied to one path and the key
 * "seen_at", so marking and asking have to share both.
 */
#include "hq/onboarding.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

std::optional<std::string> read_stamp_file(const fs::path& file, std::string_view key) {
  auto value = core::read_json_file(file);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find(std::string(key));
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<void> write_stamp_file(const fs::path& file, std::string_view key) {
  std::error_code ec;
  // A folder that already exists is no error here, so ec is set only when the folder really could
  // not be made.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", file.parent_path().string(), core::os_error_text(ec.value())));
  nlohmann::ordered_json value = {{std::string(key), core::utc_stamp(core::unix_now_secs())}};
  auto written = core::write_file_atomic(file, value.dump());
  if (!written) return fail(fmt::format("could not write {}: {}", file.string(), written.error()));
  return {};
}

fs::path splash_path(const fs::path& data_dir) { return data_dir / "splash.json"; }

std::optional<std::string> splash_seen(const fs::path& data_dir) { return read_stamp_file(splash_path(data_dir), "seen_at"); }

Result<void> splash_mark(const fs::path& data_dir) { return write_stamp_file(splash_path(data_dir), "seen_at"); }

}  // namespace tamlix::hq
