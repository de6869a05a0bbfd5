/*
 * Works out which brain can take a turn and which program runs it, by asking brain_setup and
 * turning its answer into the turn's own types. The status check and the search for a replacement
 * share one last step: a brain with an endpoint gets curl's path as its program, and does not
 * count as ready when curl isn't found. Trouble values become a short phrase for messages and a
 * Why for callers.
 */
#include "turn/brain_check.hpp"

#include "brain_setup/brain_status.hpp"
#include "brains/engines.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/brain_path.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// Endpoint brains talk through curl, which the turn runs itself.
std::optional<fs::path> endpoint_program(const fs::path& home) {
  return core::which_in("curl", core::brain_child_path(home), home, core::is_runnable_file);
}

std::string reason_words(brain_setup::Trouble trouble) {
  switch (trouble) {
    case brain_setup::Trouble::not_installed: return "isn't installed";
    case brain_setup::Trouble::too_old: return "is older than Tamlix supports";
    case brain_setup::Trouble::signed_out: return "is signed out";
    case brain_setup::Trouble::out_of_usage: return "is out of usage";
    default: return "can't answer right now";
  }
}

BrainCheck::Why why_of(brain_setup::Trouble trouble) {
  switch (trouble) {
    case brain_setup::Trouble::not_installed: return BrainCheck::Why::not_installed;
    case brain_setup::Trouble::too_old: return BrainCheck::Why::too_old;
    case brain_setup::Trouble::signed_out: return BrainCheck::Why::signed_out;
    case brain_setup::Trouble::out_of_usage: return BrainCheck::Why::other;
    default: return BrainCheck::Why::none;
  }
}

}  // namespace

std::optional<ReadyBrain> next_ready_brain(const fs::path& data_folder, const fs::path& home, core::Brain leave_out,
                                           std::int64_t now) {
  auto next = brain_setup::next_ready_brain(data_folder, home, leave_out, now);
  if (!next) return std::nullopt;
  if (brains::brain_engine(next->brain).endpoint) {
    auto curl = endpoint_program(home);
    // Without curl the answer is none: no further brain is tried after the one brain_setup picked.
    if (!curl) return std::nullopt;
    return ReadyBrain{next->brain, *curl};
  }
  return ReadyBrain{next->brain, next->program};
}

// What gets stored is an out-of-usage mark, not a sign-out. It is written before the search, and
// the same `now` serves both steps.
std::optional<ReadyBrain> remember_signed_out(const fs::path& data_folder, const fs::path& home, core::Brain brain,
                                              std::optional<std::int64_t> reset) {
  const std::int64_t now = core::unix_now_secs();
  brain_setup::remember_out_of_usage(core::brain_name(brain), reset, now);
  return next_ready_brain(data_folder, home, brain, now);
}

BrainCheck brain_status(const fs::path& data_folder, const fs::path& home, core::Brain chosen, bool report_turn,
                        bool may_cross) {
  (void)report_turn;
  const brain_setup::BrainStatus st = brain_setup::brain_status(data_folder, home, may_cross, chosen);
  BrainCheck check;
  check.brain = st.runs;
  check.usable = !st.blocked;
  check.program = st.binary;
  check.older = st.older;
  // The folders belong to the chosen brain, even when another one ends up answering.
  if (!brains::brain_engine(chosen).endpoint) check.searched = core::brain_bin_dirs(home);
  if (st.blocked) {
    check.why = why_of(st.trouble);
    check.program.reset();
    if (st.could) check.ready_instead = *st.could;
  } else if (st.crossed) {
    check.passed_over = chosen;
    check.passed_reason = reason_words(st.trouble);
    // When the first brain is out of usage, the crossing is still recorded but no ready brain is
    // offered in its place.
    if (st.trouble != brain_setup::Trouble::out_of_usage) check.ready_instead = check.brain;
  }
  if (st.ask) (void)brain_setup::note_brain_ask(core::brain_name(chosen));
  // This looks at the brain that answers, which after a crossing isn't the chosen one, so it can
  // still turn a usable result into an unusable one.
  if (check.usable && brains::brain_engine(check.brain).endpoint) {
    // An endpoint brain without an address or model is not wired yet.
    if (!st.binary) {
      check.usable = false;
      check.why = BrainCheck::Why::not_wired;
      return check;
    }
    check.program = endpoint_program(home);
    if (!check.program) {
      check.usable = false;
      check.why = BrainCheck::Why::not_installed;
    }
  }
  return check;
}

}  // namespace tamlix::turn
