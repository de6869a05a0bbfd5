/*
 * Keeps app badges fresh by loading one background page at a time in a hidden window. A detached
 * thread alternates between waiting and a pass over the installed apps until the program quits.
 * For each due app the pass records the current check, opens the window and hands over to
 * follow_check, which polls that record until the badge is set, time runs out or the check was
 * taken away from outside. Whoever closes a check's window also ends its record, and the two must
 * stay paired. Window work goes through on_main_now, while the due times and limits are shared by
 * the whole process.
 */
#include "app_runtime/background_pages.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_runtime/app_views.hpp"
#include "app_runtime/limits_slot.hpp"
#include "app_runtime/runtime_script.hpp"
#include "app_runtime/scheme.hpp"
#include "apps/installed.hpp"
#include "apps/trust_text.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/threads.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::app_runtime {
namespace {

using Clock = std::chrono::steady_clock;

LimitsSlot<BackgroundLimits>& background_limits_slot() {
  static LimitsSlot<BackgroundLimits> slot;
  return slot;
}
// The thread reads this anew for each wait, while a running check keeps the limits it started
// with.
BackgroundLimits background_limits() { return background_limits_slot().get(); }

// App id: the pass in which its check was last due.
std::mutex runs_mutex;
// Reached only with runs_mutex held. The map is never freed, so a detached thread can still use it
// while statics are destroyed at exit. It lives in memory alone, so after a restart no check has a
// noted pass and each is due at once.
std::map<std::string, Clock::time_point, std::less<>>& last_runs() {
  static auto* m = new std::map<std::string, Clock::time_point, std::less<>>();
  return *m;
}

std::string background_label(std::string_view id) { return fmt::format("{}{}", background_prefix, id); }

// No answer from the main thread counts as no such window.
bool exists_now(const AppViewPortHandle& p, const std::string& label) {
  return on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false);
}

void close_check(const AppViewPortHandle& p, const std::string& id) {
  const std::string label = background_label(id);
  (void)on_main_now<bool>([p, label] {
    if (p->exists(label)) p->close(label);
    return true;
  });
  // Runs whether or not the close step was answered, so the record never outlasts this call
  // because of a slow window.
  end_background_check(id);
}

// Follows one loaded check until its page sets the badge, it times out, or
// the app was opened meanwhile.
void follow_check(const AppViewPortHandle& p, const std::string& id) {
  const BackgroundLimits l = background_limits();
  const auto made = Clock::now();
  for (;;) {
    if (!core::sleep_unless_quitting(l.poll)) {
      close_check(p, id);
      return;
    }
    const auto check = background_check();
    if (!check || check->app != id) return;  // stopped from outside, window and all
    if (check->done) {
      (void)core::sleep_unless_quitting(l.done_grace);
      close_check(p, id);
      return;
    }
    // The time is cut to whole seconds before the comparison: with give_up at 59, 59.9 s counts as
    // 59 and goes on, and the check closes from 60 s. The + 1 in the log gives that same 60.
    if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - made) > l.give_up) {
      core::debug_linef("badge: {} background ran {}s without a badge; closed", id, l.give_up.count() + 1);
      close_check(p, id);
      return;
    }
  }
}

// Whether this app's check is due in the pass that began at `pass`; notes it when it is.
bool due_now(const std::string& id, std::uint64_t every_minutes, Clock::time_point pass) {
  std::lock_guard lock(runs_mutex);
  auto it = last_runs().find(id);
  if (it != last_runs().end() &&
      std::chrono::duration_cast<std::chrono::seconds>(pass - it->second).count() <
          static_cast<std::int64_t>(every_minutes * 60))
    return false;
  // Notes the start of the pass, not of this check, so slow checks earlier in the pass don't shift
  // the schedule. With every_minutes at 15, a pass 899 s later finds the app not due and one 900 s
  // later finds it due.
  last_runs()[id] = pass;
  return true;
}

}  // namespace

void set_background_limits(const BackgroundLimits& l) { background_limits_slot().set(l); }

