/*
 * Answers short status questions from the files under the HQ root, without a model. status_reflex
 * normalises the message once, find_kind picks a topic from it, decline_reason decides whether it
 * is a question or just talk, and answer runs the one lookup for that topic. The lookups read
 * their files anew on each call and return finished sentences. A file that can't be read therefore
 * becomes part of an answer, while LookupError is kept for an HQ root that is no directory.
 */
#include "reflexes/reflex.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <map>

#include "context/local_time.hpp"
#include "context/personality.hpp"
#include "context/small_routines.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/todo.hpp"
#include "projects/registry_rows.hpp"
#include "reflexes/words.hpp"
#include "reports/registry.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reflexes {

namespace fs = std::filesystem;

namespace {

// One of these must be present before find_kind reads STATUS.json to look for a team name. Without
// a cue, naming a team does nothing.
constexpr std::string_view kLastTaskCues[] = {"last", "did", "doing", "been", "working on", "up to", "status"};
constexpr std::string_view kRunningPhrases[] = {
    "whats running",       "what is running",       "anything running",      "anyone running",
    "whos running",        "who is running",        "whos working",          "who is working",
    "who is busy",         "whats live",            "what is live",          "are the teams running",
    "what are the teams doing", "the team working on", "the teams working on", "everyone working on",
    "anyone working on",   "being worked on",       "the team doing",        "everyone doing"};
constexpr std::string_view kQueueNouns[] = {"queue", "queued"};
constexpr std::string_view kNeedsOwner[] = {"needs owner", "waiting on me", "waiting for me"};
constexpr std::string_view kAsksNouns[] = {"asks", "decisions", "decision"};
constexpr std::string_view kTodoNouns[] = {"todo", "todos", "to do", "to do list", "todo list"};
constexpr std::string_view kProjectNouns[] = {"projects", "project"};
constexpr std::string_view kProjectCues[] = {"how many", "many", "active", "backlog", "list", "count"};
// Only the first word of the message is compared with this list, so "please what is running" does
// not lead with a query word.
constexpr std::string_view kQueryWords[] = {"what", "whats", "how", "hows", "any",  "anything", "anyone", "anybody",
                                            "is",   "are",   "do",  "does", "did",  "has",      "have",   "was",
                                            "were", "who",   "whos", "which", "where", "wheres"};
// The second condition for a topic noun inside a longer question. "what" stands in both lists and
// meets both conditions by itself, while "is the queue empty" has a query word but no cue and is
// declined.
constexpr std::string_view kCues[] = {"what",   "whats",  "how many", "how much", "how deep", "how long", "how big",
                                      "any",    "anything", "open",   "pending",  "outstanding", "left",  "count",
                                      "status", "is there", "are there", "do i have", "in my",  "on my"};
// Dropped before noun_alone compares what is left, so "show my pending decisions" counts as
// "decisions".
constexpr std::string_view kNoise[] = {"my", "the", "a", "all", "me", "please", "show", "list", "pending", "any", "current"};
// A single one of these declines the message even if it leads with a query word: "what should the
// queue hold" stops at "should". Adding a common word here silences every lookup whose question
// uses it.
constexpr std::string_view kTalkMarkers[] = {
    "that",     "which",   "when",    "because",  "but",      "if",       "since",   "while",    "although", "though",
    "unless",   "until",   "not",     "never",    "no",       "doesnt",   "dont",    "didnt",    "isnt",     "arent",
    "wasnt",    "werent",  "cant",    "wont",     "shouldnt", "why",      "wrong",   "broken",   "bug",      "buggy",
    "truncated", "truncate", "missing", "stuck",  "fix",      "keeps",    "keep",    "should",   "instead",  "again",
    "already",  "make",    "change",  "put",      "add",      "mark",     "clear",   "remove",   "delete",   "move",
    "answer",   "answered", "tick",   "untick",   "uncheck",  "archive",  "drop",    "cancel",   "reorder",  "sort",
    "rename",   "send",    "dispatch", "append",  "create",   "write",    "edit",    "resolve",  "dismiss",  "approve",
    "reject",   "hide",    "go",      "navigate", "happened", "happening", "up with", "going on", "bad",     "worse",
    "worst",    "good",    "better",  "great",    "nice",     "terrible", "awful",   "lazy",     "slacking", "slow",
    "stale",    "weird",   "odd",     "strange",  "ugly",     "confusing", "thanks", "thank",    "job",      "sucks"};

// Eight words still pass, nine are declined.
constexpr std::size_t kMaxLookupWords = 8;
// An entry is stale only when older than this, so one exactly 900 seconds old still counts as
// running. running_lookup prints the value in whole minutes, here 15, so a value that is no
// multiple of 60 would be rounded down in the text.
constexpr std::int64_t kStaleSecs = 900;

// A new kind needs a case in Found::name and in answer, and one in noun_alone if its noun may
// stand alone.
enum class Kind { team, running, queue, asks, todo, projects };
// A query has to lead with a query word. A topic may also be the bare noun, as in "decisions?".
enum class Shape { query, topic };

struct Found {
  Kind kind;
  Shape shape;
  // Filled only for Kind::team and empty for the other kinds. It holds the key as spelled in
  // STATUS.json, because answer looks the entry up by it.
  std::string team;  // for a team's last task
  // The label of the lookup in the log lines and in a declined reason.
  std::string name() const {
    switch (kind) {
      case Kind::team: return context::status_subject_label(context::StatusTeam{team});
      case Kind::running: return context::status_subject_label(context::StatusTopic::running);
      case Kind::queue: return context::status_subject_label(context::StatusTopic::queue);
      case Kind::asks: return context::status_subject_label(context::StatusTopic::asks);
      case Kind::todo: return context::status_subject_label(context::StatusTopic::todo);
      case Kind::projects: return context::status_subject_label(context::StatusTopic::projects);
    }
    return "";
  }
};

// Expects text that went through padded_words; the table entries themselves carry no padding.
template <typename List>
bool any_phrase(std::string_view padded, const List& phrases) {
  for (std::string_view p : phrases)
    if (has_padded_phrase(padded, p)) return true;
  return false;
}

// Writes the text as a JSON string, so quotes and line breaks are escaped and the log entry stays
// on one line. With the replace handler, invalid UTF-8 is substituted; the default handler would
// throw in the middle of a lookup.
std::string debug_quoted(std::string_view text) {
  return core::json::Json(std::string(text)).dump(-1, ' ', false, core::json::Json::error_handler_t::replace);
}

// An entry that is no object, a missing key, a value that is no string and a blank string all give
// "", so callers need only one test for absence.
std::string trimmed(const core::json::Json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return std::string(core::trim_text(it->get_ref<const std::string&>()));
}

core::Result<core::json::Json> read_status(const fs::path& hq_root) {
  return reports::read_status_json(hq_root / "STATUS.json");
}

// The result refers either into the given status or to the static empty object. The caller must
// keep status alive while using it, and a local in place of the static would leave a dangling
// reference.
const core::json::Json& teams_of(const core::json::Json& status) {
  static const core::json::Json none = core::json::Json::object();
  auto it = status.find("teams");
  return it != status.end() && it->is_object() ? *it : none;
}

// A missing or unreadable "since" gives false, so an entry without a usable stamp is treated as
// current.
bool is_stale(const core::json::Json& entry, std::int64_t now) {
  auto since = core::parse_utc_stamp(trimmed(entry, "since"));
  return since && now - *since > kStaleSecs;
}

// Tries the current task first, then the last task, then a sentence saying that none is recorded.
// Report and stamp are added to whichever was chosen.
std::string team_status_line(const core::json::Json& entry, const std::string& team, std::int64_t now) {
  std::string text;
  std::string state_word = "idle";
  // is_object has to come first, since value() throws on any other JSON type, and answer passes a
  // null entry when the team is not found.
  if (entry.is_object() && entry.value("state", "") == "running") {
    const bool stale = is_stale(entry, now);
    const std::string task = trimmed(entry, "task");
    if (!stale && !task.empty()) text = fmt::format("{} is running \"{}\".", team, clip_120(task));
    // The word is seen only when there is no last task either. A running entry without task text
    // thus gives "is running and STATUS.json records no last task for it".
    state_word = stale ? "stale" : "running";
  }
  if (text.empty()) {
    const std::string last = trimmed(entry, "last_task");
    text = last.empty() ? fmt::format("{} is {} and STATUS.json records no last task for it.", team, state_word)
                        : fmt::format("{} last did \"{}\".", team, clip_120(last));
  }
  if (auto report = trimmed(entry, "last_report"); !report.empty()) text += " report: " + clip_120(report);
  if (auto since = trimmed(entry, "since"); !since.empty()) text += fmt::format(" (since {})", since);
  return text;
}

// The team named in the message: the longest name, the first of equal ones.
std::optional<std::string> named_team(const core::json::Json& status, std::string_view padded) {
  std::optional<std::string> best;
  for (const auto& [name, entry] : teams_of(status).items()) {
    // The name goes through the same normalising as the message so that both sides compare alike.
    // The trim takes the padding off again, because has_padded_phrase is given bare phrases.
    const std::string form(core::trim_text(padded_words(name)));
    if (form.empty() || !has_padded_phrase(padded, form)) continue;
    // With teams "web" and "web api", "what did web api do last" matches both, and the longer name
    // wins.
    if (!best || name.size() > best->size()) best = name;
  }
  return best;
}

// The first match wins, so the order of the tests is the priority: a named team beats every topic,
// and a message with both "queue" and "decisions" is about the queue. If STATUS.json can't be
// read, the team test is skipped silently and the topics are still tried.
std::optional<Found> find_kind(const fs::path& hq_root, std::string_view padded) {
  if (any_phrase(padded, kLastTaskCues))
    if (auto status = read_status(hq_root))
      if (auto team = named_team(*status, padded)) return Found{Kind::team, Shape::query, *team};
  if (any_phrase(padded, kRunningPhrases)) return Found{Kind::running, Shape::query, {}};
  if (any_phrase(padded, kQueueNouns)) return Found{Kind::queue, Shape::topic, {}};
  // Tested before the nouns because these phrases are query-shaped: "waiting on me" alone is
  // declined, while "asks" alone is answered.
  if (any_phrase(padded, kNeedsOwner)) return Found{Kind::asks, Shape::query, {}};
  if (any_phrase(padded, kAsksNouns)) return Found{Kind::asks, Shape::topic, {}};
  if (any_phrase(padded, kTodoNouns)) return Found{Kind::todo, Shape::topic, {}};
  // The noun alone is not enough here. "how many projects" matches, while plain "projects" names
  // no topic and is declined without a reason.
  if (any_phrase(padded, kProjectNouns) && any_phrase(padded, kProjectCues)) return Found{Kind::projects, Shape::query, {}};
  return std::nullopt;
}

bool noun_alone(Kind kind, const std::vector<std::string>& words) {
  std::vector<std::string> rest;
  for (const auto& w : words)
    if (!listed(kNoise, w)) rest.push_back(w);
  const std::string joined = join_words(rest);
  switch (kind) {
    case Kind::queue: return listed(kQueueNouns, joined);
    case Kind::asks: return listed(kAsksNouns, joined);
    case Kind::todo: return listed(kTodoNouns, joined);
    default: return false;
  }
}

// Why a message that named a topic is no lookup; none when it is one.
std::optional<std::string> decline_reason(const Found& found, std::string_view padded) {
  const auto words = blank_words(padded);
  if (words.size() > kMaxLookupWords)
    return fmt::format("{} words — a reflex lookup is at most {}", words.size(), kMaxLookupWords);
  // The marker reported is the first in table order, not the first in the message.
  for (std::string_view marker : kTalkMarkers)
    if (has_padded_phrase(padded, marker))
      return fmt::format("contains \"{}\", which marks talk rather than a lookup", marker);
  if (found.shape == Shape::query) {
    if (leads_with_query_word(padded)) return std::nullopt;
    return std::string("not query-shaped: does not lead with a query word (what, how, any…)");
  }
  if (noun_alone(found.kind, words)) return std::nullopt;
  if (leads_with_query_word(padded) && any_phrase(padded, kCues)) return std::nullopt;
  return std::string(
      "not query-shaped: a topic noun needs a leading query word plus a cue (what, how many, any…) or to stand alone "
      "(\"decisions?\")");
}

// Parts follow the iteration order of the map. The callers pass a std::map, so the order is
// stable: done 3 and open 2 give "3 done and 2 open".
template <typename Map>
std::string counted_parts(const Map& counts) {
  std::vector<std::string> parts;
  for (const auto& [status, n] : counts) parts.push_back(fmt::format("{} {}", n, status));
  return join_and(parts);
}

std::string answer(const fs::path& hq_root, const Found& found, std::int64_t now) {
  switch (found.kind) {
    case Kind::team: {
      // This is a second read; find_kind read the file earlier to find the name. The team can be
      // gone by now, and the null entry passed below then yields the idle sentence.
      auto status = read_status(hq_root);
      if (!status) return fmt::format("i couldn't read {}: {}", (hq_root / "STATUS.json").string(), status.error());
      const auto& teams = teams_of(*status);
      auto it = teams.find(found.team);
      return team_status_line(it == teams.end() ? core::json::Json() : *it, found.team, now);
    }
    case Kind::running: return running_lookup(hq_root, now);
    case Kind::queue: return queue_lookup(hq_root);
    case Kind::asks: return asks_lookup(hq_root);
    case Kind::todo: return todo_lookup(hq_root);
    case Kind::projects: return projects_lookup(hq_root);
  }
  return "";
}

}  // namespace

