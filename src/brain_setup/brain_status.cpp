#include "brain_setup/brain_status.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "brains/endpoints.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

namespace {

struct Found {
  core::Brain brain;
  std::optional<fs::path> program;
};

std::optional<fs::path> program_of(core::Brain brain, const core::Settings& settings, const core::Providers& providers,
                                   const fs::path& home) {
  if (is_cli_brain(brain)) return brain_program(brain, home, providers.binaries);
  if (settings.brain_endpoint && brains::endpoint_ready(*settings.brain_endpoint)) return own_program();
  return std::nullopt;
}

std::vector<core::Brain> order_of(const core::Providers& providers) {
  std::vector<core::Brain> order = core::parse_brain_list(providers.order);
  if (order.empty()) order.push_back(core::Brain::viviro);
  return order;
}

const ProviderAuth* auth_of(const AuthState& s, core::Brain brain) {
  auto it = s.providers.find(brain);
  return it == s.providers.end() ? nullptr : &it->second;
}

bool out_of_usage_now(const AuthState& s, core::Brain brain, std::int64_t now) {
  auto it = s.out_of_usage.find(brain);
  return it != s.out_of_usage.end() && it->second > now;
}

std::optional<ReadyBrain> next_ready_in(const core::Settings& settings, const fs::path& home, core::Brain leave_out,
                                        std::int64_t now) {
  const core::Providers providers = core::current_providers(settings);
  if (crossover_mode(providers.crossover) == Crossover::off) return std::nullopt;
  const std::vector<core::Brain> order = order_of(providers);
  std::vector<Found> found;
  for (core::Brain b : order) found.push_back({b, program_of(b, settings, providers, home)});
  for (core::Brain b : CLI_BRAINS)
    if (std::ranges::find(order, b) == order.end()) found.push_back({b, program_of(b, settings, providers, home)});

  std::optional<Found> pick;
  {
    auto guard = lock_auth_state();
    const AuthState& s = guard.state;
    for (const Found& f : found) {
      if (f.brain == leave_out) continue;
      const bool listed = std::ranges::find(order, f.brain) != order.end();
      const ProviderAuth* auth = auth_of(s, f.brain);
      const Readiness r = brain_readiness(f.brain, f.program, auth);
      if (!r.usable || r.signed_out || out_of_usage_now(s, f.brain, now)) continue;
      if (!listed && sign_in_verdict(auth).state != ProbeState::signed_in) continue;
      pick = f;
      break;
    }
  }
  if (!pick || !pick->program) return std::nullopt;
  return ReadyBrain{pick->brain, *pick->program};
}

}  // namespace

fs::path own_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("/proc/self/exe") : self;
}

BrainStatus brain_status(const fs::path& data, const fs::path& home, bool may_cross, std::optional<core::Brain> first_brain) {
  BrainStatus st;
  if (core::is_demo_instance()) {
    st.runs = core::Brain::viviro;
    st.binary = own_program();
    return st;
  }
  const core::Settings settings = core::load_settings(data, home);
  const core::Providers providers = core::current_providers(settings);
  std::vector<core::Brain> order = order_of(providers);
  const core::Brain first = first_brain.value_or(order.front());
  if (first_brain) {
    std::erase(order, first);
    order.insert(order.begin(), first);
  }
  std::vector<Found> found;
  for (core::Brain b : order) found.push_back({b, program_of(b, settings, providers, home)});
  const Crossover mode = crossover_mode(providers.crossover);
  const std::int64_t now = core::unix_now_secs();

  bool check_usage = false;
  {
    auto guard = lock_auth_state();
    const AuthState& s = guard.state;
    const Readiness r = brain_readiness(first, found.front().program, auth_of(s, first));
    st.runs = first;
    if (r.usable && !r.signed_out) {
      check_usage = may_cross;
    } else {
      st.blocked = true;
      st.trouble = r.usable ? Trouble::signed_out : r.older ? Trouble::too_old : Trouble::not_installed;
      st.older = r.older;
      // A turn that may not cross never runs on another brain, whatever is wrong with the first.
      std::optional<Found> other;
      if (may_cross) {
        for (std::size_t i = 1; i < found.size(); ++i) {
          const Readiness o = brain_readiness(found[i].brain, found[i].program, auth_of(s, found[i].brain));
          if (o.usable && !o.signed_out) {
            other = found[i];
            break;
          }
        }
      }
      const bool ask_without_other = r.usable && may_cross;
      if (!other) {
        st.ask = ask_without_other;
      } else if (mode == Crossover::automatic) {
        st.blocked = false;
        st.runs = other->brain;
        st.crossed = true;
        st.ask = r.usable;
        st.binary = other->program;
      } else if (mode == Crossover::ask) {
        st.could = other->brain;
        st.ask = may_cross;
      } else {
        st.ask = ask_without_other;
      }
    }
  }
  if (!st.blocked && !st.crossed) {
    st.binary = found.front().program;
    if (check_usage) {
      bool out = false;
      {
        auto guard = lock_auth_state();
        out = out_of_usage_now(guard.state, first, now);
      }
      if (out) {
        if (auto next = next_ready_in(settings, home, first, now)) {
          st.runs = next->brain;
          st.crossed = true;
          st.trouble = Trouble::out_of_usage;
          st.ask = false;
          st.binary = next->program;
        }
      }
    }
  }
  return st;
}

std::optional<ReadyBrain> next_ready_brain(const fs::path& data, const fs::path& home, core::Brain leave_out,
                                           std::int64_t now) {
  return next_ready_in(core::load_settings(data, home), home, leave_out, now);
}

std::optional<ReadyBrain> remember_out_of_usage(const fs::path& data, const fs::path& home, core::Brain brain,
                                                std::optional<std::int64_t> reset) {
  const std::int64_t now = core::unix_now_secs();
  remember_out_of_usage(core::brain_name(brain), reset, now);
  return next_ready_brain(data, home, brain, now);
}

}  // namespace tamlix::brain_setup
