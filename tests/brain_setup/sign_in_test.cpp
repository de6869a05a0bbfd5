#include "brain_setup/cli_sign_in.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "brain_setup/auth_code.hpp"
#include "brain_setup/auth_fixture.hpp"
#include "brain_setup/auth_watch.hpp"
#include "brain_setup/sign_out.hpp"
#include "core/text.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::brain_setup {
namespace {

namespace fs = std::filesystem;
using test_auth::AuthTest;
using Heard = turn::test_events::EventsHeard;
using std::chrono::seconds;

class SignIn : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    order(R"(["viviro","codex","gemini"])");
  }
  std::optional<PendingSignIn> pending() { return lock_auth_state().state.pending; }
  bool stage_is(core::Brain b, core::SignInStage stage) {
    auto v = cli_sign_in_view(b);
    return v && v->stage == stage;
  }
  // One pass of the watcher, as its thread runs it.
  void watch_once() {
    WatchLoop loop;
    loop.first = false;
    loop.next_probe = std::chrono::steady_clock::now() + seconds(600);
    (void)auth_watch_pass(data, home, loop);
  }
  std::vector<std::string> reasons(Heard& heard) {
    std::vector<std::string> out;
    for (auto& e : heard.named(AUTH_CHANGED)) out.push_back(e["reason"]);
    return out;
  }
};

TEST_F(SignIn, ViviroSignsInHiddenAndTakesAPastedCodeFromItsPage) {
  Heard heard;
  const auto start = auth_sign_in_command({" Viviro ", std::nullopt}).value();
  EXPECT_EQ(start["kind"], "browser");
  EXPECT_EQ(start["command"], "viviro auth login");
  ASSERT_TRUE(pending());
  EXPECT_TRUE(pending()->in_app);
  ASSERT_TRUE(test::eventually([&] { return stage_is(core::Brain::viviro, core::SignInStage::waiting_for_code); }, seconds(10)));
  EXPECT_EQ(cli_sign_in_view(core::Brain::viviro)->url, "https://vorazo.vi/oauth/authorize?code=true&client_id=9d1c&state=xyz");
  EXPECT_EQ(auth_sign_in_open_page_command({"codex"}).error(), "ChatGPT's page isn't ready yet.");
  EXPECT_EQ(auth_sign_in_open_page_command({}).error(), "Google's page isn't ready yet.");

  // While it waits, a one-word message shaped like its code is not kept or sent.
  EXPECT_TRUE(looks_like_waiting_code(" Xk3pQ9zLm2Tq "));
  EXPECT_FALSE(looks_like_waiting_code("thanks, that worked"));
  EXPECT_FALSE(looks_like_waiting_code("short"));

  EXPECT_EQ(auth_sign_in_code_command({"viviro", "has a space inside"}).error(),
            "That has characters Viviro's code doesn't. On Viviro's page press Copy Code, then paste here.");
  ASSERT_TRUE(auth_sign_in_code_command({"viviro", " https://x.example/cb?code=abc123DEF456&state=st8 "}));
  EXPECT_EQ(auth_sign_in_code_command({"viviro", "abc123DEF456"}).error(), "Already checking a code with Viviro.");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pending()->marker); }, seconds(10)));
  EXPECT_EQ(seen("viviro-code"), "abc123DEF456#st8\n");
  EXPECT_EQ(test::read_all(pending()->marker), "0\n");

  note_turn_outcome("viviro", false, true, 1);
  const fs::path marker = pending()->marker;
  watch_once();
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(marker));
  const auto events = heard.named(AUTH_CHANGED);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["reason"], "sign-in-finished");
  EXPECT_EQ(events.back()["exitCode"], 0);
  EXPECT_EQ(events.back()["providers"][0]["auth"], "signed-in") << "the refusal is lifted and the brain probed again";
  const auto r = reasons(heard);
  EXPECT_EQ(r.front(), "sign-in-started");
  EXPECT_NE(std::find(r.begin(), r.end(), "sign-in-progress"), r.end());
}