bool leads_with_query_word(std::string_view padded) {
  const auto words = blank_words(padded);
  return !words.empty() && listed(kQueryWords, words.front());
}

// Trims before measuring, so outer blanks don't count towards the limit, and text of exactly 120
// comes back whole. The second trim removes a blank that the cut may leave before the ellipsis,
// which itself comes on top of the 120.
std::string clip_120(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (core::char_count(t) <= 120) return std::string(t);
  return std::string(core::trim_text(core::first_chars(t, 120))) + "…";
}

// Two items are joined without a comma, three or more with one before the "and": "a, b, and c".
std::string join_and(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  if (items.size() == 2) return fmt::format("{} and {}", items[0], items[1]);
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) out += items[i] + ", ";
  return out + "and " + items.back();
}

// A decline carries a reason only when a topic was recognised but the wording was no lookup. A
// message without words or without a topic gets an empty decline.
StatusLookup status_reflex(const fs::path& hq_root, std::string_view message) {
  // With the error code, is_directory returns false on a failure instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(hq_root, ec)) return LookupError{fmt::format("HQ root is not a directory: {}", hq_root.string())};
  const std::string padded = padded_words(message);
  if (blank_words(padded).empty()) return LookupDecline{};
  const auto found = find_kind(hq_root, padded);
  if (!found) return LookupDecline{};
  if (auto reason = decline_reason(*found, padded)) {
    core::debug_linef("reflex declined {}: {}; passing to the brain: {}", found->name(), *reason, debug_quoted(clip_120(message)));
    return LookupDecline{fmt::format("{}: {}", found->name(), *reason)};
  }
  core::debug_linef("reflex fired {} (no model): {}", found->name(), debug_quoted(clip_120(message)));
  // The clock is read once and handed down, so every entry in one answer is judged stale against
  // the same moment.
  return LookupAnswer{context::styled(context::current_tone(), answer(hq_root, *found, core::unix_now_secs()))};
}

