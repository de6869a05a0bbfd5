#pragma once
// What every window shows about the brains' sign-ins, built from one
// consistent moment of the sign-in state: a row per command-line brain, the
// banner over the composer with its sentence, the paused reason and the
// sign-in in flight. Pages read it once (`auth_status`) and then replace it
// whole with each `dovrin://auth-changed`, which goes out only when what the
// owner sees has changed (or when forced).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brain_setup/auth_state.hpp"
#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/records_signin.hpp"

namespace tamlix::brain_setup {

inline constexpr const char* AUTH_CHANGED = "dovrin://auth-changed";

struct AuthBanner {
  std::string provider;
  std::string state;  // "not-installed", "too-old", "no-key", "signed-out" or "signing-in"
  std::string text;
  bool ask = false;
};
TAMLIX_RECORD(AuthBanner, (provider, req), (state, req), (text, req), (ask, req));

struct AuthSnapshot {
  std::vector<core::ProviderStatus> providers;
  std::vector<std::string> order;
  std::string crossover;
  std::string primary;
  bool primary_ready = false;
  std::optional<AuthBanner> banner;
  std::optional<std::string> paused_reason;
  std::optional<core::PendingSignIn> sign_in;
  bool checking = false;
  // Said while the brains' sandbox cannot run on this computer.
  std::optional<std::string> sandbox;
};
TAMLIX_RECORD(AuthSnapshot,
  (providers, req),
  (order, req),
  (crossover, req),
  (primary, req),
  (primary_ready, "primaryReady", req),
  (banner, opt),
  (paused_reason, "pausedReason", opt),
  (sign_in, "signIn", opt),
  (checking, req),
  (sandbox, opt));

// The install hint under a brain that is not installed.
std::string install_hint(core::Brain brain);

// Built under the state's lock, which the caller holds.
AuthSnapshot auth_snapshot(const AuthState& state, const core::Settings& settings, const std::filesystem::path& home,
                           std::int64_t now);
// Loads the settings, takes the lock, builds the snapshot.
AuthSnapshot auth_snapshot_now(const std::filesystem::path& data, const std::filesystem::path& home);
// The one text that covers what the owner sees.
std::string auth_signature(const AuthSnapshot& snapshot);

// The event's payload: "reason", "exitCode" (only when there is one), then
// the snapshot's keys.
nlohmann::ordered_json auth_changed_payload(const std::string& reason, std::optional<int> exit_code,
                                            const AuthSnapshot& snapshot);

// Sends `dovrin://auth-changed` when the signature changed, when none was
// sent before, or when forced; a failed send is logged and ignored.
void emit_auth_changed(const std::filesystem::path& data, const std::filesystem::path& home, const std::string& reason,
                       std::optional<int> exit_code, bool force);
// The notifier of the sign-in runs: "sign-in-progress", not forced.
void notify_sign_in_progress();

// Lifts the brain's refusal (every brain's when none) when asked, marks a
// check running, wakes the watcher and answers the snapshot at once.
AuthSnapshot recheck_brains(std::optional<core::Brain> brain, bool lift);
// Sleeps 300 ms, then sends "recheck", forced.
void delayed_recheck();

// auth_status, auth_recheck.
Result<AuthSnapshot> auth_status_command();
struct AuthRecheckArgs {
  std::optional<std::string> provider;
  bool keep_refusal = false;
};
TAMLIX_ARGS(AuthRecheckArgs, (provider, opt), (keep_refusal, def));
Result<AuthSnapshot> auth_recheck_command(const AuthRecheckArgs& args);

// The folders a command works in: the data folder (its error is the
// command's) and the home folder ("/" when unknown).
struct AuthPaths {
  std::filesystem::path data;
  std::filesystem::path home;
};
Result<AuthPaths> auth_paths();

}  // namespace tamlix::brain_setup