void run_background_pass(const std::filesystem::path& data_dir) {
  const auto pass = Clock::now();
  for (const apps::Installed& app : apps::read_installed_apps(data_dir)) {
    if (core::quitting()) return;
    if (!app.entry || app.native) continue;
    if (!apps::check_app_may_launch(data_dir, app)) continue;
    const core::json::Json manifest = apps::read_app_manifest(data_dir, app);
    auto config = packages::background_config(manifest.is_object() ? manifest : core::json::Json::object());
    if (!config) {
      core::debug_linef("badge: {} background not run: {}", app.id, config.error());
      continue;
    }
    // due_now comes last because it also notes the pass: from here on the check counts as run, so
    // an app skipped below waits its whole interval again.
    if (!*config || !due_now(app.id, (*config)->every, pass)) continue;
    // Without the port no other app could be checked either, so the whole pass ends.
    auto p = app_view_port_now();
    if (!p) return;
    const std::string label = background_label(app.id);
    const std::string view = app_view_label(app.id);
    // A suspended or ending view doesn't stop the check; a shown view, a window of the app's own
    // or a check window still there does.
    if ((exists_now(*p, view) && !is_view_suspended(view) && !is_view_ending(view)) ||
        exists_now(*p, std::string(app_window_prefix) + app.id) || exists_now(*p, label))
      continue;
    auto url = app_page_address(app.id, (*config)->path);
    if (!url) continue;
    // Recorded before the window opens, because follow_check takes a missing record for a stop
    // from outside. The failure path below takes it back.
    set_background_check(app.id);
    AppWindowSpec spec;
    spec.label = label;
    spec.id = app.id;
    spec.title = fmt::format("{} (checking)", app.name);
    spec.url = *url;
    spec.init_script = build_runtime_script(manifest, apps::app_base(app.id));
    spec.width = 400;
    spec.height = 300;
    spec.resizable = false;
    spec.hidden = true;
    auto made = on_main_now<Result<void>>([p = *p, spec]() -> Result<void> { return p->open_window(spec); });
    if (!made || !*made) {
      core::debug_linef("badge: {} background didn't open: {}", app.id,
                        made ? made->error() : std::string("the window did not answer"));
      end_background_check(app.id);
      continue;
    }
    follow_check(*p, app.id);
  }
}

BackgroundLimits background_limits_with_overrides(BackgroundLimits l, std::string_view overrides) {
  while (!overrides.empty()) {
    const auto comma = overrides.find(',');
    const std::string_view item = overrides.substr(0, comma);
    overrides = comma == std::string_view::npos ? std::string_view() : overrides.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    double seconds = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The whole value must be a number from 0 to 86400: "2s" leaves ptr short of the end, and the
    // negated comparison also turns away "nan", which from_chars accepts.
    if (ec != std::errc() || ptr != value.data() + value.size() || !(seconds >= 0) || seconds > 86400) continue;
    // 0.5 becomes 500 ms; anything finer than a millisecond is cut off.
    const auto ms = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    if (key == "first") l.first = ms;
    else if (key == "between") l.between = ms;
  }
  return l;
}

void start_background_pages() {
  // Window tests start their first pass early through the environment.
  if (const char* overrides = std::getenv("TAMLIX_BACKGROUND_LIMITS"))
    set_background_limits(background_limits_with_overrides(background_limits(), overrides));
  auto started = core::start_detached("app-background-pages", [] {
    if (!core::sleep_unless_quitting(background_limits().first)) return;
    // The data folder is looked up for each pass, so failing to find it costs that pass and not
    // the thread.
    do {
      if (auto data = core::app_config_dir()) run_background_pass(*data);
    } while (core::sleep_unless_quitting(background_limits().between));
  });
  if (!started) core::debug_linef("badge: {}", started.error());
}

// Closes the window and ends the record together: follow_check, finding its record gone at the
// next poll, returns without closing anything. The record ends even when no port is installed.
void stop_background_page(std::string_view id) {
  const std::string label = background_label(id);
  if (auto p = app_view_port_now())
    (void)on_main_now<bool>([p = *p, label] {
      if (p->exists(label)) p->close(label);
      return true;
    });
  end_background_check(id);
}

}  // namespace tamlix::app_runtime
