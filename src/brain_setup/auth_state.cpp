#include "brain_setup/auth_state.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "core/text.hpp"

namespace tamlix::brain_setup {

namespace {

constexpr std::int64_t kWeek = 604'800;
constexpr std::int64_t kHour = 3'600;

struct AuthState {
  std::mutex mutex;
  std::map<std::string, ProviderAuth, std::less<>> providers;
  std::set<std::string, std::less<>> asked;
  std::map<std::string, std::int64_t, std::less<>> out_of_usage;
};

AuthState& state() {
  static AuthState s;
  return s;
}

}  // namespace

Crossover crossover_mode(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (t == "off") return Crossover::off;
  if (t == "auto") return Crossover::automatic;
  return Crossover::ask;
}

SignInVerdict sign_in_verdict(const std::optional<ProviderAuth>& auth) {
  if (auth && auth->refused) return {Verdict::signed_out, "the last turn was refused: the sign-in has expired"};
  return {};
}

SignInVerdict verdict_of(std::string_view brain) {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.providers.find(brain);
  return sign_in_verdict(it == s.providers.end() ? std::nullopt : std::optional<ProviderAuth>(it->second));
}

void note_turn_outcome(std::string_view brain, bool ok, bool refused, std::int64_t now) {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  if (ok) {
    if (auto it = s.out_of_usage.find(brain); it != s.out_of_usage.end()) s.out_of_usage.erase(it);
    if (auto it = s.providers.find(brain); it != s.providers.end()) it->second.refused = false;
    if (auto it = s.asked.find(brain); it != s.asked.end()) s.asked.erase(it);
    return;
  }
  if (refused) {
    ProviderAuth& auth = s.providers[std::string(brain)];
    auth.refused = true;
    auth.refused_at = now;
  }
}

std::int64_t remember_out_of_usage(std::string_view brain, std::optional<std::int64_t> reset, std::int64_t now) {
  const std::int64_t until = reset && *reset > now ? std::min(*reset, now + kWeek) : now + kHour;
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  s.out_of_usage[std::string(brain)] = until;
  return until;
}

std::optional<std::int64_t> out_of_usage_until(std::string_view brain, std::int64_t now) {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.out_of_usage.find(brain);
  if (it == s.out_of_usage.end() || it->second <= now) return std::nullopt;
  return it->second;
}

bool note_brain_ask(std::string_view brain) {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  return s.asked.insert(std::string(brain)).second;
}

bool is_asked(std::string_view brain) {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  return s.asked.contains(brain);
}

void reset_auth_state() {
  AuthState& s = state();
  std::lock_guard lock(s.mutex);
  s.providers.clear();
  s.asked.clear();
  s.out_of_usage.clear();
}

}  // namespace tamlix::brain_setup
