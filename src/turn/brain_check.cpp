#include "turn/brain_check.hpp"

#include <unistd.h>

#include <algorithm>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "brain_setup/auth_state.hpp"
#include "turn/brain_path.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

bool executable(const fs::path& p) { return turn::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0; }

struct One {
  bool usable = false;
  std::optional<fs::path> program;
  BrainCheck::Why why = BrainCheck::Why::none;
};

One check_one(const core::Settings& settings, const fs::path& home, BrainIndex brain, std::vector<fs::path>& searched) {
  One one;
  if (brain == BrainIndex::local || brain == BrainIndex::remote) {
    const bool wired = settings.brain_endpoint && !core::trim_text(settings.brain_endpoint->base_url).empty() &&
                       !core::trim_text(settings.brain_endpoint->model).empty();
    if (!wired) {
      one.why = BrainCheck::Why::not_wired;
      return one;
    }
    // Endpoint brains talk through curl.
    const std::string path = brain_child_path(home);
    one.program = which_in("curl", path, home, executable);
    one.usable = one.program.has_value();
    if (!one.usable) one.why = BrainCheck::Why::not_installed;
    return one;
  }
  const std::string name = brain_program_name(brain);
  const core::Providers providers = settings.providers.value_or(core::Providers{});
  if (auto it = providers.binaries.find(std::string(brain_word(brain)));
      it != providers.binaries.end() && executable(expand_home(it->second, home))) {
    one.program = expand_home(it->second, home);
  } else {
    const std::string path = brain_child_path(home);
    one.program = which_in(name, path, home, executable);
  }
  searched = brain_bin_dirs(home);
  one.usable = one.program.has_value();
  if (!one.usable) one.why = BrainCheck::Why::not_installed;
  return one;
}

std::string reason_words(BrainCheck::Why why) {
  switch (why) {
    case BrainCheck::Why::not_installed: return "isn't installed";
    case BrainCheck::Why::signed_out: return "is signed out";
    default: return "can't answer right now";
  }
}

}  // namespace

std::string brain_program_name(BrainIndex brain) {
  switch (brain) {
    case BrainIndex::codex: return "codex";
    case BrainIndex::gemini: return "agy";
    default: return "viviro";
  }
}

namespace {

bool cli_brain(BrainIndex brain) { return brain != BrainIndex::local && brain != BrainIndex::remote; }

bool signed_out(BrainIndex brain) {
  return cli_brain(brain) && brain_setup::verdict_of(brain_word(brain)).state == brain_setup::Verdict::signed_out;
}

std::optional<ReadyBrain> next_ready_in(const core::Settings& settings, const fs::path& home, BrainIndex leave_out,
                                        std::int64_t now) {
  const core::Providers providers = settings.providers.value_or(core::Providers{});
  if (brain_setup::crossover_mode(providers.crossover) == brain_setup::Crossover::off) return std::nullopt;
  auto ready = [&](BrainIndex brain) -> std::optional<ReadyBrain> {
    if (brain == leave_out || signed_out(brain) || brain_setup::out_of_usage_until(brain_word(brain), now)) return std::nullopt;
    std::vector<fs::path> ignored;
    One one = check_one(settings, home, brain, ignored);
    if (!one.usable || !one.program) return std::nullopt;
    return ReadyBrain{brain, *one.program};
  };
  std::vector<BrainIndex> listed;
  for (const std::string& name : providers.order) {
    if (!core::parse_brain_kind(name)) continue;
    listed.push_back(brain_index_of(name));
    if (auto r = ready(listed.back())) return r;
  }
  // Brains outside his order only when known to be signed in.
  for (BrainIndex brain : {BrainIndex::viviro, BrainIndex::codex, BrainIndex::gemini}) {
    if (std::find(listed.begin(), listed.end(), brain) != listed.end()) continue;
    if (brain_setup::verdict_of(brain_word(brain)).state != brain_setup::Verdict::signed_in) continue;
    if (auto r = ready(brain)) return r;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadyBrain> next_ready_brain(const fs::path& data_folder, const fs::path& home, BrainIndex leave_out,
                                           std::int64_t now) {
  return next_ready_in(core::load_settings(data_folder, home), home, leave_out, now);
}

std::optional<ReadyBrain> remember_signed_out(const fs::path& data_folder, const fs::path& home, BrainIndex brain,
                                              std::optional<std::int64_t> reset) {
  const std::int64_t now = core::unix_now_secs();
  brain_setup::remember_out_of_usage(brain_word(brain), reset, now);
  return next_ready_brain(data_folder, home, brain, now);
}

BrainCheck brain_status(const fs::path& data_folder, const fs::path& home, BrainIndex chosen, bool report_turn,
                        bool may_cross) {
  (void)report_turn;
  const core::Settings settings = core::load_settings(data_folder, home);
  const std::int64_t now = core::unix_now_secs();
  BrainCheck check;
  check.brain = chosen;
  One first = check_one(settings, home, chosen, check.searched);
  if (first.usable && signed_out(chosen)) {
    first.usable = false;
    first.why = BrainCheck::Why::signed_out;
  }
  if (first.usable) {
    check.usable = true;
    check.program = first.program;
    // A brain known to be out of usage hands the turn to the next ready one.
    if (may_cross && brain_setup::out_of_usage_until(brain_word(chosen), now)) {
      if (auto next = next_ready_in(settings, home, chosen, now)) {
        check.brain = next->brain;
        check.program = next->program;
        check.passed_over = chosen;
        check.passed_reason = "is out of usage";
      }
    }
    return check;
  }
  check.why = first.why;
  if (!may_cross) return check;
  // Another brain of his order that is ready and not signed out answers instead.
  const core::Providers providers = settings.providers.value_or(core::Providers{});
  const brain_setup::Crossover mode = brain_setup::crossover_mode(providers.crossover);
  for (const std::string& name : providers.order) {
    const BrainIndex other = brain_index_of(name);
    if (other == chosen || !core::parse_brain_kind(name) || signed_out(other)) continue;
    std::vector<fs::path> ignored;
    One next = check_one(settings, home, other, ignored);
    if (!next.usable) continue;
    if (mode == brain_setup::Crossover::off) return check;
    check.ready_instead = other;
    // Crossing on its own is his choice in Settings; by default she only names the ready brain.
    if (mode == brain_setup::Crossover::ask || first.why == BrainCheck::Why::not_wired) return check;
    check.usable = true;
    check.brain = other;
    check.program = next.program;
    check.passed_over = chosen;
    check.passed_reason = reason_words(first.why);
    check.why = BrainCheck::Why::none;
    return check;
  }
  return check;
}

}  // namespace tamlix::turn
