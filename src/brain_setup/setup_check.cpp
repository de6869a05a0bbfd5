/*
 * Decides whether the brain step of set-up is finished and hands that verdict on to be recorded.
 * The check takes a snapshot of the brains' sign-in, lists those signed in, then judges the run
 * that answered the given turn. Whatever is lacking becomes a sentence in the missing list, and an
 * empty list means done. Both commands go through the same check, so what is shown and what is
 * recorded follow the same rules.
 */
#include "brain_setup/setup_check.hpp"

#include <fmt/format.h>

#include "brains/endpoints.hpp"
#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/run_records.hpp"
#include "core/settings.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

namespace {

// Tests run from the most basic to the most particular, and the first that fails gives the reason.
// Provider and outcome are filled in as soon as a run is found, so a failed verdict still tells
// which brain took the turn.
HelloRoundTrip judge_hello(const fs::path& data, std::uint64_t turn_id, core::Brain chosen) {
  HelloRoundTrip rt;
  rt.turn_id = turn_id;
  const std::vector<core::RunMeta> runs = core::list_runs(data);
  const core::RunMeta* run = nullptr;
  for (const core::RunMeta& r : runs)
    if (r.turn_id == turn_id) {
      run = &r;
      break;
    }
  if (run == nullptr) {
    rt.reason = "no run for that turn — it was answered without the brain, or stopped before it; send another question";
    return rt;
  }
  rt.provider = run->brain;
  rt.outcome = run->outcome;
  if (run->status != "finished") {
    rt.reason = "still running";
  } else if (run->report) {
    rt.reason = "that was a report turn, not his question";
  } else if (run->outcome.value_or("") != "ok") {
    // A finished run without an outcome fails here too, since the empty text is not "ok".
    rt.reason = "the turn did not answer";
  } else if (core::parse_brain_kind(run->brain) != chosen) {
    // A brain name that can't be parsed gives an empty optional, which never equals the chosen
    // brain.
    rt.reason = "it was answered by a different brain than the one being set up";
  } else {
    const fs::path folder = data / "runs" / run->run_id;
    const std::string err = core::read_file_or_empty(folder / "stderr.log").value_or("");
    // The warning counts only when the run folder has no hq-grants.json; with that file present
    // the turn passes despite the warning.
    if (err.find("has not been trusted") != std::string::npos && !core::is_regular_file(folder / "hq-grants.json")) {
      rt.reason = "the HQ folder is not trusted by the CLI, so its permissions were ignored";
    } else {
      rt.passed = true;
      rt.reason = "answered";
    }
  }
  return rt;
}

}  // namespace

SetupCheck check_hq_trust(const fs::path& data, const fs::path& home, std::optional<std::uint64_t> turn_id) {
  const AuthSnapshot snap = auth_snapshot_now(data, home);
  SetupCheck check;
  check.providers = snap.providers;
  // An unreadable primary name falls back to Viviro, so there is always one brain to judge the
  // turn against.
  const core::Brain chosen = core::parse_brain_kind(snap.primary).value_or(core::Brain::viviro);
  check.chosen = std::string(core::brain_name(chosen));
  for (const core::ProviderStatus& p : snap.providers)
    if (p.installed && p.auth == ProbeState::signed_in) check.signed_in.push_back(p.provider);
  // For these two a ready endpoint in the settings counts as being signed in.
  if (chosen == core::Brain::local || chosen == core::Brain::remote) {
    const core::Settings settings = core::load_settings(data, home);
    if (settings.brain_endpoint && brains::endpoint_ready(*settings.brain_endpoint))
      check.signed_in.emplace_back(core::brain_name(chosen));
  }
  if (turn_id) check.round_trip = judge_hello(data, *turn_id, chosen);
  if (check.signed_in.empty()) check.missing.emplace_back("no brain is signed in yet");
  // The round trip is set exactly when a turn id was given, so the else branch can read it without
  // a test. With nobody signed in and no turn, the list holds two sentences.
  if (!turn_id) check.missing.push_back(fmt::format("{} has not answered a real question yet", display_name(chosen)));
  else if (!check.round_trip->passed) check.missing.push_back(fmt::format("the hello turn did not pass: {}", check.round_trip->reason));
  check.done = check.missing.empty();
  return check;
}

Result<SetupCheck> auth_setup_check_command(const TurnIdArgs& args) {
  auto paths = TAMLIX_TRY(auth_paths());
  return check_hq_trust(paths.data, paths.home, args.turn_id);
}

Result<hq::SetupView> setup_record_hello_command(const HelloArgs& args) {
  auto paths = TAMLIX_TRY(auth_paths());
  const SetupCheck check = check_hq_trust(paths.data, paths.home, args.turn_id);
  hq::TrustVerdict verdict;
  verdict.chosen = check.chosen;
  verdict.done = check.done;
  // The turn id is required here, so the round trip is always present. A turn still running has a
  // provider and is kept as not passed; a turn with no run has neither provider nor outcome and is
  // left out.
  if (check.round_trip) {
    // A turn without a run has no round trip to keep.
    if (check.round_trip->provider || check.round_trip->outcome || check.round_trip->passed)
      verdict.round_trip = hq::RoundTrip{static_cast<std::int64_t>(check.round_trip->turn_id), check.round_trip->passed,
                                         check.round_trip->provider, check.round_trip->outcome};
  }
  return hq::setup_record_hello(paths.data, verdict);
}

}  // namespace tamlix::brain_setup
