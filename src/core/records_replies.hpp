#pragma once
// The JSON forms of the command replies whose writers are the core's, the
// transcript line, the held messages of holds.json and the read mark.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/records_links.hpp"
#include "core/records_views.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::core {

// A command's result as the page receives it: the value as compact JSON ("no
// value" as null), or the error sentence unchanged.
template <class T>
Result<std::string> reply_json(const Result<T>& result) {
  if (!result) return fail(result.error());
  return json::write_compact(*result);
}

// ---- Setup and welcome ----

// Whether the first-run walkthrough opens at launch.
struct SetupStateReply {
  std::optional<std::string> done;  // the settings' setup_done
  bool opens_on_launch = false;
};
TAMLIX_RECORD(SetupStateReply,
  (done, opt),
  (opens_on_launch, "opensOnLaunch", req));

// One step of the setup record as its reply shows it.
struct SetupStepView {
  std::string status;
  std::optional<std::string> at;
  json::Json result;  // the step's own value, null when none
};
TAMLIX_RECORD(SetupStepView,
  (status, req),
  (at, opt),
  (result, req));

// The walkthrough's record file as the page resumes from it.
struct SetupRecordReply {
  bool exists = false;
  bool completed = false;
  std::uint32_t schema = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> hq_root;
  std::optional<std::string> provider;
  std::optional<std::string> next;  // the step to resume at
  std::map<std::string, SetupStepView> steps;
};
TAMLIX_RECORD(SetupRecordReply,
  (exists, req),
  (completed, req),
  (schema, req),
  (started_at, "startedAt", opt),
  (completed_at, "completedAt", opt),
  (hq_root, "hqRoot", opt),
  (provider, opt),
  (next, opt),
  (steps, req));

// The first-run tour of an employee copy.
struct WelcomeReply {
  bool employee = false;
  std::optional<std::string> page;
  bool has_deck = false;
  std::optional<std::string> done;
};
TAMLIX_RECORD(WelcomeReply,
  (employee, req),
  (page, opt),
  (has_deck, "hasDeck", req),
  (done, opt));

// ---- Memory and voice ----

// The settings' memory block as the memory screen shows it.
struct MemoryStateReply {
  bool enabled = false;
  std::optional<std::string> setup_ack;
  std::optional<std::string> sensitive_ack;
  std::vector<std::string> sensitive_teams;
  bool ledger_open = false;  // the memory ledger file exists
  bool web_lookups = false;
  bool thinking = false;
};
TAMLIX_RECORD(MemoryStateReply,
  (enabled, req),
  (setup_ack, "setupAck", opt),
  (sensitive_ack, "sensitiveAck", opt),
  (sensitive_teams, "sensitiveTeams", req),
  (ledger_open, "ledgerOpen", req),
  (web_lookups, "webLookups", req),
  (thinking, req));

MemoryStateReply memory_state_reply(const MemorySettings& memory, bool ledger_open);

enum class SpeechState { off, idle, starting, ready, failed, unsupported };
TAMLIX_WORDS(SpeechState,
  {SpeechState::off, "off"}, {SpeechState::idle, "idle"}, {SpeechState::starting, "starting"},
  {SpeechState::ready, "ready"}, {SpeechState::failed, "failed"}, {SpeechState::unsupported, "unsupported"});

struct SpeechReply {
  SpeechState state = SpeechState::off;
  std::optional<std::string> reason;  // why the last start failed or speech is unsupported
  bool first_run = false;             // the sidecar's first start here; its model may be downloading
};
TAMLIX_RECORD(SpeechReply,
  (state, req),
  (reason, opt),
  (first_run, "firstRun", req));

// ---- Browser ----

struct ProtectedSitesReply {
  std::vector<std::string> builtin;
  std::vector<std::string> add;     // the owner's own additions
  std::vector<std::string> remove;  // built-in domains the owner took off
};
TAMLIX_RECORD(ProtectedSitesReply,
  (builtin, req),
  (add, req),
  (remove, req));

// A web page's notification shown in the drawer.
struct SiteNotice {
  std::uint64_t id = 0;
  std::uint32_t tab = 0;
  std::uint64_t n = 0;  // the page's own count, for its click and close handlers
  std::string origin;
  std::string host;
  std::string site;
  std::string title;
  std::string body;
  std::string tag;
  std::int64_t ts = 0;
};
TAMLIX_RECORD(SiteNotice,
  (id, req),
  (tab, req),
  (n, req),
  (origin, req),
  (host, req),
  (site, req),
  (title, req),
  (body, req),
  (tag, req),
  (ts, req));

struct PageReply {
  std::string path;
  std::string text;  // the page's HTML
  std::optional<std::string> url;
};
TAMLIX_RECORD(PageReply,
  (path, req),
  (text, req),
  (url, opt));

