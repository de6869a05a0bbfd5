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
  field("done", &R::done, opt),
  field("opensOnLaunch", &R::opens_on_launch, req));

// One step of the setup record as its reply shows it.
struct SetupStepView {
  std::string status;
  std::optional<std::string> at;
  json::Json result;  // the step's own value, null when none
};
TAMLIX_RECORD(SetupStepView,
  field("status", &R::status, req),
  field("at", &R::at, opt),
  field("result", &R::result, req));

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
  field("exists", &R::exists, req),
  field("completed", &R::completed, req),
  field("schema", &R::schema, req),
  field("startedAt", &R::started_at, opt),
  field("completedAt", &R::completed_at, opt),
  field("hqRoot", &R::hq_root, opt),
  field("provider", &R::provider, opt),
  field("next", &R::next, opt),
  field("steps", &R::steps, req));

// The first-run tour of an employee copy.
struct WelcomeReply {
  bool employee = false;
  std::optional<std::string> page;
  bool has_deck = false;
  std::optional<std::string> done;
};
TAMLIX_RECORD(WelcomeReply,
  field("employee", &R::employee, req),
  field("page", &R::page, opt),
  field("hasDeck", &R::has_deck, req),
  field("done", &R::done, opt));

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
  field("enabled", &R::enabled, req),
  field("setupAck", &R::setup_ack, opt),
  field("sensitiveAck", &R::sensitive_ack, opt),
  field("sensitiveTeams", &R::sensitive_teams, req),
  field("ledgerOpen", &R::ledger_open, req),
  field("webLookups", &R::web_lookups, req),
  field("thinking", &R::thinking, req));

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
  field("state", &R::state, req),
  field("reason", &R::reason, opt),
  field("firstRun", &R::first_run, req));

// ---- Browser ----

struct ProtectedSitesReply {
  std::vector<std::string> builtin;
  std::vector<std::string> add;     // the owner's own additions
  std::vector<std::string> remove;  // built-in domains the owner took off
};
TAMLIX_RECORD(ProtectedSitesReply,
  field("builtin", &R::builtin, req),
  field("add", &R::add, req),
  field("remove", &R::remove, req));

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
  field("id", &R::id, req),
  field("tab", &R::tab, req),
  field("n", &R::n, req),
  field("origin", &R::origin, req),
  field("host", &R::host, req),
  field("site", &R::site, req),
  field("title", &R::title, req),
  field("body", &R::body, req),
  field("tag", &R::tag, req),
  field("ts", &R::ts, req));

struct PageReply {
  std::string path;
  std::string text;  // the page's HTML
  std::optional<std::string> url;
};
TAMLIX_RECORD(PageReply,
  field("path", &R::path, req),
  field("text", &R::text, req),
  field("url", &R::url, opt));

// ---- Brains ----

// One level of the model dial.
struct LevelProfile {
  std::string level;
  std::string rationale;  // what the level trades
  std::map<std::string, std::string> tiers;
  std::string source;
};
TAMLIX_RECORD(LevelProfile,
  field("level", &R::level, req),
  field("rationale", &R::rationale, req),
  field("tiers", &R::tiers, req),
  field("source", &R::source, req));

// The dial's words on a master brain other than Viviro.
struct BrainNote {
  std::string brain;
  std::string line;
  std::map<std::string, std::string> hints;       // by level
  std::map<std::string, std::string> rationales;  // by level
};
TAMLIX_RECORD(BrainNote,
  field("brain", &R::brain, req),
  field("line", &R::line, req),
  field("hints", &R::hints, req),
  field("rationales", &R::rationales, req));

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
  field("available", &R::available, req),
  field("reason", &R::reason, opt),
  field("profile", &R::profile, opt),
  field("switched_at", &R::switched_at, opt),
  field("switched_to", &R::switched_to, opt),
  field("levels", &R::levels, req),
  field("keeper", &R::keeper, req),
  field("brain_note", &R::brain_note, opt | omit_empty),
  field("viviro", &R::viviro, opt | omit_empty),
  field("codex", &R::codex, opt | omit_empty));

// ---- Phone link ----

struct FirewallNet {
  std::string name;
  std::string category;
  bool tailscale = false;
  std::string state;  // the firewall's answer for the phone link: "allowed", "unasked", "blocked", ...
};
TAMLIX_RECORD(FirewallNet,
  field("name", &R::name, req),
  field("category", &R::category, req),
  field("tailscale", &R::tailscale, req),
  field("state", &R::state, req));

// Answered as null when the command has no value.
struct FirewallReply {
  std::vector<FirewallNet> nets;
  bool ok = false;  // the phone link is let through
};
TAMLIX_RECORD(FirewallReply,
  field("nets", &R::nets, req),
  field("ok", &R::ok, req));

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
  field("id", &R::id, req),
  field("role", &R::role, req),
  field("text", &R::text, req),
  field("ts", &R::ts, req),
  field("report_path", &R::report_path, opt | omit_empty),
  field("action_items", &R::action_items, def | omit_empty),
  field("action_items_done", &R::action_items_done, def | omit_empty),
  field("turn_id", &R::turn_id, opt | omit_empty),
  field("ask_id", &R::ask_id, opt | omit_empty),
  field("ask_answered", &R::ask_answered, def | omit_empty),
  field("ledger", &R::ledger, def | omit_empty),
  field("crossed", &R::crossed, opt | omit_empty),
  field("links", &R::links, def | omit_empty),
  field("quiet", &R::quiet, def | omit_empty),
  field("missing", &R::missing, def | omit_empty));

// One held message.
struct StoredHold {
  std::string id;
  std::string text;
  std::int64_t ts = 0;
  std::optional<std::string> ask_id;
};
TAMLIX_RECORD(StoredHold,
  field("id", &R::id, req),
  field("text", &R::text, req),
  field("ts", &R::ts, req),
  field("ask_id", &R::ask_id, opt | omit_empty));

// holds.json: the held messages in send order.
struct StoredFile {
  std::vector<StoredHold> holds;
};
TAMLIX_RECORD(StoredFile, field("holds", &R::holds, req));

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
  field("id", &R::id, req),
  field("ts", &R::ts, req),
  field("by", &R::by, req));

}  // namespace tamlix::core::read_mark

namespace tamlix::core {

// The mark as compact JSON {"id","ts","by"}, for read-mark.json and its event.
std::string write_read_mark_json(const read_mark::Mark& mark);

}  // namespace tamlix::core
