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
  (id, req),
  (score, req),
  (kind, req),
  (ts, opt | omit_empty),
  (source, req),
  (snippet),
  (redacted, def | omit_empty));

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
  (text, req),
  (kind, req),
  (at, req),
  (kept_turn, opt_def),
  (ids),
  (bit, opt_def));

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
  (at, req),
  (ok, req),
  (why, req),
  (lookups_allowed, "lookupsAllowed", req),
  (looked_up, "lookedUp", req),
  (learned, req),
  (kept, req),
  (openers, req),
  (thoughts, req),
  (secs, req),
  (cost_usd, "costUsd", opt));

}  // namespace tamlix::core::curiosity