// ---- Brains ----

// One level of the model dial.
struct LevelProfile {
  std::string level;
  std::string rationale;  // what the level trades
  std::map<std::string, std::string> tiers;
  std::string source;
};
TAMLIX_RECORD(LevelProfile,
  (level, req),
  (rationale, req),
  (tiers, req),
  (source, req));

// The dial's words on a master brain other than Viviro.
struct BrainNote {
  std::string brain;
  std::string line;
  std::map<std::string, std::string> hints;       // by level
  std::map<std::string, std::string> rationales;  // by level
};
TAMLIX_RECORD(BrainNote,
  (brain, req),
  (line, req),
  (hints, req),
  (rationales, req));

// The model dial.
struct ModelProfileReply {
  bool available = false;
  std::optional<std::string> reason;
  std::optional<std::string> profile;  // "max", "balanced", "eco" or "custom"
  std::optional<std::string> switched_at;
  std::optional<std::string> switched_to;
  std::vector<LevelProfile> levels;
  std::string keeper;  // "app" when the application keeps the level
  std::optional<BrainNote> brain_note;
  std::optional<ViviroModelTable> viviro;
  std::optional<CodexModelTable> codex;
};
TAMLIX_RECORD(ModelProfileReply,
  (available, req),
  (reason, opt),
  (profile, opt),
  (switched_at, opt),
  (switched_to, opt),
  (levels, req),
  (keeper, req),
  (brain_note, opt | omit_empty),
  (viviro, opt | omit_empty),
  (codex, opt | omit_empty));

// ---- Phone link ----

struct FirewallNet {
  std::string name;
  std::string category;
  bool tailscale = false;
  std::string state;  // the firewall's answer for the phone link: "allowed", "unasked", "blocked", ...
};
TAMLIX_RECORD(FirewallNet,
  (name, req),
  (category, req),
  (tailscale, req),
  (state, req));

// Answered as null when the command has no value.
struct FirewallReply {
  std::vector<FirewallNet> nets;
  bool ok = false;  // the phone link is let through
};
TAMLIX_RECORD(FirewallReply,
  (nets, req),
  (ok, req));

// ---- Transcript and held messages ----

// One line of transcript.jsonl.
struct Turn {
  std::string id;
  std::string role;
  std::string text;
  std::int64_t ts = 0;
  std::optional<std::string> report_path;
  std::vector<std::string> action_items;
  std::vector<std::string> action_items_done;
  std::optional<std::uint64_t> turn_id;
  std::optional<std::string> ask_id;
  bool ask_answered = false;
  std::vector<LedgerRef> ledger;
  std::optional<std::string> crossed;
  std::vector<TurnLink> links;
  bool quiet = false;
  std::vector<std::string> missing;
};
TAMLIX_RECORD(Turn,
  (id, req),
  (role, req),
  (text, req),
  (ts, req),
  (report_path, opt | omit_empty),
  (action_items, def | omit_empty),
  (action_items_done, def | omit_empty),
  (turn_id, opt | omit_empty),
  (ask_id, opt | omit_empty),
  (ask_answered, def | omit_empty),
  (ledger, def | omit_empty),
  (crossed, opt | omit_empty),
  (links, def | omit_empty),
  (quiet, def | omit_empty),
  (missing, def | omit_empty));

// One held message.
struct StoredHold {
  std::string id;
  std::string text;
  std::int64_t ts = 0;
  std::optional<std::string> ask_id;
};
TAMLIX_RECORD(StoredHold,
  (id, req),
  (text, req),
  (ts, req),
  (ask_id, opt | omit_empty));

// holds.json: the held messages in send order.
struct StoredFile {
  std::vector<StoredHold> holds;
};
TAMLIX_RECORD(StoredFile, (holds, req));

// The held messages as one compact JSON array.
std::string holds_json(const std::vector<StoredHold>& holds);

// The held messages of the holds file at `path`, in send order. A missing or
// blank file holds none; errors "could not read {}: {}" and
// "{} could not be read as held messages: {}".
Result<std::vector<StoredHold>> list_holds(const std::filesystem::path& path);

}  // namespace tamlix::core

namespace tamlix::core::read_mark {

// The newest reply read on one device.
struct Mark {
  std::string id;
  std::int64_t ts = 0;
  std::string by;  // the device: "phone", "mac"
};
TAMLIX_RECORD(Mark,
  (id, req),
  (ts, req),
  (by, req));

}  // namespace tamlix::core::read_mark

namespace tamlix::core {

// The mark as compact JSON {"id","ts","by"}, for read-mark.json and its event.
std::string write_read_mark_json(const read_mark::Mark& mark);

}  // namespace tamlix::core
