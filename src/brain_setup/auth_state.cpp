#include "brain_setup/auth_state.hpp"

#include <algorithm>
#include <system_error>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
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

Shared& shared() {
  static Shared s;
  return s;
}

std::optional<core::Brain> cli_brain_of(std::string_view word) {
  auto brain = core::parse_brain_kind(word);
  if (!brain || !is_cli_brain(*brain)) return std::nullopt;
  return brain;
}

std::optional<core::Brain> any_brain_of(std::string_view word) { return core::parse_brain_kind(word); }

// Sends the event for the folders of this run, when they can be found.
void emit_now(const char* reason, bool force) {
  auto data = core::app_config_dir();
  if (!data) return;
  emit_auth_changed(*data, core::home_dir(), reason, std::nullopt, force);
}

}  // namespace

void remove_sign_in_file(const fs::path& p) {
  std::error_code ec;
  if (!p.empty()) fs::remove(p, ec);
}

Crossover crossover_mode(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (t == "off") return Crossover::off;
  if (t == "auto") return Crossover::automatic;
  return Crossover::ask;
}

bool same_sign_in(const PendingSignIn& a, const PendingSignIn& b) {
  return a.marker == b.marker && a.started_at == b.started_at && a.provider == b.provider && a.in_app == b.in_app;
}

AuthStateGuard lock_auth_state() {
  Shared& s = shared();
  return AuthStateGuard{std::unique_lock(s.mutex), s.state};
}

SignInVerdict sign_in_verdict(const ProviderAuth* auth) {
  if (auth == nullptr) return {};
  if (auth->refused) return {ProbeState::signed_out, "the last turn was refused: the sign-in has expired"};
  if (auth->probe) return {auth->probe->state, auth->probe->detail};
  return {};
}

SignInVerdict verdict_of(core::Brain brain) {
  auto guard = lock_auth_state();
  auto it = guard.state.providers.find(brain);
  return sign_in_verdict(it == guard.state.providers.end() ? nullptr : &it->second);
}

SignInVerdict verdict_of(std::string_view brain) {
  auto kind = cli_brain_of(brain);
  if (!kind) return {};
  return verdict_of(*kind);
}

Readiness brain_readiness(core::Brain brain, bool found, const ProviderAuth* auth) {
  Readiness r;
  r.usable = !is_cli_brain(brain) || found;
  r.signed_out = is_cli_brain(brain) && sign_in_verdict(auth).state == ProbeState::signed_out;
  return r;
}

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
  const std::int64_t until = reset && *reset > now ? std::min(*reset, now + kWeek) : now + kHour;
  auto kind = any_brain_of(brain);
  if (!kind) return until;
  auto guard = lock_auth_state();
  guard.state.out_of_usage[*kind] = until;
  return until;
}

std::optional<std::int64_t> out_of_usage_until(std::string_view brain, std::int64_t now) {
  auto kind = any_brain_of(brain);
  if (!kind) return std::nullopt;
  auto guard = lock_auth_state();
  auto it = guard.state.out_of_usage.find(*kind);
  if (it == guard.state.out_of_usage.end() || it->second <= now) return std::nullopt;
  return it->second;
}

bool note_brain_ask(std::string_view brain) {
  auto kind = any_brain_of(brain);
  if (!kind) return false;
  bool added = false;
  {
    auto guard = lock_auth_state();
    added = guard.state.asked.insert(*kind).second;
  }
  if (added) emit_now("ask", true);
  return added;
}

bool is_asked(std::string_view brain) {
  auto kind = any_brain_of(brain);
  if (!kind) return false;
  auto guard = lock_auth_state();
  return guard.state.asked.contains(*kind);
}

void mark_checking() {
  auto guard = lock_auth_state();
  guard.state.checking = true;
}

void store_probe(core::Brain brain, brains::SignInProbe probe) {
  auto guard = lock_auth_state();
  guard.state.providers[brain].probe = std::move(probe);
}

void probe_and_store(const fs::path& data, const fs::path& home, std::optional<core::Brain> brain,
                     std::chrono::milliseconds limit) {
  const core::Settings settings = core::load_settings(data, home);
  const core::Providers providers = core::current_providers(settings);
  for (core::Brain kind : CLI_BRAINS) {
    if (brain && *brain != kind) continue;
    std::optional<brains::SignInProbe> probe =
        probe_brain_sign_in(kind, home, providers.binaries, core::unix_now_secs(), limit);
    auto guard = lock_auth_state();
    guard.state.providers[kind].probe = std::move(probe);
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

void reset_auth_state() {
  auto guard = lock_auth_state();
  guard.state = AuthState{};
}

}  // namespace tamlix::brain_setup