std::string running_lookup(const fs::path& hq_root, std::int64_t now) {
  auto status = read_status(hq_root);
  if (!status) return fmt::format("i couldn't read {}: {}", (hq_root / "STATUS.json").string(), status.error());
  std::map<std::string, const core::json::Json*> teams;  // byte order of the names
  // The map holds pointers into the parsed status, which therefore has to live until the loop
  // below is done.
  for (const auto& [name, entry] : teams_of(*status).items()) teams.emplace(name, &entry);
  std::vector<std::string> live, stale;
  for (const auto& [name, entry] : teams) {
    if (!entry->is_object() || entry->value("state", "") != "running") continue;
    // Stale entries are kept out of the live count and named in a sentence of their own, so the
    // text can open with "nothing is running." and still mention one.
    if (is_stale(*entry, now)) {
      stale.push_back(name);
      continue;
    }
    const std::string task = trimmed(*entry, "task");
    live.push_back(task.empty() ? name : fmt::format("{} — \"{}\"", name, clip_120(task)));
  }
  std::string text = live.empty()       ? std::string("nothing is running.")
                     : live.size() == 1 ? fmt::format("{} is running.", live[0])
                                        : fmt::format("{} are running.", join_and(live));
  if (!stale.empty())
    text += fmt::format(" {} still says running but hasn't updated in over {} minutes, so the light is stale.",
                        join_and(stale), kStaleSecs / 60);
  if (auto updated = trimmed(*status, "updated"); !updated.empty()) text += fmt::format(" STATUS.json last changed {}.", updated);
  return text;
}