TEST_F(SignIn, AFailedHiddenLoginSaysWhyAndStaysPending) {
  mode("viviro-login", "fail");
  ASSERT_EQ(auth_sign_in_command({"viviro", "vorazo"}).value()["command"], "viviro auth login --vorazo");
  ASSERT_TRUE(test::eventually([&] { return stage_is(core::Brain::viviro, core::SignInStage::failed); }, seconds(10)));
  EXPECT_EQ(cli_sign_in_view(core::Brain::viviro)->error,
            "Viviro didn't finish the sign-in: Error: token exchange failed.");
  EXPECT_TRUE(pending());
  EXPECT_EQ(auth_sign_in_code_command({"viviro", "abc123DEF456"}).error(),
            "This sign-in has stopped. Press Try again, then paste the new code.");
  EXPECT_EQ(cli_login_failure(core::Brain::codex, "", 2), "Codex didn't finish the sign-in: the sign-in ended (exit 2).");
  EXPECT_EQ(cli_login_failure(core::Brain::viviro, "", std::nullopt), "Viviro didn't finish the sign-in: the sign-in stopped.");
  EXPECT_EQ(cli_login_failure(core::Brain::viviro, "oops\nLogin failed: 4/0AbCdEfGhIjKlMnOpQrStUvWxYz0123456789\n", 1),
            "Viviro didn't finish the sign-in: Login failed: [sign-in code].");
}

TEST_F(SignIn, ThePromptBeforeTheAddressAndCodexsAddressOnItsErrorStream) {
  mode("viviro-login", "prompt-first");
  ASSERT_TRUE(auth_sign_in_command({"viviro", std::nullopt}));
  ASSERT_TRUE(test::eventually([&] { return stage_is(core::Brain::viviro, core::SignInStage::waiting_for_code); }, seconds(10)));
  EXPECT_FALSE(cli_sign_in_view(core::Brain::viviro)->url);

  // A Codex start stops the waiting Viviro login; the sign-in in flight becomes Codex's.
  const auto start = auth_sign_in_command({"codex", "terminal"}).value();
  EXPECT_EQ(start["kind"], "browser");
  EXPECT_FALSE(cli_sign_in_view(core::Brain::viviro));
  EXPECT_EQ(pending()->provider, core::Brain::codex);
  ASSERT_TRUE(test::eventually([&] {
    auto v = cli_sign_in_view(core::Brain::codex);
    return v && v->url;
  }, seconds(10)));
  EXPECT_TRUE(cli_sign_in_view(core::Brain::codex)->url->starts_with("https://auth.openai.com/oauth/authorize?"));
  EXPECT_EQ(auth_sign_in_code_command({"codex", "abc123DEF456"}).error(),
            "Codex's sign-in has no code to paste: sign in on its page in your browser and Tamlix finishes by itself.");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(pending()->marker); }, seconds(10)));
}

TEST_F(SignIn, AStartThatFailsAfterStoppingAnotherLoginLeavesNoSigningInBanner) {
  ASSERT_TRUE(auth_sign_in_command({"codex", std::nullopt}));
  ASSERT_EQ(pending()->provider, core::Brain::codex);
  // A Viviro that cannot start: the Codex login is stopped, and so is its sign-in.
  const fs::path broken = tmp.path() / "broken" / "viviro";
  test::write_file(broken, "not a program");
  ::chmod(broken.c_str(), 0644);
  test::write_file(data / "settings.json",
                   "{\"hq_root\":\"\",\"tamlix_root\":\"\",\"theme\":\"system\",\"brain\":\"codex\",\"providers\":{\"order\":[\"codex\"],"
                   "\"binaries\":{\"viviro\":\"" + broken.string() + "\"}}}");
  const auto start = auth_sign_in_command({"viviro", std::nullopt}).value();
  EXPECT_EQ(start["kind"], "failed");
  EXPECT_TRUE(start["reason"].get<std::string>().starts_with("couldn't start Viviro's sign-in: ")) << start.dump();
  EXPECT_FALSE(pending());
  EXPECT_FALSE(auth_snapshot_now(data, home).banner);
}

