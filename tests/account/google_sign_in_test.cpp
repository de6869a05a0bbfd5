// Antigravity's Google sign-in driven on a real pseudo-terminal against a
// stand-in `agy`: the login menu answered, Google's page found, the pasted
// code typed into agy's terminal, and the end: signed in by agy's own check,
// or Google's refusal worded for the owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "account/google_sign_in.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;
using namespace std::chrono_literals;

struct SignIn {
  test::TempDir tmp;
  fs::path log = tmp / "agy.json";
  fs::path marker = tmp / "signed-in";
  // While set, agy's own check still says signed out, so the attempt stays in
  // its check for as long as the test needs it there. Shared with the check:
  // the attempt's watcher may still ask it after the case has ended.
  std::shared_ptr<std::atomic<bool>> hold_check = std::make_shared<std::atomic<bool>>(false);

  Result<void> start(const char* scenario) {
    return start_google_sign_in(GoogleStart{
        fs::path(test::source_dir()) / "tests/fixtures/fake-agy/agy-sign-in",
        tmp.path(),
        {"PATH=/usr/bin:/bin", "HOME=" + tmp.path().string(), "TERM=xterm-256color", "FAKE_AGY_LOG=" + log.string(),
         std::string("FAKE_AGY_SCENARIO=") + scenario},
        marker,
        GoogleMethod::oauth,
        {},
        // agy's own check says signed in once it has taken a code Google accepts.
        [hold = hold_check, log = log, scenario = std::string(scenario)] {
          if (*hold) return Signed::no;
          return scenario == "ok" && facts_in(log).contains("code") ? Signed::yes : Signed::no;
        },
        {}});
  }
  static Json facts_in(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Json::object();
    return Json::parse(test::read_all(file));
  }
  Json facts() const { return facts_in(log); }
  // Polls the slot until `done` holds; says what it last saw when it gives up.
  template <class Done>
  std::optional<GoogleAuthState> wait_for(Done done, const char* what) {
    std::optional<GoogleAuthState> seen;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      seen = google_auth_state();
      if (done(seen)) return seen;
    }
    ADD_FAILURE() << "no " << what << "; last stage "
                  << (seen ? std::string(core::json::word_of(seen->stage)) : std::string("(no attempt)"))
                  << ", error " << (seen && seen->error ? *seen->error : "none");
    return seen;
  }
};

TEST(GoogleSignIn, TheCodeGoesIntoAgysTerminalAndItsOwnCheckEndsTheSignIn) {
  SignIn in;
  ASSERT_TRUE(in.start("ok"));
  const auto waiting = in.wait_for(
      [](const auto& s) { return s && s->stage == core::SignInStage::waiting_for_code; }, "page to open");
  ASSERT_TRUE(waiting && waiting->url);
  EXPECT_EQ(*waiting->url, "https://accounts.google.com/o/oauth2/auth?client_id=fake-agy&scope=email");
  const Json started = in.facts();
  EXPECT_EQ(started["tty_in"], true);
  EXPECT_EQ(started["tty_out"], true);
  EXPECT_EQ(started["leader"], true) << "agy leads its own session";
  EXPECT_EQ(started["controlling"], true) << "with the terminal as its controlling terminal";

  *in.hold_check = true;
  ASSERT_TRUE(paste_google_code("4/0AbCd-code"));
  EXPECT_EQ(paste_google_code("again").error(), "Already checking a code with Google.");
  *in.hold_check = false;
  in.wait_for([](const auto& s) { return !s.has_value(); }, "end of the attempt");
  EXPECT_EQ(in.facts()["code"], "4/0AbCd-code");
  EXPECT_EQ(test::read_all(in.marker), "0\n");
  EXPECT_EQ(paste_google_code("late").error(), "No Google sign-in is waiting for a code. Press Sign in first.");
}

