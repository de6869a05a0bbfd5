#pragma once
// The line she says first when he opens her page on a conversation that is
// over, or summons the popup on a clean slate: one line per scene, the same
// in both windows while the scene lasts, never one she has said before.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/result.hpp"

namespace tamlix::curiosity {

inline constexpr std::int64_t MID_CONVERSATION_SECS = 600;
inline constexpr std::int64_t SCENE_SECS = 600;

extern const std::array<std::string_view, 16> REGULARS_DEADPAN;
extern const std::array<std::string_view, 10> REGULARS_STYLED;

struct Opener {
  std::string text;
  std::string kind;
  std::int64_t at = 0;
  std::string id;
  std::vector<core::LedgerRef> ledger;
};
TAMLIX_RECORD(Opener, (text, req), (kind, req), (at, req), (id, req), (ledger, req));

// Two numbers in [0, 1) from the clock (SplitMix64): the first picks the
// kind, the second a regular line.
std::pair<double, double> opener_numbers(std::uint64_t clock_nanos);

Result<std::optional<Opener>> choose_opener(const std::filesystem::path& data_folder, const std::filesystem::path& hq,
                                            std::int64_t now, double first, double second, bool summoned, bool busy);

// The command: the paths, the settings' HQ, the clock and BUSY, then the choice.
Result<std::optional<Opener>> curiosity_opener(bool summoned);

}  // namespace tamlix::curiosity
