#pragma once
// The prepared submissions waiting for the owner's Allow, each under its
// one-time token, in memory only.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


struct HeldSubmission {
  std::filesystem::path package;
  core::json::Json prepared;                                // the Prepared as the pages read it
  std::optional<std::filesystem::path> temp_dir;  // removed with the entry; none for the owner's own file
};

inline constexpr std::size_t kHeldLimit = 8;

// Removes the entry's temporary folder, when it has one.
void drop_held(const HeldSubmission& held);

// Holds it under `token` (replacing one held there). At the limit every
// idle entry goes first, its package with it; one whose send is under way is
// never dropped.
void hold_submission(const std::string& token, HeldSubmission held);

// A copy for a send, marked as sending until end_send; why not when the
// token holds nothing or its send is already under way (a second Allow while
// the first one uploads must not send the package twice).
Result<HeldSubmission> begin_send(std::string_view token);
// A send that went drops the entry; one that did not leaves it held (or
// drops it, when the sheet was closed meanwhile).
void end_send(std::string_view token, bool sent);

// The sheet closed: the entry goes, at once or when its send ends.
void cancel_held(std::string_view token);

// How many entries the table holds, sending ones and closed ones included.
std::size_t held_count();

}  // namespace tamlix::submission

namespace tamlix::submission {
// A copy of the Prepared held under `token`, or none.
std::optional<core::json::Json> held_prepared(std::string_view token);
}  // namespace tamlix::submission
