#pragma once
// Signing Antigravity's `agy` in to Google inside the program: `agy` runs on
// a pseudo-terminal the program owns; a driver thread reads its screen,
// picks the login method and answers its questions, and a watcher thread
// follows it until Google confirms the sign-in (the marker then gets "0")
// or the attempt is given up. The owner only opens Google's page and pastes
// the code it shows. One attempt at a time, in one slot behind a lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_signin.hpp"
#include "core/result.hpp"

namespace tamlix::account {

enum class GoogleMethod { oauth, cloud };
std::string_view method_word(GoogleMethod method);  // "OAuth", "Cloud"

enum class Signed { yes, no, unknown };

struct GoogleStart {
  std::filesystem::path agy;
  std::filesystem::path folder;        // agy's working folder
  std::vector<std::string> environment;  // "NAME=value", complete
  std::filesystem::path marker;        // gets "0" once Google confirms
  GoogleMethod method = GoogleMethod::oauth;
  std::function<void()> notify;        // the page is told of a change
  std::function<Signed()> probe;       // one `agy models` check
  std::function<std::string(std::string_view)> redact;  // sign-in codes out of a text
  std::vector<std::string> args = {};  // what `agy` is started with (the sandbox around it, agy's own last)
};

// Stops whatever attempt is in the slot, then starts `agy` on a new terminal
// of 50 rows and 1000 columns with its two threads. Errors: "couldn't open a
// terminal for the sign-in: {}", "couldn't run {}: {}".
Result<void> start_google_sign_in(GoogleStart start);

struct GoogleAuthState {
  std::optional<std::string> url;
  std::optional<std::string> error;
  core::SignInStage stage = core::SignInStage::starting;
};
// None when no attempt runs.
std::optional<GoogleAuthState> google_auth_state();

// Takes the attempt out of the slot, kills `agy` and reaps it.
void cancel_google_sign_in();

// Writes a pasted code into agy's terminal, then Enter; the stage becomes
// "checking". Refusals are the owner's sentences.
Result<void> paste_google_code(const std::string& code);

// "TAMLIX_DEBUG google sign-in: {}" with sign-in codes taken out.
void log_google_sign_in(std::string_view text);

// Readers of agy's terminal output.
std::string google_plain_text(std::string_view raw);
std::optional<std::string> google_oauth_url(std::string_view text);
std::optional<std::string> google_sign_in_error(std::string_view plain);
// The screen's last 400 characters for the debug log, one line, without
// addresses and with every code-like word as "…".
std::string google_screen_tail(std::string_view screen);
bool looks_like_code(std::string_view word);

// What the driver does with new output at stage 0: the keys to send and
// whether the method menu was answered (exposed for tests).
struct MenuAnswer {
  std::vector<std::string> keys;
  bool chosen = false;
  std::optional<std::string> failure;
};
MenuAnswer cloud_menu_answer(std::string_view lower_text);

}  // namespace tamlix::account
