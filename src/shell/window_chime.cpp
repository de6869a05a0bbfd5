#include "shell/window_chime.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/resources.hpp"
#include "platform/sound.hpp"

namespace tamlix::shell {
namespace {

std::mutex last_chime_mutex;
std::optional<std::chrono::steady_clock::time_point> last_chime;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::map<std::string, std::string> read_dovrin_conf(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  auto text = core::read_file_or_empty(file);
  if (!text) return values;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = core::trim_text(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = core::trim_text(line.substr(0, eq));
    if (key.empty()) continue;
    values[std::string(key)] = std::string(core::trim_text(line.substr(eq + 1)));
  }
  return values;
}

bool chime_value_silences(const std::string& value) {
  std::string word = ascii_lower(core::trim_text(value));
  return word == "off" || word == "none" || word == "false" || word == "no" || word == "0";
}

Result<bool> play_chime_sound() {
  auto home = core::home_dir();
  auto data = core::app_config_dir();
  bool muted = false;
  if (!home.empty() && data) muted = core::load_settings(*data, home).chime_muted;
  if (!home.empty()) {
    auto conf = read_dovrin_conf(home / ".config" / "zorv" / "dovrin.conf");
    if (auto it = conf.find("chime"); it != conf.end() && chime_value_silences(it->second)) muted = true;
  }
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
  if (auto played = platform::play_sound_file(sound); !played) return fail(played.error());
  return true;
}

}  // namespace tamlix::shell
