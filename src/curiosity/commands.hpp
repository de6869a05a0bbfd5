#pragma once
// The pages' commands of her own thinking: the opener, the state of her
// passes, a pass now, keeping the opener he answers, and the recap.
#include <functional>
#include <optional>

#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "curiosity/recap.hpp"
#include "curiosity/state.hpp"

namespace tamlix::core {
class CommandTable;
}

namespace tamlix::curiosity {

inline constexpr std::int64_t KEEP_SECS = 1200;

// Tells the windows of a new transcript line.
using AnnounceLine = std::function<void(const core::Turn&)>;

struct CuriosityStateReply {
  bool running = false;
  std::optional<RunRecord> last_run;
  std::optional<std::int64_t> last_ok_at;
  std::uint64_t callbacks = 0;
  std::uint64_t thoughts = 0;
  bool fresh = false;
  bool web_lookups = false;
};
TAMLIX_RECORD(CuriosityStateReply, (running, req), (last_run, "lastRun", opt), (last_ok_at, "lastOkAt", opt),
              (callbacks, req), (thoughts, req), (fresh, req), (web_lookups, "webLookups", req));

CuriosityStateReply curiosity_state_of(const std::filesystem::path& data, const std::filesystem::path& home,
                                       std::int64_t now);
// The line the opener became, or none when there is nothing to keep.
Result<std::optional<core::Turn>> keep_opener(const std::filesystem::path& data, std::int64_t now,
                                              const AnnounceLine& announce);
// The recap as the Overview reads it: null, or its keys with unix times.
Result<core::json::Json> read_recap_json(const std::filesystem::path& hq);

void register_curiosity_commands(core::CommandTable& table, AnnounceLine announce);

}  // namespace tamlix::curiosity
