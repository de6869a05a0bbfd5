#include "turn/brain_check.hpp"

#include <unistd.h>

#include "core/settings.hpp"
#include "core/text.hpp"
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

BrainCheck brain_status(const fs::path& data_folder, const fs::path& home, BrainIndex chosen, bool report_turn) {
  (void)report_turn;
  const core::Settings settings = core::load_settings(data_folder, home);
  BrainCheck check;
  check.brain = chosen;
  One first = check_one(settings, home, chosen, check.searched);
  if (first.usable) {
    check.usable = true;
    check.program = first.program;
    return check;
  }
  check.why = first.why;
  // Another brain of his order that is ready answers instead.
  const core::Providers providers = settings.providers.value_or(core::Providers{});
  for (const std::string& name : providers.order) {
    const BrainIndex other = brain_index_of(name);
    if (other == chosen || !core::parse_brain_kind(name)) continue;
    std::vector<fs::path> ignored;
    One next = check_one(settings, home, other, ignored);
    if (!next.usable) continue;
    check.ready_instead = other;
    // Crossing on its own is his choice in Settings; by default she only names the ready brain.
    if (providers.crossover == "ask" || first.why == BrainCheck::Why::not_wired) return check;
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
