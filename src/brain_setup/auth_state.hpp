#pragma once
// What this run of the program knows of its brains' sign-ins between
// checks: which brain a turn found signed out, which ran out of usage and
// until when, and which the owner is being asked about. Held in memory
// only, behind one lock; brains are named by their words ("viviro",
// "codex", "gemini", "local", "remote").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::brain_setup {

// The settings' crossover text: exactly "off" or "auto" once trimmed, else ask.
enum class Crossover { off, ask, automatic };
Crossover crossover_mode(std::string_view text);

struct ProviderAuth {
  bool refused = false;
  std::int64_t refused_at = 0;  // meaningful only while refused
};

enum class Verdict { signed_in, signed_out, unknown };
struct SignInVerdict {
  Verdict state = Verdict::unknown;
  std::optional<std::string> detail;
};
SignInVerdict sign_in_verdict(const std::optional<ProviderAuth>& auth);
// The verdict of one brain as the state holds it now.
SignInVerdict verdict_of(std::string_view brain);

// After a turn: `ok` when its outcome was ok, `refused` when the brain
// refused it for its sign-in. An ok turn ends a known lack of usage and a
// refusal; a refused one marks the brain signed out.
void note_turn_outcome(std::string_view brain, bool ok, bool refused, std::int64_t now);

// Remembers the brain as out of usage: until the reset its stream
// announced when that is ahead (at most a week), else for an hour. Returns
// until when.
std::int64_t remember_out_of_usage(std::string_view brain, std::optional<std::int64_t> reset, std::int64_t now);
// Until when the brain is out of usage, when that is still ahead of `now`.
std::optional<std::int64_t> out_of_usage_until(std::string_view brain, std::int64_t now);

// The owner is being asked to sign this brain in again; true when that is new.
bool note_brain_ask(std::string_view brain);
bool is_asked(std::string_view brain);

// Forgets everything (a fresh state, as at launch).
void reset_auth_state();

}  // namespace tamlix::brain_setup
