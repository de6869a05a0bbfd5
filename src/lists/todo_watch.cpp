#include "lists/todo_watch.hpp"

#include <sys/stat.h>

#include <exception>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/threads.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr int MAX_RESTARTS = 3;

// No restart count means the watcher has stopped for good. Only the first restart and the stop are
// spoken; the second and third restarts reach the debug log alone.
void todo_watcher_died(const TodoWatch& watch, const std::string& message, std::optional<int> restarts) {
  core::debug_linef("todo watcher died: {}", message);
  std::string line;
  if (!restarts)
    line = "my todo watcher keeps crashing, so i've stopped it. action items won't pick up edits made outside the app until you "
           "restart it.";
  else if (*restarts == 1)
    line = "my todo watcher crashed and i restarted it — an edit to TODO.md made outside the app in the last few seconds may "
           "not show up yet; it's still on disk.";
  if (line.empty() || !watch.say) return;
  if (auto said = watch.say(line); !said) core::debug_linef("could not state the todo watcher's death: {}", said.error());
}

// One life of the loop; returns when the run ends.
void watch_until_quit(const TodoWatch& watch) {
  std::optional<TodoLook> before;
  do {
    auto hq = watch.hq_root();
    // Thrown so that a folder that cannot be resolved counts as a crash and uses up a restart.
    if (!hq) throw std::runtime_error(hq.error());
    TodoLook now = look_at_todo(*hq / "TODO.md");
    if (todo_look_changed(before, now)) watch.changed();
    before = std::move(now);
  } while (core::sleep_unless_quitting(watch.pause));
}

}  // namespace

TodoLook look_at_todo(const fs::path& file) {
  TodoLook look;
  look.path = file;
  auto looked = core::sys::stat(file, true);
  // A failed stat of whatever kind reads as a missing file, with size and time at 0.
  if (!looked) return look;
  const struct stat& st = *looked;
  look.exists = true;
  look.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds times a billion can pass the 64-bit range, so the sum is made in 128 bits and
  // range-checked before it is narrowed.
  __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // A time that does not fit counts as 0.
  look.mtime_ns = ns < 0 || ns > INT64_MAX ? 0 : static_cast<std::int64_t>(ns);
  return look;
}

bool todo_look_changed(const std::optional<TodoLook>& before, const TodoLook& now) {
  if (!before || core::path_components(before->path) != core::path_components(now.path)) return false;
  return before->exists != now.exists || before->size != now.size || before->mtime_ns != now.mtime_ns;
}

void todo_watch_loop(const TodoWatch& given) {
  TodoWatch watch = given;
  if (!watch.hq_root)
    watch.hq_root = []() -> Result<fs::path> { return fs::path(TAMLIX_TRY(core::resolve_hq_root()).hq_root); };
  if (!watch.changed) watch.changed = [] { core::emit_todo_changed("file", {}); };
  int restarts = 0;
  for (;;) {
    std::string crash;
    try {
      watch_until_quit(watch);
      return;
    } catch (const std::exception& e) {
      crash = e.what();
    } catch (...) {
      crash = "an unknown failure";
    }
    if (core::quitting()) return;
    // The count is never reset: crashes one to three restart the loop however far apart they are,
    // and the fourth ends it.
    if (restarts == MAX_RESTARTS) {
      todo_watcher_died(watch, crash, std::nullopt);
      return;
    }
    ++restarts;
    todo_watcher_died(watch, crash, restarts);
    if (!core::sleep_unless_quitting(watch.pause)) return;
  }
}

}  // namespace tamlix::lists
