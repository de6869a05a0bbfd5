#include "platform/sound.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <glib.h>

#include <fmt/format.h>

#include "core/spawn.hpp"

extern char** environ;

namespace tamlix::platform {
namespace {

void own_process_group(gpointer) { setpgid(0, 0); }

}  // namespace

std::string sound_player() {
  for (const char* name : {"paplay", "aplay"}) {
    if (gchar* found = g_find_program_in_path(name)) {
      std::string path = found;
      g_free(found);
      return path;
    }
  }
  return {};
}

Result<void> play_sound_file(const std::filesystem::path& file) {
  std::string player = sound_player();
  if (player.empty()) return fail("no sound player was found (paplay or aplay)");
  std::string path = file.string();
  std::string quiet = "--quiet";
  std::vector<char*> argv{player.data()};
  if (player.ends_with("/aplay")) argv.push_back(quiet.data());
  argv.push_back(path.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the player through an
  // intermediate child, so it is never left as a zombie and needs no waiter.
  gboolean ok = g_spawn_async(nullptr, argv.data(), environ,
                              static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              own_process_group, nullptr, nullptr, &error);
  if (!ok) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(fmt::format("{} could not start: {}", std::filesystem::path(player).filename().string(), message));
  }
  return {};
}

int paplay_volume(double volume) { return static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 65536.0)); }

Result<pid_t> start_ring_player(const std::filesystem::path& file, double volume) {
  gchar* found = g_find_program_in_path("paplay");
  if (found == nullptr) return fail("paplay could not start: there is no paplay on the search path (pulseaudio-utils)");
  const std::filesystem::path player = found;
  g_free(found);
  core::SessionChild child{player,
                           {fmt::format("--volume={}", paplay_volume(volume)), file.string()},
                           "/",
                           core::child_environment({}),
                           "/dev/null",
                           "/dev/null",
                           "/dev/null"};
  auto pid = core::spawn_session_child(child);
  if (!pid) return fail(fmt::format("paplay could not start: {}", pid.error()));
  return *pid;
}

}  // namespace tamlix::platform
