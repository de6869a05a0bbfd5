/*
 * Checks what the user is told about his brains' sign-ins and which brain a turn goes to. The
 * tests write a brain order to settings.json, put verdicts into the shared sign-in state through
 * stored probes or turn outcomes, and then read the result back as a snapshot, as AUTH_CHANGED
 * events or as a BrainStatus. The snapshot is worked out anew on each read, so a test has to take
 * another one after it changes the state.
 */
#include "brain_setup/auth.hpp"

#include <gtest/gtest.h>

#include "brain_setup/auth_fixture.hpp"
#include "brain_setup/brain_status.hpp"
#include "brains/sign_in_probe.hpp"
#include "core/text.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::brain_setup {
namespace {

namespace fs = std::filesystem;
using test_auth::AuthTest;
using Heard = turn::test_events::EventsHeard;

class AuthSnapshotTest : public AuthTest {
 protected:
  AuthSnapshot now() { return auth_snapshot_now(data, home); }
  // The reference points into the snapshot passed in, so it is good only while that snapshot
  // lives. An absent provider throws, which fails the test with the provider's name.
  const core::ProviderStatus& row(const AuthSnapshot& s, const char* p) {
    for (const auto& r : s.providers)
      if (r.provider == p) return r;
    throw std::runtime_error(p);
  }
  // Stores a verdict directly, without running the brain's program. The time can be set back to
  // make a row stale.
  void probe(core::Brain b, ProbeState state, std::int64_t at = core::unix_now_secs()) {
    brains::SignInProbe p;
    p.state = state;
    p.checked_at = at;
    store_probe(b, p);
  }
};

TEST_F(AuthSnapshotTest, AFirstBrainThatIsNotInstalledPausesHerWithItsOwnSentence) {
  test::ScopedEnv path{"PATH", "/nowhere"};
  // Neither program is on PATH, yet the banner and the pause speak only of codex, the first in the
  // order.
  order(R"(["codex","viviro"])");
  const AuthSnapshot s = now();
  ASSERT_TRUE(s.banner);
  EXPECT_EQ(s.banner->state, "not-installed");
  EXPECT_EQ(s.banner->text,
            "codex isn't installed on this machine, so nothing ran. install it or put another brain first in Settings.");
  EXPECT_EQ(s.paused_reason, "paused — codex not installed");
  EXPECT_FALSE(s.primary_ready);
  // Codex gets written advice in place of an install button, while viviro can be installed from
  // here.
  EXPECT_FALSE(row(s, "codex").can_install);
  EXPECT_TRUE(row(s, "viviro").can_install);
  EXPECT_TRUE(row(s, "codex").install_hint->starts_with("Install Codex"));
  // A program that isn't there was never asked, so its sign-in is unknown rather than signed out.
  EXPECT_EQ(row(s, "codex").auth, ProbeState::unknown);
  EXPECT_TRUE(row(s, "codex").detail->starts_with("no codex on PATH or in "));
  // The JSON form keeps every key of a row, null where there is no value.
  const auto json = core::json::to_value(s);
  EXPECT_TRUE(json["providers"][0]["binary"].is_null());
  // The kinds "vorazo" and "console" belong to viviro's login, so the first row is viviro's even
  // though codex leads the order.
  EXPECT_EQ(json["providers"][0]["signInKinds"], nlohmann::ordered_json::parse(R"(["vorazo","console"])"));
}

TEST_F(AuthSnapshotTest, TheDemoCopySpeaksOfNoMissingBrain) {
  // No brain anywhere: in the owner's copy she is paused; in the demo copy the
  // scripted brain answers, so nothing offers an install or a sign-in.
  test::ScopedEnv path{"PATH", "/nowhere"};
  order(R"(["viviro"])");
  // The same setup pauses the owner's copy first, which shows that the variable set next is all
  // that makes the difference.
  ASSERT_TRUE(now().paused_reason);
  test::ScopedEnv instance{"TAMLIX_INSTANCE", "demo"};
  const AuthSnapshot s = now();
  EXPECT_FALSE(s.banner);
  EXPECT_FALSE(s.paused_reason);
  EXPECT_TRUE(s.primary_ready);
  const core::ProviderStatus& viviro = row(s, "viviro");
  // PATH still leads nowhere: the demo copy reports the brain as installed and signed in without
  // finding a program.
  EXPECT_TRUE(viviro.installed);
  EXPECT_FALSE(viviro.can_install);
  EXPECT_FALSE(viviro.install_hint);
  EXPECT_FALSE(viviro.sign_out);
  EXPECT_EQ(viviro.auth, ProbeState::signed_in);
}

TEST_F(AuthSnapshotTest, BannersFollowInstallSignInAndTheSignInInFlight) {
  order(R"(["viviro"])");
  probe(core::Brain::viviro, ProbeState::unknown);
  AuthSnapshot s = now();
  EXPECT_FALSE(s.banner) << "a state that is only unknown shows no banner";
  EXPECT_TRUE(s.primary_ready);
  EXPECT_FALSE(s.paused_reason);
  EXPECT_TRUE(row(s, "viviro").installed);
  EXPECT_FALSE(row(s, "viviro").stale);

  // The refused turn overrides the stored probe, which only said unknown.
  note_turn_outcome("viviro", false, true, core::unix_now_secs());
  {
    // The inner block lets go of the guard before now() reads the same state again.
    auto guard = lock_auth_state();
    guard.state.pending = PendingSignIn{data / "s.command", data / "m.exit", 5, false, core::Brain::viviro};
  }
  s = now();
  ASSERT_TRUE(s.banner);
  EXPECT_EQ(s.banner->state, "signing-in");
  EXPECT_EQ(s.banner->text, "signing viviro in — finish it in the terminal window, and this clears by itself.");
  // A sign-in under way changes the banner but not the pause: she stays paused as signed out until
  // it has worked.
  EXPECT_EQ(s.paused_reason, "paused — viviro signed out");
  ASSERT_TRUE(s.sign_in);
  EXPECT_EQ(s.sign_in->mode, "terminal");
  {
    auto guard = lock_auth_state();
    // Now the sign-in under way is for codex, so it no longer covers viviro's own trouble and the
    // signed-out banner comes back.
    guard.state.pending->provider = core::Brain::codex;
  }
  s = now();
  EXPECT_EQ(s.banner->state, "signed-out");
  EXPECT_EQ(s.banner->text,
            "viviro is signed out, so nothing ran — press Sign in on the viviro banner and send it once it's green.");
  // The ask flag is raised by note_brain_ask, and nothing has called it here.
  EXPECT_FALSE(s.banner->ask);

  // Viviro's refusal still stands in the state, but it no longer matters once a brain that needs
  // no sign-in is first.
  order(R"(["local"])");
  s = now();
  EXPECT_FALSE(s.banner);
  EXPECT_TRUE(s.primary_ready);
  EXPECT_FALSE(s.paused_reason);
  EXPECT_EQ(s.primary, "local");
}

// A Codex whose model provider takes its key from a variable: with the
// variable set it is signed in; without it the banner and its row name the
// variable and where to set it, and nothing offers Codex's own sign-in or
// sign-out, which such a provider does not use.
TEST_F(AuthSnapshotTest, AProvidersKeyVariableIsItsSignIn) {
  order(R"(["codex"])");
  const std::string toml =
      "model_provider = \"standin\"\n[model_providers.standin]\nbase_url = \"http://127.0.0.1:1/v1\"\n"
      "env_key = \"STANDIN_KEY\"\n";
  for (const bool set : {false, true}) {
    // The lookup is handed in as a function, so the variable can be set or missing without
    // touching the real environment.
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      return set && name == "STANDIN_KEY" ? std::optional<std::string>("k") : std::nullopt;
    };
    // The probe can be read straight away because this configuration names a provider of its own;
    // for one that doesn't, the function returns nothing and codex's own login decides.
    brains::SignInProbe p = *brains::codex_provider_sign_in(toml, env);
    p.checked_at = core::unix_now_secs();
    store_probe(core::Brain::codex, p);
    const AuthSnapshot s = now();
    const core::ProviderStatus& codex = row(s, "codex");
    // The kind of sign-in depends on the provider's configuration, not on whether the key is
    // there, so it is the same in both rounds.
    EXPECT_EQ(codex.sign_in, "variable") << set;
    EXPECT_FALSE(codex.sign_in_command) << set;
    EXPECT_FALSE(codex.sign_out) << set;
    if (set) {
      EXPECT_EQ(codex.auth, ProbeState::signed_in);
      EXPECT_FALSE(s.banner);
      EXPECT_TRUE(s.primary_ready);
      continue;
    }
    EXPECT_EQ(codex.auth, ProbeState::signed_out);
    ASSERT_TRUE(s.banner);
    // The row says signed out, but the banner has a state of its own, since pressing Sign in would
    // not help.
    EXPECT_EQ(s.banner->state, "no-key");
    EXPECT_EQ(s.banner->text,
              "Codex's provider standin takes its key from STANDIN_KEY, which is not set, so nothing ran: set it in "
              "your desktop session's environment (~/.profile, or a file in ~/.config/environment.d/) and start "
              "Tamlix again.");
    EXPECT_EQ(codex.detail,
              "Codex's provider standin takes its key from STANDIN_KEY, which is not set: set it in your desktop "
              "session's environment (~/.profile, or a file in ~/.config/environment.d/) and start Tamlix again");
    EXPECT_EQ(s.paused_reason, "paused — codex has no key (STANDIN_KEY isn't set)");
  }
}

