#pragma once
// The brain step of first-run set-up: done only when a brain is signed in
// and the owner's first real question went to the chosen brain and came back
// answered in HQ with HQ's permissions in force (a brain that did not trust
// the HQ folder ignored them).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brain_setup/auth.hpp"
#include "core/json.hpp"
#include "hq/setup_record.hpp"

namespace tamlix::brain_setup {

struct HelloRoundTrip {
  std::uint64_t turn_id = 0;
  bool passed = false;
  std::optional<std::string> provider;
  std::optional<std::string> outcome;
  std::string reason;
};
TAMLIX_RECORD(HelloRoundTrip, (turn_id, "turnId", req), (passed, req), (provider, opt), (outcome, opt), (reason, req));

struct SetupCheck {
  std::vector<core::ProviderStatus> providers;
  std::vector<std::string> signed_in;
  std::string chosen;
  std::optional<HelloRoundTrip> round_trip;
  bool done = false;
  std::vector<std::string> missing;
};
TAMLIX_RECORD(SetupCheck,
  (providers, req),
  (signed_in, "signedIn", req),
  (chosen, req),
  (round_trip, "roundTrip", opt),
  (done, req),
  (missing, req));

SetupCheck check_hq_trust(const std::filesystem::path& data, const std::filesystem::path& home,
                          std::optional<std::uint64_t> turn_id);

struct TurnIdArgs {
  std::optional<std::uint64_t> turn_id;
};
TAMLIX_ARGS(TurnIdArgs, (turn_id, opt));
Result<SetupCheck> auth_setup_check_command(const TurnIdArgs& args);

struct HelloArgs {
  std::uint64_t turn_id = 0;
};
TAMLIX_ARGS(HelloArgs, (turn_id, req));
// Records the hello turn's verdict in setup.json (step S5, and S2 once done).
Result<hq::SetupView> setup_record_hello_command(const HelloArgs& args);

}  // namespace tamlix::brain_setup
