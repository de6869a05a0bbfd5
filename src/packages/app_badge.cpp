/*
 * Reads an app's badge count from its JSON file and broadcasts a count handed to it; the emitter
 * neither reads nor stores one, so its caller supplies the number.
 */
#include "packages/app_badge.hpp"

#include <algorithm>
#include <string>

#include "core/events.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {

std::filesystem::path badge_path(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / "apps" / "data" / std::string(id) / "badge.json";
}

std::uint64_t app_badge_count(const std::filesystem::path& data_dir, std::string_view id) {
  auto text = core::read_text_or_error(badge_path(data_dir, id));
  if (!text || text->empty()) return 0;
  auto parsed = core::json::parse_text(*text);
  if (!parsed) return 0;
  const core::json::Json& count = json_member(*parsed, "count");
  if (count.is_number_unsigned()) return std::min(count.get<std::uint64_t>(), kMaxBadge);
  // A count held as signed is still taken when it is zero or more, so 12000 gives 9999 by either
  // path; negatives, fractions and strings end at 0.
  if (count.is_number_integer() && count.get<std::int64_t>() >= 0)
    return std::min(static_cast<std::uint64_t>(count.get<std::int64_t>()), kMaxBadge);
  return 0;
}

void emit_app_badge(std::string_view id, std::uint64_t count) {
  (void)core::emit("dovrin://app-badge", core::json::Json{{"id", std::string(id)}, {"count", count}});
}

}  // namespace tamlix::packages