TEST_F(AuthSnapshotTest, TheEventGoesOutOnlyWhenWhatHeSeesChangedUnlessForced) {
  order(R"(["viviro"])");
  Heard heard;
  probe(core::Brain::viviro, ProbeState::signed_in);
  emit_auth_changed(data, home, "probe", std::nullopt, false);
  // Nothing changed since the first call, so this one stays silent.
  emit_auth_changed(data, home, "probe", std::nullopt, false);
  EXPECT_EQ(heard.named(AUTH_CHANGED).size(), 1u);
  // An older probe makes the row stale, which is no event by itself.
  probe(core::Brain::viviro, ProbeState::signed_in, core::unix_now_secs() - 500);
  EXPECT_TRUE(row(now(), "viviro").stale);
  emit_auth_changed(data, home, "probe", std::nullopt, false);
  EXPECT_EQ(heard.named(AUTH_CHANGED).size(), 1u);
  // Forced calls send although nothing changed, which brings the count from one to three.
  emit_auth_changed(data, home, "recheck", std::nullopt, true);
  emit_auth_changed(data, home, "sign-in-finished", 0, true);
  const auto events = heard.named(AUTH_CHANGED);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].contains("exitCode")) << "left out, not null";
  EXPECT_EQ(events[2]["exitCode"], 0);
  EXPECT_EQ(events[2].begin().key(), "reason");
  // The third key. With reason first and providers third, exactly one key stands between them in
  // an event that has an exit code.
  EXPECT_EQ(std::next(events[2].begin(), 2).key(), "providers");
  // An ok turn on a brain that was neither refused nor asked about says nothing;
  // two refusals in a row send one event.
  note_turn_outcome("viviro", true, false, 1);
  EXPECT_EQ(heard.named(AUTH_CHANGED).size(), 3u);
  note_turn_outcome("viviro", false, true, 1);
  note_turn_outcome("viviro", false, true, 2);
  EXPECT_EQ(heard.named(AUTH_CHANGED).size(), 4u);
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["reason"], "turn-refused");
  // The second refusal sent no event, but its time was still recorded over the first.
  EXPECT_EQ(lock_auth_state().state.providers[core::Brain::viviro].refused_at, 2);
  // The first ask returns true and sends an event whose banner carries the flag; a repeat returns
  // false.
  EXPECT_TRUE(note_brain_ask("viviro"));
  EXPECT_FALSE(note_brain_ask("viviro"));
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["reason"], "ask");
  EXPECT_TRUE(heard.named(AUTH_CHANGED).back()["banner"]["ask"].get<bool>());
}

