#pragma once
// Stopping a turn. A quick-lane question is stopped through its flag; any
// other turn through its run record, marked cancelled with who stopped it
// and when, and its process stopped. The follower of the run then sees the
// process end and the mark, and the turn ends "cancelled". A turn still
// before its run is stopped by a note its body checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

// The last stop and who asked for it.
struct LastStop {
  std::uint64_t turn_id = 0;
  std::optional<std::string> note;
};
LastStop last_stop();

// Records the stop ("{via} at {unix seconds}") as the last one and as the
// stopped turn; gives the note.
std::string note_stop(std::uint64_t turn_id, std::string_view via);

// True: a stop was delivered or noted. False: the run had already finished or
// had no live process. Turn id 0 means the turn running now.
Result<bool> cancel_turn(std::uint64_t turn_id, std::string_view via);

// Marks a run record cancelled in memory; who stopped it comes from the last
// stop when the record does not say.
void mark_run_cancelled(core::RunMeta& run);

struct CancelArgs {
  std::uint64_t turn_id = 0;
  std::optional<std::string> via;
};
TAMLIX_ARGS(CancelArgs, (turn_id, def), (via, opt));

// Who stopped it, as the page's stop button says: "mac page", "mac popup",
// "mac setup", else "mac".
std::string stop_via_words(const std::optional<std::string>& via);

// The page's stop button.
Result<bool> dovrin_cancel(const CancelArgs& args);

}  // namespace tamlix::turn
