#include "window/update_handoff.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::window {

std::optional<std::string> update_timing_line(const std::string& record_text, const std::string& running_version,
                                              std::uint64_t now_ms) {
  auto record = core::json::parse_text(record_text).value_or(core::json::Json());
  if (!record.is_object()) return std::nullopt;
  auto from = record.find("from");
  auto to = record.find("to");
  auto at = record.find("at_ms");
  if (from == record.end() || !from->is_string() || to == record.end() || !to->is_string()) return std::nullopt;
  if (at == record.end() || !at->is_number_unsigned()) return std::nullopt;
  auto at_ms = at->get<std::uint64_t>();
  if (now_ms < at_ms) return std::nullopt;
  double elapsed = static_cast<double>(now_ms - at_ms) / 1000.0;
  if (elapsed > 86400.0) return std::nullopt;
  std::string stamp = core::utc_stamp(static_cast<std::int64_t>(now_ms / 1000));
  std::string to_version = to->get<std::string>();
  if (running_version != to_version)
    return fmt::format("update timing {}: handed over to {} {:.1f} s ago, but this start is {}: the update did not take",
                       stamp, to_version, elapsed, running_version);
  return fmt::format(
      "update timing {}: {} -> {} installed and started in {:.1f} s after the handoff (installer, old copy ending, "
      "this start)",
      stamp, from->get<std::string>(), to_version, elapsed);
}

void check_update_handoff(const std::filesystem::path& config_dir, const std::string& running_version) {
  auto now = core::now_unix_ms();
  auto file = config_dir / "update-handoff.json";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  auto text = core::read_file_or_empty(file);
  if (!text) return;
  // Used at most once, even when damaged.
  std::filesystem::remove(file, ec);
  if (auto line = update_timing_line(*text, running_version, now)) core::debug_line(*line);
}

}  // namespace tamlix::window