TEST_F(SignIn, GeminiSignsInToGoogleOnATerminalOfTheProgramsOwn) {
  Heard heard;
  const auto start = auth_sign_in_command({"gemini", std::nullopt}).value();
  ASSERT_EQ(start["kind"], "paste") << start.dump();
  EXPECT_EQ(start["command"], "agy");
  ASSERT_TRUE(test::eventually([&] {
    auto g = account::google_auth_state();
    return g && g->stage == core::SignInStage::waiting_for_code && g->url;
  }, seconds(10)));
  EXPECT_EQ(seen("agy-keys"), "b'\\r'\n") << "the highlighted Google account method";
  EXPECT_TRUE(account::google_auth_state()->url->starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id="));
  const std::string code = "4%2F0AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abc";
  // Held while the checking state is looked at: the sign-in may otherwise finish first.
  mode("agy-hold", "1");
  ASSERT_TRUE(auth_sign_in_code_command({"gemini", code}));
  EXPECT_EQ(account::google_auth_state()->stage, core::SignInStage::checking);
  EXPECT_EQ(auth_sign_in_code_command({"gemini", code}).error(), "Already checking a code with Google.");
  mode("agy-hold", "0");
  const fs::path marker = pending()->marker;
  ASSERT_TRUE(test::eventually([&] { return fs::exists(marker); }, seconds(15)));
  EXPECT_EQ(seen("agy-code"), "4/0AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abc\n");
  EXPECT_EQ(test::read_all(marker), "0\n");
  EXPECT_TRUE(test::eventually([&] { return !account::google_auth_state(); }));
  watch_once();
  EXPECT_FALSE(pending());
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["reason"], "sign-in-finished");
}

TEST_F(SignIn, GeminiInATerminalWindowWritesItsScriptAndTheWindowsExitEndsIt) {
  Heard heard;
  const auto start = auth_sign_in_command({"gemini", "window"}).value();
  ASSERT_EQ(start["kind"], "opened-terminal") << start.dump();
  EXPECT_EQ(start["command"], "agy");
  const PendingSignIn p = *pending();
  EXPECT_FALSE(p.in_app);
  EXPECT_TRUE(p.script.filename().string().starts_with("gemini-sign-in-"));
  EXPECT_EQ(p.script.extension(), ".command");
  EXPECT_EQ(test::mode_of(p.script) & 0777, 0755u);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(p.marker) && test::read_all(p.marker) == "0\n"; }, seconds(10)));
  EXPECT_EQ(seen("terminal-args"), "-e\n/bin/sh\n" + p.script.string() + "\n");
  EXPECT_EQ(test::read_all(p.marker), "0\n");
  EXPECT_EQ(seen("agy-window"), "signed in from a terminal window\n");
  EXPECT_EQ(auth_sign_in_code_command({"gemini", "4/0AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"}).error(),
            "No Google sign-in is waiting for a code. Press Sign in first.");
  watch_once();
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(p.script));
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["exitCode"], 0);

  test::ScopedEnv path{"PATH", "/nowhere"};
  test::write_file(data / "settings.json",
                   "{\"hq_root\":\"\",\"tamlix_root\":\"\",\"theme\":\"system\",\"brain\":\"gemini\",\"providers\":{\"order\":[\"gemini\"],"
                   "\"binaries\":{\"gemini\":\"" + (test_auth::fakes() / "agy").string() + "\"}}}");
  const auto none = auth_sign_in_command({"gemini", "terminal"}).value();
  EXPECT_EQ(none["kind"], "failed");
  EXPECT_EQ(none["reason"], "there is no terminal program (x-terminal-emulator) on this computer");
  EXPECT_FALSE(pending());
}