TEST(GoogleSignIn, GooglesRefusalIsWordedForTheOwner) {
  SignIn in;
  ASSERT_TRUE(in.start("refused"));
  in.wait_for([](const auto& s) { return s && s->stage == core::SignInStage::waiting_for_code; }, "page to open");
  ASSERT_TRUE(paste_google_code("4/used"));
  const auto failed = in.wait_for([](const auto& s) { return s && s->stage == core::SignInStage::failed; }, "refusal");
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(*failed->error,
            "Google turned that code down: it is used, expired, or from an older sign-in page. Press Try again and use "
            "the page that opens then.");
  EXPECT_EQ(paste_google_code("4/new").error(), "This sign-in has stopped. Press Try again, then paste the new code.");
  cancel_google_sign_in();
  EXPECT_FALSE(google_auth_state());
}

TEST(GoogleSignIn, AnErrorLineFailsTheSignInAtOnce) {
  SignIn in;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(in.start("no-google"));
  const auto failed = in.wait_for([](const auto& s) { return s && s->stage == core::SignInStage::failed; }, "failure");
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(*failed->error, "Antigravity said: Error: authentication failed: Google can't be reached from here.");
  // Read off the screen, not given up on by the watcher's clock.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
  EXPECT_FALSE(failed->url);
  cancel_google_sign_in();
}

TEST(GoogleSignIn, TheScreenReaders) {
  // Carriage returns become line breaks; escapes and other controls go.
  EXPECT_EQ(google_plain_text("a\rb\x1b[31mc\x1b[0m\x1b]0;title\x07" "d\x1b]2;t\x1b\\e\x1b(Bf\x1bMg\x01\x7f\xc2\x85"
                              "h\ti\n"),
            "a\nbcdefgh\ti\n");
  EXPECT_EQ(google_plain_text("end\x1b"), "end");

  const std::string whole = "https://accounts.google.com/o/oauth2/auth?client_id=abc&state=xyz&code_challenge=q";
  EXPECT_EQ(google_oauth_url("Open https://accounts.google.com/o/oauth2/auth?client_id=abc&st\n" + whole + "\n"), whole);
  EXPECT_EQ(google_oauth_url("<" + whole + "\">"), whole);
  EXPECT_EQ(google_oauth_url("https://accounts.google.com/o/oauth2/auth?scope=email only"), std::nullopt);

  const std::pair<const char*, const char*> errors[] = {
      {"Error: invalid_grant Bad Request. Press any key to continue", "Google turned that code down: it is used, "
       "expired, or from an older sign-in page. Press Try again and use the page that opens then."},
      {"  \u2717 authentication failed for you@x.com Press any key", "Antigravity said: authentication failed for you@x.com"},
      {"It got an error: quota", "Antigravity said: It got an error: quota"},
      {"\u2717 Error: boom", nullptr},
      {"all fine here\nnothing to see", nullptr},
  };
  for (const auto& [screen, want] : errors) {
    const auto got = google_sign_in_error(screen);
    if (!want) EXPECT_FALSE(got) << screen;
    else EXPECT_EQ(got.value_or("(none)"), want) << screen;
  }
  EXPECT_EQ(google_sign_in_error("Error: " + std::string(400, 'x'))->size(), std::string("Antigravity said: ").size() + 300);

  // The log's tail keeps words, never addresses or code-like words.
  const std::string tail = google_screen_tail(
      "Open " + whole + "\r\nPaste the code 4/0AbCdEfG-hij_KLM ab12 x9Yz8 then invalid_grant oauth2 -abc\r\n");
  EXPECT_EQ(tail, "Open Paste the code \u2026 then invalid_grant oauth2 \u2026");
  EXPECT_EQ(tail.find("accounts.google"), std::string::npos);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "ab ";
  const std::string long_tail = google_screen_tail(many + "end");
  EXPECT_EQ(long_tail.size(), 400u);
  EXPECT_TRUE(long_tail.ends_with("ab ab end")) << long_tail;
}

}  // namespace
}  // namespace tamlix::account