std::string queue_lookup(const fs::path& hq_root) {
  auto rows = lists::read_queue(hq_root, 0, false);
  if (!rows) return fmt::format("i couldn't read the queue: {}", rows.error());
  if (rows->empty())
    return fmt::format("{} has no rows. you haven't asked for anything that isn't already done.",
                       (hq_root / "QUEUE.md").string());
  // Rows of every status are counted, done ones included: two done and one open give "3 in the
  // queue — 2 done and 1 open."
  std::map<std::string, std::size_t> counts;
  for (const auto& row : *rows) ++counts[row.status];
  std::string text = fmt::format("{} in the queue — {}.", rows->size(), counted_parts(counts));
  // Any status other than "done" counts as open here. Calling the first such row the newest relies
  // on read_queue returning the newest first.
  for (const auto& row : *rows)
    if (row.status != "done") {
      text += fmt::format(" newest open one: \"{}\".", clip_120(row.text));
      break;
    }
  return text;
}

std::string asks_lookup(const fs::path& hq_root) {
  auto asks = lists::read_asks_rows(hq_root, 0, lists::default_asks_sources());
  if (!asks) return fmt::format("i couldn't read the asks: {}", asks.error());
  const std::string label =
      asks->curated ? "ASKS.md" : "the computed NEEDS OWNER harvest (ASKS.md isn't written yet)";
  // These point into asks->items, so asks must outlive them. Their order is kept, and open[0] is
  // called the newest on the strength of it.
  std::vector<const lists::Ask*> open;
  for (const auto& a : asks->items)
    if (a.state == "open") open.push_back(&a);
  if (open.empty()) return fmt::format("nothing open in {}.", label);
  std::string text = fmt::format("{} open in {}. newest: \"{}\"", open.size(), label, clip_120(open[0]->text));
  // The team is optional and may be blank; in both cases the dash is left out and only the closing
  // full stop follows.
  if (open[0]->team && !core::trim_text(*open[0]->team).empty()) text += " — " + *open[0]->team;
  return text + ".";
}

