#include "window/chime.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/dovrin_conf.hpp"
#include "core/settings.hpp"
#include "platform/resources.hpp"
#include "platform/sound.hpp"

namespace tamlix::window {
namespace {

std::mutex last_chime_mutex;
std::optional<std::chrono::steady_clock::time_point> last_chime;

}  // namespace

Result<bool> play_chime_sound() {
  auto home = core::home_dir();
  auto data = core::app_config_dir();
  bool muted = false;
  if (!home.empty() && data) muted = core::load_settings(*data, home).chime_muted;
  if (auto conf = core::dovrin_conf_location(); conf && core::dovrin_conf_silences_chime(core::read_dovrin_conf(*conf)))
    muted = true;
  auto resources = platform::resource_dir();
  if (muted) return false;
  const char* backstage = std::getenv("TAMLIX_BACKSTAGE");
  if (backstage != nullptr && std::string_view(backstage) == "1") return false;
  if (!resources) return fail(fmt::format("no resource directory for the chime: {}", resources.error()));
  return play_chime_file(*resources / chime_sound);
}

Result<bool> play_chime_file(const std::filesystem::path& sound) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sound, ec))
    return fail(fmt::format("the bundled chime is missing at {}", sound.string()));
  {
    std::lock_guard lock(last_chime_mutex);
    auto now = std::chrono::steady_clock::now();
    if (last_chime && (now < *last_chime || now - *last_chime < std::chrono::seconds(4))) return false;
    last_chime = now;
  }
  TAMLIX_TRY(platform::play_sound_file(sound));
  return true;
}

}  // namespace tamlix::window
