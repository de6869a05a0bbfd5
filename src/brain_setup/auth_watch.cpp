/*
 * Runs the watcher loop that keeps the known sign-ins current. Each pass serves a requested
 * recheck or a due periodic probe, then looks for the marker of the sign-in in flight, and answers
 * how long to sleep. The loop sleeps on a condition variable, so a request or the end of the run
 * cuts the pause short. The request flag and the auth state have separate locks, and a pass lets
 * go of the first before it takes the second.
 */
#include "brain_setup/auth_watch.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr auto kProbeInterval = std::chrono::seconds(600);
constexpr milliseconds kSignInPoll{2000};
constexpr milliseconds kShortest{100};
constexpr std::int64_t kAbandonSecs = 1200;
constexpr int kMostRestarts = 3;

// The mutex guards `recheck_wanted`, which stays set until a pass takes it, so several requests
// made before that pass lead to one check.
struct WatchFlag {
  std::mutex mutex;
  std::condition_variable wake;
  bool recheck_wanted = false;
};

WatchFlag& flag() {
  static WatchFlag f;
  return f;
}

// The brains in use: the chosen brain, then the command-line brains of his order.
std::vector<core::Brain> brains_in_use(const fs::path& data, const fs::path& home) {
  const core::Settings settings = core::load_settings(data, home);
  std::vector<core::Brain> list;
  // A brain setting that can't be parsed counts as viviro.
  const core::Brain chosen = core::parse_brain_kind(settings.brain).value_or(core::Brain::viviro);
  if (is_cli_brain(chosen)) list.push_back(chosen);
  // The search keeps each brain once: with codex chosen and the order viviro, codex, the list is
  // codex, viviro.
  for (core::Brain b : core::parse_brain_list(core::current_providers(settings).order))
    if (is_cli_brain(b) && std::ranges::find(list, b) == list.end()) list.push_back(b);
  return list;
}

void probe_these(const fs::path& data, const fs::path& home, const std::vector<core::Brain>& brains) {
  for (core::Brain b : brains) probe_and_store(data, home, b);
  // With no brain in use no probe runs at all, so this is what ends the `checking` set before the
  // call.
  auto guard = lock_auth_state();
  guard.state.checking = false;
}

void sleep_for(milliseconds pause) {
  WatchFlag& f = flag();
  std::unique_lock lock(f.mutex);
  // The condition is tested before the first wait too, so a recheck asked for while a pass was
  // running is not slept through.
  f.wake.wait_for(lock, pause, [&] { return f.recheck_wanted || core::quitting(); });
}

}  // namespace

void wake_auth_watch() {
  WatchFlag& f = flag();
  {
    std::lock_guard lock(f.mutex);
    f.recheck_wanted = true;
  }
  f.wake.notify_all();
}

