#pragma once
// Small records several features share: the links under a turn's reply, the
// video sites picture-in-picture watches, and the report-bodies switches view.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_views.hpp"  // ReportBodiesTeam
#include "core/result.hpp"

namespace tamlix::core {

// One thing a turn touched, shown as a button under the reply.
struct TurnLink {
  std::string kind;
  std::string label;
  std::string target;   // a path, project, address, app or report
  std::string verb;     // for a file, the word its button uses for the file's kind
  std::string tool_id;  // the tool call that produced it, or a fixed id such as "app-queue"
};
TAMLIX_RECORD(TurnLink,
  (kind, req),
  (label, req),
  (target, def | omit_empty),
  (verb, def | omit_empty),
  (tool_id, def | omit_empty));

// No reply carries more links than this.
inline constexpr std::size_t MAX_TURN_LINKS = 12;
// A link of that kind and target labelled by the text's first non-blank
// line, trimmed, cut to 119 characters and "…" when it has 121 or more.
TurnLink link_record(std::string_view kind, std::string_view text, std::string_view target);
// Adds the link unless the list is full or holds an equal one (same kind,
// label and target, or same tool id, kind and target); true when added.
bool add_turn_link(std::vector<TurnLink>& links, TurnLink link);
// The link for a page she opened: http, https and file addresses only.
std::optional<TurnLink> page_link(std::string_view address);

// The report-bodies switches as read_report_bodies and set_report_bodies
// answer them (through reply_json); every key is always written.
struct ReportBodiesView {
  std::string path;  // full path of report-bodies.json
  bool exists = false;
  bool valid = false;  // when false every team counts as off until the file is mended
  std::optional<std::string> error;
  bool seeded = false;  // the one-time seeding from the memory ledger was done
  std::optional<std::string> seeded_at;
  std::vector<ReportBodiesTeam> teams;  // registry teams first, in its order
};
TAMLIX_RECORD(ReportBodiesView,
  (path, req),
  (exists, req),
  (valid, req),
  (error, opt),
  (seeded, req),
  (seeded_at, "seededAt", opt),
  (teams, req));

}  // namespace tamlix::core

namespace tamlix::core::pip {

// Which video sites picture-in-picture watches; both on unless turned off.
struct Sites {
  bool youtube = true;
  bool twitch = true;
};
TAMLIX_RECORD(Sites,
  (youtube),
  (twitch));

}  // namespace tamlix::core::pip
