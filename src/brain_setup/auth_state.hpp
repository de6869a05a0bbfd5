#pragma once
// What this run of the program knows of its brains' sign-ins between
// checks: the latest probe of each command-line brain, which brain a turn
// found signed out, which ran out of usage and until when, which the owner
// is being asked about, whether a check runs, and the one sign-in in
// flight. Held in memory only, behind one lock; probes, children, file
// removals and events always happen with the lock released.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brain_setup/brain_cli.hpp"
#include "brains/sign_in_probe.hpp"

namespace tamlix::brain_setup {

// The settings' crossover text: exactly "off" or "auto" once trimmed, else ask.
enum class Crossover { off, ask, automatic };
Crossover crossover_mode(std::string_view text);

// The one sign-in in flight.
struct PendingSignIn {
  std::filesystem::path script;  // the terminal script; for an in-app sign-in a file never written
  std::filesystem::path marker;  // the exit-code file whose line ends the sign-in
  std::int64_t started_at = 0;
  bool in_app = false;
  core::Brain provider = core::Brain::viviro;
};
bool same_sign_in(const PendingSignIn& a, const PendingSignIn& b);

// What a brain's program said of its version, kept with the program file
// it was read from, so that an update is seen and the program is asked
// again only when its file changed.
struct VersionCheck {
  std::filesystem::path program;
  std::string stamp;                  // the file's device, inode, size and modification time
  std::optional<std::string> older;   // the owner's sentence when it is older than supported
  bool takes_turns = true;
};

struct ProviderAuth {
  bool refused = false;
  std::int64_t refused_at = 0;  // meaningful only while refused
  std::optional<brains::SignInProbe> probe;
  std::optional<VersionCheck> version;
};

struct AuthState {
  std::optional<PendingSignIn> pending;
  std::optional<std::string> last_signature;
  std::map<core::Brain, ProviderAuth> providers;
  std::set<core::Brain> asked;
  std::map<core::Brain, std::int64_t> out_of_usage;
  bool checking = false;
};

// The state with its lock held for as long as the guard lives.
struct AuthStateGuard {
  std::unique_lock<std::mutex> lock;
  AuthState& state;
};
AuthStateGuard lock_auth_state();

struct SignInVerdict {
  ProbeState state = ProbeState::unknown;
  std::optional<std::string> detail;
  // Signed out for want of the variable its provider takes the key from.
  std::optional<std::string> key_variable = std::nullopt;
};
SignInVerdict sign_in_verdict(const ProviderAuth* auth);
// The verdict of one brain as the state holds it now.
SignInVerdict verdict_of(std::string_view brain);
SignInVerdict verdict_of(core::Brain brain);

struct Readiness {
  bool usable = false;      // installed (in a version that takes turns), or an endpoint brain
  bool signed_out = false;  // the verdict says signed out
  std::optional<std::string> older;  // its program is older than supported: the owner's sentence
};
// `program` is the brain's program as found now; a version check of
// another file, or of this one before it changed, says nothing.
Readiness brain_readiness(core::Brain brain, const std::optional<std::filesystem::path>& program,
                          const ProviderAuth* auth);

// After a turn: `ok` when its outcome was ok, `refused` when the brain
// refused it for its sign-in. An ok turn ends a known lack of usage and a
// refusal (telling the pages with "turn-ok"); a refused one marks the brain
// signed out ("turn-refused").
void note_turn_outcome(std::string_view brain, bool ok, bool refused, std::int64_t now);

// Remembers the brain as out of usage: until the reset its stream
// announced when that is ahead (at most a week), else for an hour. Returns
// until when.
std::int64_t remember_out_of_usage(std::string_view brain, std::optional<std::int64_t> reset, std::int64_t now);

// The owner is being asked to sign this brain in again; true when that is
// new (an "ask" event is then sent, forced).
bool note_brain_ask(std::string_view brain);

// Sets `checking`.
void mark_checking();
// Probes the brain (all three when none) outside the lock, stores each
// result whole (none for a brain that is not installed) with what its
// program says of its version, then clears `checking`.
void probe_and_store(const std::filesystem::path& data, const std::filesystem::path& home, std::optional<core::Brain> brain,
                     std::chrono::milliseconds limit = BRAIN_CLI_LIMIT);
// Stores a probe whole for the brain (the sign-out's signed-out record).
void store_probe(core::Brain brain, brains::SignInProbe probe);

// Ends the sign-in in flight when it is that brain's (any brain's when none):
// stops its in-app run, removes its marker and script. Answers whose it was.
std::optional<core::Brain> drop_pending_sign_in(std::optional<core::Brain> brain);

// Removes a marker or script of a sign-in; a missing file is no error.
void remove_sign_in_file(const std::filesystem::path& file);

// Forgets everything (a fresh state, as at launch).
void reset_auth_state();

}  // namespace tamlix::brain_setup