std::string todo_lookup(const fs::path& hq_root) {
  const fs::path file = hq_root / "TODO.md";
  auto entries = lists::read_todo_file(file);
  if (!entries) return fmt::format("i couldn't read {}: {}", file.string(), entries.error());
  // There are two levels to check: the outer one holds a read error, the inner one is empty when
  // there is no file.
  if (!*entries) return fmt::format("there is no {}.", file.string());
  std::size_t total = 0, unchecked = 0;
  const lists::ActionItem* top = nullptr;
  for (const auto& item : **entries) {
    // checked is unset for an item without a checkbox. Such items are skipped before the value is
    // read and don't count towards the total.
    if (!item.checked) continue;
    ++total;
    if (*item.checked) continue;
    ++unchecked;
    if (!top) top = &item;
  }
  if (total == 0) return fmt::format("{} has no checkbox items.", file.string());
  std::string text = fmt::format("{} of {} still unchecked on the todo.", unchecked, total);
  if (top) text += fmt::format(" top one: \"{}\".", clip_120(top->text));
  return text;
}

std::string projects_lookup(const fs::path& hq_root) {
  const fs::path file = core::teams_dir(hq_root) / "REGISTRY.md";
  std::error_code ec;
  // A missing registry is caught before the read and worded with the system's text for ENOENT.
  if (!fs::exists(file, ec)) return fmt::format("i couldn't read {}: {}", file.string(), core::os_error_text(ENOENT));
  auto text = core::read_text_or_error(file);
  if (!text) return fmt::format("i couldn't read {}: {}", file.string(), text.error());
  std::map<std::string, std::size_t> counts;
  std::size_t rows = 0;
  for (const auto& section : reports::registry_table_rows(*text))
    for (const auto& row : section.rows) {
      ++rows;
      std::string label;
      if (auto cell = row.columns.find("Status"); cell != row.columns.end()) {
        std::string_view s = core::trim_text(cell->second);
        while (!s.empty() && s.front() == '`') s.remove_prefix(1);
        while (!s.empty() && s.back() == '`') s.remove_suffix(1);
        // Takes the first word of the cell and strips what surrounds it: "`active` (since May)"
        // loses its leading backtick above, gives "active`" as first word and ends as "active".
        if (auto words = space_words(s); !words.empty()) label = trim_non_alnum(words.front());
      }
      // A row with no Status column or an empty cell is counted as "unlabelled", so the parts add
      // up to the number of rows.
      ++counts[label.empty() ? "unlabelled" : label];
    }
  if (rows == 0) return fmt::format("{} lists no project rows.", file.string());
  return fmt::format("{} projects in the registry — {}.", rows, counted_parts(counts));
}

}  // namespace tamlix::reflexes
