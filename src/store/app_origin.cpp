#include "store/app_origin.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/records_apps.hpp"

namespace tamlix::store {
namespace {

// The trust record's keys these checks read; the required ones are the
// writer's own, so a record it would refuse is refused here too.
struct TrustOrigin {
  std::string source;
  std::optional<std::string> store;
  std::optional<std::string> store_address;
  std::uint64_t sealed_at = 0;
};
TAMLIX_RECORD(TrustOrigin,
  (source, req),
  (store, opt),
  (store_address, opt),
  (sealed_at, req));

}  // namespace

std::optional<AppOrigin> installed_app_origin(const std::filesystem::path& data_dir, std::string_view id) {
  const auto app = core::find_installed_app(data_dir, id);
  if (!app) return std::nullopt;
  AppOrigin out{app->source, app->build, false, std::nullopt, std::nullopt};
  const auto text =
      core::read_text_or_error(core::app_build_dir(data_dir, id, app->build) / "signature" / "trust.json");
  if (!text || text->empty()) return out;
  auto trust = core::json::read_text<TrustOrigin>(*text);
  if (!trust) return out;
  out.trust_read = true;
  out.store = std::move(trust->store);
  out.store_address = std::move(trust->store_address);
  return out;
}

}  // namespace tamlix::store