std::optional<int> marker_exit_code(std::string_view text) {
  std::string_view t = core::trim_text(text);
  // std::from_chars reads a minus sign but not a plus, so the plus is taken off by hand.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::string_view digits = t.starts_with('-') ? t.substr(1) : t;
  if (digits.empty() || !std::ranges::all_of(digits, core::is_ascii_digit)) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // A number past the range of int is none: "2147483647" is read, "2147483648" is not.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

milliseconds auth_watch_pass(const fs::path& data, const fs::path& home, WatchLoop& loop) {
  bool wanted = false;
  {
    WatchFlag& f = flag();
    std::lock_guard lock(f.mutex);
    wanted = f.recheck_wanted;
    // Cleared before the probes start, so that a request arriving during them brings another pass.
    f.recheck_wanted = false;
  }
  if (wanted) {
    mark_checking();
    probe_and_store(data, home, std::nullopt);
    // Counted from the end of the probes; a requested check thus also puts off the periodic one by
    // the full ten minutes.
    loop.next_probe = Clock::now() + kProbeInterval;
    emit_auth_changed(data, home, "recheck", std::nullopt, true);
    loop.first = false;
  } else if (Clock::now() >= loop.next_probe) {
    mark_checking();
    // The first pass covers all three brains, later periodic ones just the brains in use.
    if (loop.first) probe_and_store(data, home, std::nullopt);
    else probe_these(data, home, brains_in_use(data, home));
    loop.next_probe = Clock::now() + kProbeInterval;
    emit_auth_changed(data, home, "probe", std::nullopt, false);
    loop.first = false;
  }

  // The sign-in in flight: its marker is read and removed with the lock
  // released; the record is cleared only when it is still the same sign-in.
  std::optional<PendingSignIn> pending;
  {
    auto guard = lock_auth_state();
    pending = guard.state.pending;
  }
  if (pending) {
    enum class End { waiting, finished, abandoned } end = End::waiting;
    std::optional<int> code;
    std::error_code missing;
    // A marker that is not there yet reads as nothing, not as an empty line.
    auto marker = fs::exists(pending->marker, missing) ? core::read_text_or_error(pending->marker)
                                                       : Result<std::string>(fail("no marker yet"));
    // A line without its line end is still being written.
    if (marker && marker->find('\n') == std::string::npos) marker = fail("the marker is being written");
    if (marker) {
      // A whole line that is no number, such as "closed", still ends the sign-in, with no code.
      code = marker_exit_code(*marker);
      remove_sign_in_file(pending->marker);
      remove_sign_in_file(pending->script);
      end = End::finished;
    } else if (core::unix_now_secs() - pending->started_at > kAbandonSecs) {
      remove_sign_in_file(pending->script);
      end = End::abandoned;
    }
    if (end != End::waiting) {
      bool still = false;
      {
        auto guard = lock_auth_state();
        AuthState& s = guard.state;
        // While the lock was released the sign-in may have been dropped or replaced by a newer
        // one, whose record must stay.
        still = s.pending && same_sign_in(*s.pending, *pending);
        if (still) {
          s.pending.reset();
          // An absent code does not equal 0, so just a clean exit lifts the refusal and the
          // asking.
          if (end == End::finished && code == 0) {
            s.providers[pending->provider].refused = false;
            s.asked.erase(pending->provider);
          }
        }
      }
      if (still && end == End::finished) {
        // Probed whatever the exit code was, so the state shown comes from the brain and not from
        // the marker.
        probe_and_store(data, home, pending->provider);
        emit_auth_changed(data, home, "sign-in-finished", code, true);
      } else if (still) {
        account::cancel_google_sign_in();
        cancel_cli_sign_in();
        emit_auth_changed(data, home, "sign-in-abandoned", std::nullopt, true);
      }
    }
  }

  bool waiting = false;
  {
    auto guard = lock_auth_state();
    waiting = guard.state.pending.has_value();
  }
  if (waiting) return kSignInPoll;
  const auto left = std::chrono::duration_cast<milliseconds>(loop.next_probe - Clock::now());
  // The probe may already be due or overdue, which makes `left` zero or negative; the pass then
  // comes after 100 ms.
  return std::max(left, kShortest);
}

std::string watcher_death_line(int n, const std::string& cause) {
  if (n == 0) return fmt::format("auth watcher died: GaveUp {{ cause: \"{}\" }}", cause);
  return fmt::format("auth watcher died: Restarted {{ n: {}, cause: \"{}\" }}", n, cause);
}

void sign_in_watch(const fs::path& data, const fs::path& home) {
  core::on_quit("auth-watch", [] { flag().wake.notify_all(); });
  for (int failures = 0;;) {
    // A fresh loop state after each failure makes the next pass probe all three brains at once.
    WatchLoop loop;
    try {
      while (!core::quitting()) sleep_for(auth_watch_pass(data, home, loop));
      return;
    } catch (const std::exception& e) {
      ++failures;
      // Failures are counted over the whole run: the first three are logged as restarts, the
      // fourth as giving up, and the thread ends.
      if (failures > kMostRestarts) {
        core::debug_line(watcher_death_line(0, e.what()));
        return;
      }
      core::debug_line(watcher_death_line(failures, e.what()));
      if (!core::sleep_unless_quitting(milliseconds(5000))) return;
    }
  }
}

}  // namespace tamlix::brain_setup
