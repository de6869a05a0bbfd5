/*
 * Holds the process-wide sign-in state behind one mutex and turns it into verdicts and readiness
 * for each brain. Facts flow in from probes, finished turns, usage limits and asks;
 * sign_in_verdict and brain_readiness weigh them for readers. The mutex is not recursive, so code
 * holding an AuthStateGuard must not call a function here that locks for itself. Slow or outward
 * work, such as running a brain's program, cancelling a login or sending an event, happens after
 * the guard is released.
 */
#include "brain_setup/auth_state.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "brains/engines.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kWeek = 604'800;
constexpr std::int64_t kHour = 3'600;

struct Shared {
  std::mutex mutex;
  AuthState state;
};

// The static is built at the first call, once even if several threads arrive together, so it does
// not depend on the order in which other globals are initialised.
Shared& shared() {
  static Shared s;
  return s;
}

std::optional<core::Brain> cli_brain_of(std::string_view word) {
  auto brain = core::parse_brain_kind(word);
  if (!brain || !is_cli_brain(*brain)) return std::nullopt;
  return brain;
}

// Usage limits and asks are kept for brains of every kind, while refusals and verdicts go through
// the command-line check.
std::optional<core::Brain> any_brain_of(std::string_view word) { return core::parse_brain_kind(word); }

// The program's file as it is now (links followed); empty when it cannot be looked at.
std::string program_stamp(const fs::path& program) {
  const core::sys::Looked looked = core::sys::stat_quietly(program, true);
  if (looked.err != 0) return {};
  const struct stat& st = looked.st;
  // Compared for equality only. Replacing or rewriting the program normally changes at least one
  // of device, inode, size or modification time, which makes the kept version check stale.
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Asks the program its version, unless the check kept is of this very file.
std::optional<VersionCheck> version_check(core::Brain brain, const fs::path& program, const fs::path& folder,
                                          const std::optional<VersionCheck>& kept, std::chrono::milliseconds limit) {
  const auto supports = brains::brain_engine(brain).supported_version;
  const std::optional<brains::SupportedVersion> supported = supports ? supports(program) : std::nullopt;
  if (!supported) return std::nullopt;
  // Taken before the program runs: if the file is replaced meanwhile, the stored stamp no longer
  // matches and the next probe asks again.
  std::string stamp = program_stamp(program);
  if (stamp.empty()) return std::nullopt;
  if (kept && kept->program == program && kept->stamp == stamp) return kept;
  auto run = run_brain_cli(program, {"--version"}, folder, limit);
  // A program that does not answer claims nothing: it is asked again at the next probe.
  if (!run || !run->code) return std::nullopt;
  return VersionCheck{.program = program,
                      .stamp = std::move(stamp),
                      .older = brains::older_cli_sentence(*supported, run->out),
                      .takes_turns = supported->takes_turns};
}

// Sends the event for the folders of this run, when they can be found.
void emit_now(const char* reason, bool force) {
  // Callers must have let go of the state's lock, since a snapshot is built under it. Without a
  // data folder the event is silently skipped.
  auto data = core::app_config_dir();
  if (!data) return;
  emit_auth_changed(*data, core::home_dir(), reason, std::nullopt, force);
}

}  // namespace

void remove_sign_in_file(const fs::path& p) {
  // The error code overload keeps a file that is already gone, or cannot be removed, from
  // throwing.
  std::error_code ec;
  if (!p.empty()) fs::remove(p, ec);
}

// Unknown or empty text falls back to asking; the match is case-sensitive, so "Off" also means
// ask.
Crossover crossover_mode(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (t == "off") return Crossover::off;
  if (t == "auto") return Crossover::automatic;
  return Crossover::ask;
}

bool same_sign_in(const PendingSignIn& a, const PendingSignIn& b) {
  return a.marker == b.marker && a.started_at == b.started_at && a.provider == b.provider && a.in_app == b.in_app;
}

// The lock lasts as long as the returned guard, so keep the guard in a named variable and do not
// use its state after it is gone.
AuthStateGuard lock_auth_state() {
  Shared& s = shared();
  return AuthStateGuard{std::unique_lock(s.mutex), s.state};
}

SignInVerdict sign_in_verdict(const ProviderAuth* auth) {
  if (auth == nullptr) return {};
  // A refusal outranks the probe, because a stored probe may still say signed in after a turn was
  // turned away.
  if (auth->refused) return {ProbeState::signed_out, "the last turn was refused: the sign-in has expired"};
  if (auth->probe)
    return {auth->probe->state, auth->probe->detail,
            auth->probe->state == ProbeState::signed_out ? auth->probe->key_variable : std::nullopt};
  return {};
}

SignInVerdict verdict_of(core::Brain brain) {
  auto guard = lock_auth_state();
  // Uses find rather than operator[], so asking about an unknown brain adds no entry.
  auto it = guard.state.providers.find(brain);
  return sign_in_verdict(it == guard.state.providers.end() ? nullptr : &it->second);
}

SignInVerdict verdict_of(std::string_view brain) {
  auto kind = cli_brain_of(brain);
  if (!kind) return {};
  return verdict_of(*kind);
}

