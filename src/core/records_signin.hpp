#pragma once
// The brain sign-in snapshot's shared members: the "providers" rows and the
// sign-in under way ("signIn"). Written for the pages only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

enum class AuthState { signed_in, signed_out, unknown };
TAMLIX_WORDS(AuthState, {AuthState::signed_in, "signed-in"}, {AuthState::signed_out, "signed-out"},
             {AuthState::unknown, "unknown"});

enum class SignInStage { starting, waiting_for_code, checking, failed };
TAMLIX_WORDS(SignInStage, {SignInStage::starting, "starting"}, {SignInStage::waiting_for_code, "waiting-for-code"},
             {SignInStage::checking, "checking"}, {SignInStage::failed, "failed"});

// Who is signed in; never an organisation id or a key.
struct ProviderAccount {
  std::optional<std::string> email;
  std::optional<std::string> org;
  std::string kind;   // "team", "enterprise", "console" or "personal"
  std::string label;  // the plan's name
};
TAMLIX_RECORD(ProviderAccount,
  (email, opt),
  (org, opt),
  (kind, req),
  (label, req));

// One brain's row; every key is written, null where there is no value.
struct ProviderStatus {
  std::string provider;
  bool enabled = false;
  bool installed = false;
  std::optional<std::string> binary;
  AuthState auth = AuthState::unknown;
  std::optional<std::string> method;
  std::optional<ProviderAccount> account;
  std::vector<std::string> sign_in_kinds;
  bool wired = false;
  std::optional<std::int64_t> checked_at;
  bool stale = false;
  std::optional<std::int64_t> refused_at;
  std::optional<std::string> detail;
  std::optional<std::string> install_hint;
  std::optional<std::string> version_note;  // its program is older than supported: the owner's sentence
  bool can_install = false;
  bool installing = false;
  std::string sign_in;  // how signing in works: "terminal", "unsupported", ...
  std::optional<std::string> sign_in_command;
  bool sign_out = false;
};
TAMLIX_RECORD(ProviderStatus,
  (provider, req),
  (enabled, req),
  (installed, req),
  (binary, opt),
  (auth, req),
  (method, opt),
  (account, opt),
  (sign_in_kinds, "signInKinds", req),
  (wired, req),
  (checked_at, "checkedAt", opt),
  (stale, req),
  (refused_at, "refusedAt", opt),
  (detail, opt),
  (install_hint, "installHint", opt),
  (version_note, "versionNote", opt),
  (can_install, "canInstall", req),
  (installing, req),
  (sign_in, "signIn", req),
  (sign_in_command, "signInCommand", opt),
  (sign_out, "signOut", req));

// The sign-in under way.
struct PendingSignIn {
  std::string provider;
  std::int64_t started_at = 0;
  std::string mode;  // "paste": the owner pastes a code into the window
  std::optional<SignInStage> stage;
  std::optional<std::string> url;
  std::optional<std::string> error;
};
TAMLIX_RECORD(PendingSignIn,
  (provider, req),
  (started_at, "startedAt", req),
  (mode, req),
  (stage, opt | omit_empty),
  (url, opt | omit_empty),
  (error, opt | omit_empty));

}  // namespace tamlix::core
