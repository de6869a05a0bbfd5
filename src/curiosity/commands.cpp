/*
 * Registers the pages' curiosity commands and holds the functions behind several of them. The
 * handlers run on the pool; those that need the data directory or the time look them up and pass
 * them on, so the functions below work with whatever paths and clock they are given. Keeping an
 * opener joins two stores: its text is appended to the transcript, then the stored state is marked
 * with the new line's id so that it is not kept twice.
 */
#include "curiosity/commands.hpp"

#include <algorithm>

#include "core/command_table.hpp"
#include "core/page_paths.hpp"
#include "core/ledger_forgotten.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "curiosity/opener.hpp"
#include "curiosity/pass.hpp"
#include "lists/transcript.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

struct OpenerArgs {
  bool summoned = false;
};
TAMLIX_ARGS(OpenerArgs, (summoned, def));

struct RecapArgs {
  std::string hq_root;
};
TAMLIX_ARGS(RecapArgs, (hq_root, req));

// An absent value becomes null instead of a left-out key, so the reply has the same keys each
// time.
Json optional_number(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The reply is filled by position, so its order must follow the fields of CuriosityStateReply.
// Whether a pass is running comes from a flag in this process, the rest from the stored state and
// the settings.
CuriosityStateReply curiosity_state_of(const fs::path& data, const fs::path& home, std::int64_t now) {
  const Pool pool = read_curiosity_state(data);
  const core::Settings settings = core::load_settings(data, home);
  return {PASS_RUNNING().load(), pool.last_run,  pool.last_ok_at, pool.lines.size(), pool.thoughts.size(),
          now - pool.at <= FRESH_SECS, settings.memory.web_lookups};
}

Result<std::optional<core::Turn>> keep_opener(const fs::path& data, std::int64_t now, const AnnounceLine& announce) {
  const Pool pool = read_curiosity_state(data);
  // Nothing to keep is a success with none, not an error: no opener, one already kept, or one too
  // old. At exactly 1200 seconds it is still kept, at 1201 no longer.
  if (!pool.current || pool.current->kept_turn || now - pool.current->at > KEEP_SECS)
    return std::optional<core::Turn>{};
  const Scene scene = *pool.current;
  std::vector<LedgerRef> refs;
  // Takes the pool's references that the opener names, in the pool's order, and stops adding at
  // eight.
  for (const auto& ref : pool.refs)
    if (std::find(scene.ids.begin(), scene.ids.end(), ref.id) != scene.ids.end() && refs.size() < 8) refs.push_back(ref);
  lists::TurnLineInput line;
  line.role = "dovrin";
  line.text = scene.text;
  line.ledger = core::filter_ledger_refs(std::move(refs));
  line.ts = now;
  // Appended before the state is marked, because the mark is the new line's id. If this fails the
  // state is untouched and the opener can still be kept later.
  auto appended = TAMLIX_TRY(lists::append_transcript_turn(data / "transcript.jsonl", std::move(line)));
  // The state may have changed since it was read above. Comparing `at` puts the mark only on the
  // opener that was written, not on one that has replaced it.
  TAMLIX_TRY(change_curiosity_state(data, [&](Pool& p) {
    if (p.current && p.current->at == scene.at) p.current->kept_turn = appended.turn.id;
  }));
  // An empty function is allowed: the line is then kept without telling anyone.
  if (announce) announce(appended.turn);
  return std::optional<core::Turn>(appended.turn);
}

// No recap gives null as a success; a recap that can't be parsed gives the error.
Result<Json> read_recap_json(const fs::path& hq) {
  auto recap = TAMLIX_TRY(parse_recap(hq));
  if (!recap) return Json(nullptr);
  Json out = Json::object();
  out["body"] = recap->body;
  out["title"] = optional_text(recap->title);
  out["by"] = optional_text(recap->by);
  out["written_unix"] = optional_number(recap->written);
  out["period_start_unix"] = optional_number(recap->period_start);
  out["period_end_unix"] = optional_number(recap->period_end);
  out["slot"] = optional_text(recap->slot);
  out["next_unix"] = optional_number(recap->next);
  out["path"] = recap->path;
  return out;
}

void register_curiosity_commands(core::CommandTable& table, AnnounceLine announce) {
  table.add<OpenerArgs>(
      "curiosity_opener", [](const OpenerArgs& a) { return curiosity_opener(a.summoned); }, core::Runs::pool);
  table.add<core::NoArgs>(
      "curiosity_state",
      []() -> Result<CuriosityStateReply> {
        auto paths = TAMLIX_TRY(curiosity_paths());
        return curiosity_state_of(paths.data, paths.home, core::unix_now_secs());
      },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "curiosity_run_now",
      []() -> Result<RunRecord> {
        auto paths = TAMLIX_TRY(curiosity_paths());
        return run_curiosity_pass(paths.data, "asked");
      },
      core::Runs::pool);
  // The handler holds its own copy of `announce`, since it runs long after registration has
  // returned.
  table.add<core::NoArgs>(
      "curiosity_keep_opener",
      [announce]() -> Result<std::optional<core::Turn>> {
        auto paths = TAMLIX_TRY(curiosity_paths());
        return keep_opener(paths.data, core::unix_now_secs(), announce);
      },
      core::Runs::pool);
  // The page names HQ; only the one saved in Settings is read.
  table.add<RecapArgs>(
      "read_recap",
      [](const RecapArgs& a) -> Result<Json> { return read_recap_json(TAMLIX_TRY(core::page_hq_root(a.hq_root))); },
      core::Runs::pool);
}

}  // namespace tamlix::curiosity