// Takes no lock itself: when auth points into the shared state, the caller must hold the guard.
// Being signed out is reported separately and leaves usable as it is.
Readiness brain_readiness(core::Brain brain, const std::optional<fs::path>& program, const ProviderAuth* auth) {
  Readiness r;
  r.usable = !is_cli_brain(brain) || program.has_value();
  r.signed_out = is_cli_brain(brain) && sign_in_verdict(auth).state == ProbeState::signed_out;
  // The old-version sentence counts only for the very file that was checked, so an updated program
  // loses it before the next probe. An old version that still takes turns stays usable.
  if (program && auth && auth->version && auth->version->older && auth->version->program == *program &&
      auth->version->stamp == program_stamp(*program)) {
    r.older = auth->version->older;
    if (!auth->version->takes_turns) r.usable = false;
  }
  return r;
}

// A good turn clears the usage limit, the refusal and the ask; a failed turn that was not refused
// changes nothing. The event waits until the lock is released and is not forced, so repeated
// refusals that look the same to the owner stay silent.
void note_turn_outcome(std::string_view brain, bool ok, bool refused, std::int64_t now) {
  auto kind = any_brain_of(brain);
  if (!kind) return;
  const char* reason = nullptr;
  {
    auto guard = lock_auth_state();
    AuthState& s = guard.state;
    if (ok) {
      s.out_of_usage.erase(*kind);
      auto it = s.providers.find(*kind);
      const bool was_refused = it != s.providers.end() && it->second.refused;
      if (was_refused || s.asked.contains(*kind)) {
        if (it != s.providers.end()) it->second.refused = false;
        s.asked.erase(*kind);
        reason = "turn-ok";
      }
    } else if (refused && is_cli_brain(*kind)) {
      ProviderAuth& auth = s.providers[*kind];
      auth.refused = true;
      auth.refused_at = now;
      reason = "turn-refused";
    }
  }
  if (reason) emit_now(reason, false);
}

std::int64_t remember_out_of_usage(std::string_view brain, std::optional<std::int64_t> reset, std::int64_t now) {
  // With now at 1000, a reset of 5000 is kept, 700000 is capped to 605800 (one week on), and a
  // missing or past reset gives 4600 (one hour on). An unknown brain still gets this answer, but
  // nothing is stored.
  const std::int64_t until = reset && *reset > now ? std::min(*reset, now + kWeek) : now + kHour;
  auto kind = any_brain_of(brain);
  if (!kind) return until;
  auto guard = lock_auth_state();
  guard.state.out_of_usage[*kind] = until;
  return until;
}

bool note_brain_ask(std::string_view brain) {
  auto kind = any_brain_of(brain);
  if (!kind) return false;
  bool added = false;
  {
    auto guard = lock_auth_state();
    // insert reports true only for a brain not yet in the set, so repeated asks send one event
    // until a good turn or a reset clears the entry.
    added = guard.state.asked.insert(*kind).second;
  }
  if (added) emit_now("ask", true);
  return added;
}

void mark_checking() {
  auto guard = lock_auth_state();
  guard.state.checking = true;
}

void store_probe(core::Brain brain, brains::SignInProbe probe) {
  auto guard = lock_auth_state();
  // Leaves the refused flag alone, so a new probe does not lift a refusal by itself.
  guard.state.providers[brain].probe = std::move(probe);
}

// Programs run without the lock, so other threads are not held up for as long as the limit allows.
// The lock returns only to copy the kept version and to write the two results, so a refusal noted
// in between survives.
void probe_and_store(const fs::path& data, const fs::path& home, std::optional<core::Brain> brain,
                     std::chrono::milliseconds limit) {
  const core::Settings settings = core::load_settings(data, home);
  const core::Providers providers = core::current_providers(settings);
  for (core::Brain kind : CLI_BRAINS) {
    if (brain && *brain != kind) continue;
    std::optional<brains::SignInProbe> probe =
        probe_brain_sign_in(kind, home, providers.binaries, core::unix_now_secs(), limit);
    std::optional<VersionCheck> kept;
    {
      auto guard = lock_auth_state();
      kept = guard.state.providers[kind].version;
    }
    const auto program = brain_program(kind, home, providers.binaries);
    std::optional<VersionCheck> version = program ? version_check(kind, *program, home, kept, limit) : std::nullopt;
    auto guard = lock_auth_state();
    guard.state.providers[kind].probe = std::move(probe);
    guard.state.providers[kind].version = std::move(version);
  }
  auto guard = lock_auth_state();
  guard.state.checking = false;
}

std::optional<core::Brain> drop_pending_sign_in(std::optional<core::Brain> brain) {
  std::optional<PendingSignIn> taken;
  {
    auto guard = lock_auth_state();
    auto& pending = guard.state.pending;
    if (pending && (!brain || pending->provider == *brain)) {
      // Taken out under the lock, so two callers cannot both cancel the same sign-in. The reset is
      // needed because a moved-from optional still counts as filled.
      taken = std::move(pending);
      pending.reset();
    }
  }
  if (!taken) return std::nullopt;
  if (taken->in_app) {
    if (taken->provider == core::Brain::gemini) account::cancel_google_sign_in();
    else cancel_cli_sign_in();
  }
  remove_sign_in_file(taken->marker);
  remove_sign_in_file(taken->script);
  return taken->provider;
}

// Forgets a pending sign-in without cancelling it or removing its files; drop_pending_sign_in does
// both.
void reset_auth_state() {
  auto guard = lock_auth_state();
  guard.state = AuthState{};
}

}  // namespace tamlix::brain_setup
