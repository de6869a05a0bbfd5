#pragma once
// Ledger passages shown for a turn, and the curiosity pass's opener in play
// and outcome of its last run (curiosity/openers.json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_browser.hpp"  // Usize

namespace tamlix::core {

// One passage from the memory ledger that a turn was shown.
struct LedgerRef {
  std::uint64_t id = 0;  // the ledger record; "forget this" names it
  double score = 0;
  std::string kind;
  std::optional<std::string> ts;  // as the archivist gave it
  std::string source;             // a file path, or any other source text
  std::string snippet;
  bool redacted = false;
};
TAMLIX_RECORD(LedgerRef,
  field("id", &R::id, req),
  field("score", &R::score, req),
  field("kind", &R::kind, req),
  field("ts", &R::ts, opt | omit_empty),
  field("source", &R::source, req),
  field("snippet", &R::snippet, def),
  field("redacted", &R::redacted, def | omit_empty));

}  // namespace tamlix::core

namespace tamlix::core::curiosity {

// The opener in play for the current scene.
struct Scene {
  std::string text;
  std::string kind;  // "regular", "callback" or another word of the curiosity pass
  std::int64_t at = 0;
  std::optional<std::string> kept_turn;  // the transcript turn that kept it, once answered
  std::vector<std::uint64_t> ids;        // the ledger records it stands on
  std::optional<std::uint64_t> bit;      // for a callback, the inside joke it calls back to
};
TAMLIX_RECORD(Scene,
  field("text", &R::text, req),
  field("kind", &R::kind, req),
  field("at", &R::at, req),
  field("kept_turn", &R::kept_turn, opt_def),
  field("ids", &R::ids, def),
  field("bit", &R::bit, opt_def));

// The outcome of one curiosity pass.
struct RunRecord {
  std::int64_t at = 0;
  bool ok = false;
  std::string why;
  bool lookups_allowed = false;
  std::vector<std::string> looked_up;
  std::vector<std::string> learned;
  std::vector<std::string> kept;
  Usize openers;
  Usize thoughts;
  std::uint64_t secs = 0;
  std::optional<double> cost_usd;
};
TAMLIX_RECORD(RunRecord,
  field("at", &R::at, req),
  field("ok", &R::ok, req),
  field("why", &R::why, req),
  field("lookupsAllowed", &R::lookups_allowed, req),
  field("lookedUp", &R::looked_up, req),
  field("learned", &R::learned, req),
  field("kept", &R::kept, req),
  field("openers", &R::openers, req),
  field("thoughts", &R::thoughts, req),
  field("secs", &R::secs, req),
  field("costUsd", &R::cost_usd, opt));

}  // namespace tamlix::core::curiosity