TEST_F(SignIn, TheWatcherEndsASignInByItsMarkerOrGivesItUp) {
  Heard heard;
  const fs::path folder = sign_in_folder(data);
  struct Case {
    const char* marker;  // null: never written
    std::int64_t started;
    const char* reason;
    std::optional<int> code;
  } cases[] = {
      {"closed\n", 0, "sign-in-finished", std::nullopt},
      {" -3 \n", 0, "sign-in-finished", -3},
      {nullptr, -1201, "sign-in-abandoned", std::nullopt},
  };
  for (const Case& c : cases) {
    PendingSignIn p{folder / "gemini-sign-in-1.command", folder / "gemini-sign-in-1.exit",
                    core::unix_now_secs() + c.started, false, core::Brain::gemini};
    test::write_file(p.script, "#!/bin/sh\n");
    if (c.marker) test::write_file(p.marker, c.marker);
    lock_auth_state().state.pending = p;
    watch_once();
    EXPECT_FALSE(pending()) << c.reason;
    EXPECT_FALSE(fs::exists(p.script));
    const auto last = heard.named(AUTH_CHANGED).back();
    EXPECT_EQ(last["reason"], c.reason);
    EXPECT_EQ(last.contains("exitCode") ? std::optional<int>(last["exitCode"].get<int>()) : std::nullopt, c.code);
  }
  // Waiting: nothing changes.
  PendingSignIn waiting{folder / "w.none", folder / "w.exit", core::unix_now_secs() - 5, true, core::Brain::viviro};
  lock_auth_state().state.pending = waiting;
  watch_once();
  EXPECT_TRUE(pending());
  EXPECT_EQ(marker_exit_code("+7"), 7);
  EXPECT_EQ(marker_exit_code("7x"), std::nullopt);
  EXPECT_EQ(watcher_death_line(2, "boom"), "auth watcher died: Restarted { n: 2, cause: \"boom\" }");

  // Cancelling with nothing pending still tells the pages.
  lock_auth_state().state.pending.reset();
  ASSERT_TRUE(auth_sign_in_cancel_command({}));
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["reason"], "sign-in-cancelled");
}

TEST_F(SignIn, SigningOutTakesTheBrainStraightToSignedOut) {
  Heard heard;
  mode("codex-logout", "fail");
  EXPECT_EQ(auth_sign_out_command({"codex"}).error(),
            "`codex logout` exited 1 without signing out. Try again, or run it in a terminal.");
  mode("viviro-status", "in");
  const AuthSnapshot s = auth_sign_out_command({"viviro"}).value();
  EXPECT_EQ(s.providers[0].auth, ProbeState::signed_out);
  EXPECT_EQ(s.providers[0].detail, "signed out from Tamlix");
  EXPECT_EQ(heard.named(AUTH_CHANGED).back()["reason"], "signed-out");
  EXPECT_EQ(seen("viviro-status"), "out");

  // Antigravity: its token file goes, but never through a link.
  EXPECT_TRUE(auth_sign_out_command({"gemini"})) << "no token file is nothing to remove";
  fs::create_directories(gemini_token_file(home).parent_path());
  fs::create_symlink(tmp.path() / "elsewhere", gemini_token_file(home));
  EXPECT_EQ(auth_sign_out_command({"gemini"}).error(),
            "Antigravity's sign-in is not a plain file here, so Tamlix left it alone; sign out in agy itself (/logout).");
  EXPECT_TRUE(fs::is_symlink(gemini_token_file(home)));
  fs::remove(gemini_token_file(home));
  test::write_file(gemini_token_file(home), "token");
  EXPECT_TRUE(auth_sign_out_command({"gemini"}));
  EXPECT_FALSE(fs::exists(gemini_token_file(home)));

  test::ScopedEnv path{"PATH", "/nowhere"};
  EXPECT_EQ(auth_sign_out_command({"viviro"}).error(),
            "Viviro Code isn't installed here, so there is nothing to sign out of.");
}

}  // namespace
}  // namespace tamlix::brain_setup