TEST_F(AuthSnapshotTest, RecheckMarksACheckAndWakesTheWatcher) {
  order(R"(["viviro"])");
  note_turn_outcome("viviro", false, true, 1);
  // The command is given no folders, unlike now(), so it depends on the HOME and XDG_DATA_HOME
  // that the fixture points into its temporary folder. With the flag true the earlier refusal is
  // kept while the check is marked as running.
  const AuthSnapshot kept = auth_recheck_command({"viviro", true}).value();
  EXPECT_TRUE(kept.checking);
  EXPECT_EQ(row(kept, "viviro").auth, ProbeState::signed_out);
  // With the flag false the refusal is lifted. Only the end of signed_out is asserted, not which
  // state takes its place.
  const AuthSnapshot lifted = auth_recheck_command({std::nullopt, false}).value();
  EXPECT_NE(row(lifted, "viviro").auth, ProbeState::signed_out);
  EXPECT_EQ(auth_recheck_command({"remote", false}).error(), "not a provider: remote (viviro, codex or gemini)");
}

TEST_F(AuthSnapshotTest, WhoAnswersATurn) {
  const fs::path bin = tmp.path() / "only-codex";
  // Despite the folder's name it holds both codex and viviro; what is missing is gemini's program,
  // so the rows with gemini first meet a brain that isn't installed.
  test::write_file(bin / "codex", "#!/bin/sh\n");
  test::write_file(bin / "viviro", "#!/bin/sh\n");
  test::ScopedEnv path{"PATH", bin.string()};
  struct Case {
    const char* order;
    const char* crossover;
    bool viviro_out;
    // Whether this one turn may go to another brain. False wins over the setting: with "auto" and
    // viviro signed out the turn is blocked, and no other brain is offered.
    bool may_cross;
    bool blocked;
    core::Brain runs;
    Trouble trouble;
    // The brain that could take over if he agreed. It is filled only for "ask"; "auto" has already
    // crossed and "off" offers nothing.
    std::optional<core::Brain> could;
    // In these rows it is true exactly when the first brain is signed out and the turn may cross,
    // whether or not another brain then answers.
    bool ask;
  } cases[] = {
      {R"([])", "ask", false, true, false, core::Brain::viviro, Trouble::none, std::nullopt, false},
      {R"(["gemini","viviro"])", "auto", false, true, false, core::Brain::viviro, Trouble::not_installed, std::nullopt, false},
      {R"(["viviro","codex"])", "auto", true, true, false, core::Brain::codex, Trouble::signed_out, std::nullopt, true},
      {R"(["viviro","codex"])", "ask", true, true, true, core::Brain::viviro, Trouble::signed_out, core::Brain::codex, true},
      {R"(["viviro","codex"])", "off", true, true, true, core::Brain::viviro, Trouble::signed_out, std::nullopt, true},
      {R"(["viviro","codex"])", "auto", true, false, true, core::Brain::viviro, Trouble::signed_out, std::nullopt, false},
      {R"(["viviro"])", "auto", true, true, true, core::Brain::viviro, Trouble::signed_out, std::nullopt, true},
      {R"(["gemini"])", "ask", false, true, true, core::Brain::gemini, Trouble::not_installed, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Without this a refusal noted for one row would still hold viviro signed out in the next.
    reset_auth_state();
    order(c.order, c.crossover);
    if (c.viviro_out) note_turn_outcome("viviro", false, true, 1);
    const BrainStatus st = brain_status(data, home, c.may_cross);
    EXPECT_EQ(st.blocked, c.blocked) << c.order << c.crossover;
    EXPECT_EQ(st.runs, c.runs) << c.order << c.crossover;
    EXPECT_EQ(st.trouble, c.trouble) << c.order << c.crossover;
    EXPECT_EQ(st.could, c.could) << c.order << c.crossover;
    EXPECT_EQ(st.ask, c.ask) << c.order << c.crossover;
    // A program is named exactly when the turn may run, so a blocked status has none to start.
    EXPECT_EQ(st.binary.has_value(), !c.blocked) << c.order << c.crossover;
  }
  // Out of usage: the next ready brain takes the turn, for at most a week.
  reset_auth_state();
  // No crossover is given, so the fixture writes "ask". A signed-out brain blocks under that
  // setting, but one that is out of usage hands the turn over at once and raises no ask.
  order(R"(["viviro","codex"])");
  const std::int64_t now_s = core::unix_now_secs();
  EXPECT_EQ(remember_out_of_usage("viviro", now_s + 8 * 86'400, now_s), now_s + 604'800);
  const BrainStatus st = brain_status(data, home, true);
  EXPECT_EQ(st.runs, core::Brain::codex);
  EXPECT_EQ(st.trouble, Trouble::out_of_usage);
  EXPECT_TRUE(st.crossed);
  EXPECT_FALSE(st.ask);
}

}  // namespace
}  // namespace tamlix::brain_setup
