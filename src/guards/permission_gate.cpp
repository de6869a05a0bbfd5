/*
 * Holds a tool call until the owner has answered a question about it. tamlix_gate_ask appends the
 * question to a shared list and sleeps on a private channel, which decide_gate,
 * withdraw_turn_gates or the deadline ends. Only the front question is on show, and whoever
 * removes it announces the next. Where locks nest, the order lock comes first, then the table's,
 * then a channel's. describe_gate_request wraps this for brain tool calls: it builds the question
 * from JSON, asks, and turns the outcome into an allow or deny reply.
 */
#include "guards/permission_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/guard.hpp"

namespace tamlix::guards {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

// ---- The single-use answer channel ----

// Shared by the asker (the receiving end) and the table entry (the sending
// end). Dropping the sending end unanswered wakes the asker at once.
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<GateAnswer> answer;
  bool dropped = false;
};

// Gives one signal at most: an answer through send, or dropped when it is destroyed or assigned
// over. After that, or once moved from, its state is null and both calls do nothing. The list
// relies on this when an erase shifts later entries forward, since no asker wakes by mistake.
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  AnswerSender(AnswerSender&&) noexcept = default;
  AnswerSender& operator=(AnswerSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender() { drop(); }

  void send(GateAnswer answer) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->answer = answer;
    }
    state_->ready.notify_all();
    // Letting go of the state here keeps the destructor from marking an answered channel as
    // dropped.
    state_.reset();
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->dropped = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<ChannelState> state_;
};

struct GateEntry {
  GateQuestion question;
  AnswerSender sender;
};

// ---- The process-wide state ----

struct GateTable {
  std::mutex mutex;
  std::vector<GateEntry> entries;
  // Set when list work failed while the lock was held; it never clears.
  bool poisoned = false;
};

GateTable& table() {
  static GateTable t;
  return t;
}

// Turns that have asked, kept apart from the open questions so the fact outlives the question.
struct AskedTurns {
  std::mutex mutex;
  std::set<std::uint64_t> turns;
};

AskedTurns& asked_turns() {
  static AskedTurns a;
  return a;
}

std::atomic<std::uint64_t>& question_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

std::mutex& neighbours_mutex() {
  static std::mutex m;
  return m;
}

GateNeighbours& neighbours() {
  static GateNeighbours n;
  return n;
}

// Copies under the lock and calls nothing there, so a neighbour's function runs with the lock free
// and may itself call set_gate_neighbours.
GateNeighbours neighbours_copy() {
  std::lock_guard lock(neighbours_mutex());
  return neighbours();
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_secs() {
  const auto secs = core::unix_now_secs();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Runs list work under the table's lock; a failure inside poisons the lock
// for good. Gives false when the lock is (or becomes) poisoned.
template <class Work>
bool with_table(Work&& work) {
  // The mutex is not recursive: work must not reach with_table again, directly or through a
  // callback, or the thread blocks on itself.
  GateTable& t = table();
  std::lock_guard lock(t.mutex);
  if (t.poisoned) return false;
  try {
    work(t.entries);
  } catch (...) {
    t.poisoned = true;
    return false;
  }
  return true;
}

// ---- Texts ----

const Json* json_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// A leading dot does not count: notes.txt has an extension, .bashrc and docs have none.
bool has_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

bool holds_or_is(const fs::path& folder, const fs::path& inner) {
  return core::is_within(inner, folder);
}

// A path made plain for comparisons: "." and ".." steps resolved by text, as
// the folder grants compare them.
fs::path plain(const fs::path& p) { return p.lexically_normal(); }

bool is_root(const fs::path& p) { return p == p.root_path(); }

}  // namespace

// ---- Outcomes ----

std::string_view gate_outcome_word(GateOutcome outcome) {
  switch (outcome) {
    case GateOutcome::allowed: return "allowed";
    case GateOutcome::allowed_always: return "allowed always";
    case GateOutcome::not_allowed: return "not allowed";
    case GateOutcome::no_answer_in_time: return "no answer in time";
    case GateOutcome::withdrawn: return "withdrawn: her turn ended";
  }
  return "no answer in time";
}

bool gate_outcome_allows(GateOutcome outcome) {
  return outcome == GateOutcome::allowed || outcome == GateOutcome::allowed_always;
}

GateNeighbours gate_neighbours() { return neighbours_copy(); }

void set_gate_neighbours(GateNeighbours n) {
  std::lock_guard lock(neighbours_mutex());
  neighbours() = std::move(n);
}

Json gate_question_json(const GateQuestion& question) { return core::json::to_value(question); }

// Every change of the table and the events it sends happen under this lock,
// so the pages hear them in the order they happened: a question is shown
// before it settles, and settles before the next one is shown. Readers of
// the table do not take it.
static std::mutex& gate_order_mutex() {
  static std::mutex m;
  return m;
}

// ---- Asking ----

GateOutcome tamlix_gate_ask(GateQuestion question, std::chrono::seconds wait) {
  auto channel = std::make_shared<ChannelState>();
  question.id = question_counter().fetch_add(1);
  question.asked_at = now_secs();
  // Turn 0 stands for no turn; withdraw_turn_gates and turn_asked_at_gate leave it out as well.
  if (question.turn_id != 0) {
    std::lock_guard lock(asked_turns().mutex);
    asked_turns().turns.insert(question.turn_id);
  }
  {
    std::lock_guard order(gate_order_mutex());
    bool was_empty = false;
    const bool put = with_table([&](std::vector<GateEntry>& entries) {
      was_empty = entries.empty();
      entries.push_back(GateEntry{question, AnswerSender(channel)});
    });
    // With a poisoned table the question is never shown and counts as unanswered at once, which
    // gate_reply makes a denial.
    if (!put) return GateOutcome::no_answer_in_time;
    core::debug_linef("permission gate {}: turn {} {} {} \u201c{}\u201d", question.id, question.turn_id,
                      question.tool, question.action, question.target);
    // Only a question that lands in an empty list is shown now; any other waits until those ahead
    // of it are gone.
    if (was_empty) announce_gate_question(question);
  }

  std::optional<GateAnswer> answer;
  bool dropped = false;
  {
    std::unique_lock lock(channel->mutex);
    // Testing the state covers an answer that came before the wait began, and wake-ups without a
    // cause.
    auto done = [&] { return channel->answer.has_value() || channel->dropped; };
    // A wait past the clock's range waits without a deadline.
    const auto now = std::chrono::steady_clock::now();
    // Adding a huge wait such as seconds::max() to now would overflow, so it is first compared
    // with the seconds the clock has left. A negative wait also means no deadline.
    if (wait.count() < 0 || wait > std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::steady_clock::time_point::max() - now)) {
      channel->ready.wait(lock, done);
    } else {
      channel->ready.wait_until(lock, now + wait, done);
    }
    answer = channel->answer;
    dropped = channel->dropped;
  }

  // Whoever takes the entry out of the table says it settled: the owner's
  // decision and the turn's end do so themselves, so each question settles
  // once and before the next one comes on show.
  {
    std::lock_guard order(gate_order_mutex());
    std::optional<GateQuestion> next;
    bool removed_here = false;
    (void)with_table([&](std::vector<GateEntry>& entries) {
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const GateEntry& e) { return e.question.id == question.id; });
      if (it == entries.end()) return;
      removed_here = true;
      const bool was_first = it == entries.begin();
      entries.erase(it);
      if (was_first && !entries.empty()) next = entries.front().question;
    });
    if (removed_here) emit_gate_settled(question.id);
    if (next) announce_gate_question(*next);
  }

  GateOutcome outcome = GateOutcome::no_answer_in_time;
  // An answer counts before a drop. With neither, the deadline has passed and the starting value
  // stands.
  if (answer) {
    outcome = *answer == GateAnswer::allow    ? GateOutcome::allowed
              : *answer == GateAnswer::always ? GateOutcome::allowed_always
                                              : GateOutcome::not_allowed;
  } else if (dropped) {
    outcome = GateOutcome::withdrawn;
  }
  core::debug_linef("permission gate {}: {}", question.id, gate_outcome_word(outcome));
  return outcome;
}

// The callers here hold the order lock, so the neighbours' functions must not ask, decide or
// withdraw on this thread, or it would wait for itself. The phone push runs on its own thread, so
// a slow one does not hold up the gate.
void announce_gate_question(const GateQuestion& question) {
  (void)core::emit(std::string(gate_question_event), gate_question_json(question), core::EventTarget::every_window);
  const GateNeighbours n = neighbours_copy();
  if (n.bring_up_for_question) n.bring_up_for_question();
  if (n.play_chime) n.play_chime();
  if (!n.phone_gate_push || !n.data_folder) return;
  auto data = n.data_folder();
  if (!data) return;
  std::string text = clip_one_line(fmt::format("{} {}", question.action, question.target), 160);
  (void)core::start_detached("gate-phone-push", [push = n.phone_gate_push, data = *data, text = std::move(text)] {
    push(data, text);
  });
}

void emit_gate_settled(std::uint64_t id) {
  (void)core::emit(std::string(gate_settled_event), Json(id), core::EventTarget::every_window);
}

// ---- Deciding ----

bool gate_folder_grantable(const fs::path& folder, const fs::path& home, const fs::path& data_folder) {
  // Judged by the folder's text after "." and ".." are resolved, so /home/a/docs/../.. is seen as
  // /home. With home /home/a, both /home and /home/a are refused, /home/a/.ssh fails on its dot,
  // and /home/a/docs passes if it is clear of the data folder.
  const fs::path f = plain(folder);
  if (f.empty() || !f.is_absolute() || is_root(f)) return false;
  // The home folder, or a folder holding it, would hand agents all his files.
  if (!home.empty() && !is_root(plain(home)) && holds_or_is(f, plain(home))) return false;
  // Dot-folders keep keys, sessions and settings (.ssh, .config, .viviro ...).
  for (const auto& part : f.relative_path())
    if (part.string().starts_with(".")) return false;
  if (!data_folder.empty()) {
    const fs::path d = plain(data_folder);
    // Both directions count: a parent would open the data folder along with itself, and a child is
    // part of it.
    if (holds_or_is(f, d) || holds_or_is(d, f)) return false;
  }
  return true;
}

Result<std::optional<std::string>> decide_gate(std::uint64_t id, GateAnswer answer, const fs::path& hq,
                                               const fs::path& home, const FolderGrant& grant) {
  std::lock_guard order(gate_order_mutex());
  std::optional<std::string> text;
  std::optional<std::string> refusal;
  std::optional<GateQuestion> next;
  bool found = false;
  // Fetched before the table's lock is taken, so the neighbour's function does not run under it.
  const fs::path data_folder = [] {
    const GateNeighbours n = neighbours_copy();
    if (!n.data_folder) return fs::path();
    return n.data_folder().value_or(fs::path());
  }();
  const bool ok = with_table([&](std::vector<GateEntry>& entries) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const GateEntry& e) { return e.question.id == id; });
    if (it == entries.end()) return;
    found = true;
    const GateQuestion& q = it->question;
    if (answer == GateAnswer::always) {
      if (q.folder) {
        fs::path folder = *q.folder;
        // gate_question_for_call keeps the folder in its short form, so ~/docs is turned back into
        // the home path plus /docs before it is judged and granted.
        if (q.folder->starts_with("~")) folder = fs::path(home.string() + q.folder->substr(1));
        if (!gate_folder_grantable(folder, home, data_folder)) {
          // Each refusal returns before the entry is touched: the question stays open, its asker
          // keeps waiting, and another answer can still be given.
          refusal = fmt::format("{} can't be allowed for good; Allow or Don't", *q.folder);
          return;
        }
        if (!grant) {
          refusal = "folders can't be allowed for good in this copy; Allow or Don't";
          return;
        }
        // Runs with the order lock and the table's lock held, so grant must not call back into the
        // gate. It has to report failure through its result, because an exception would poison the
        // table.
        auto added = grant(hq, home, folder);
        if (!added) {
          refusal = added.error();
          return;
        }
        text = added->empty() ? fmt::format("{} was already allowed", *q.folder)
                             : fmt::format("{} is now allowed always", *q.folder);
      } else if (q.always) {
        // Nothing is stored at this point; the asker learns of the choice through allowed_always.
        text = fmt::format("kept: {}", *q.always);
      } else {
        refusal = "there is no folder to allow always on this one; Allow or Don't";
        return;
      }
    }
    const bool was_first = it == entries.begin();
    // The asker wakes here but needs the order lock to go on, so it returns only after the settled
    // event below has been sent. q refers into this entry and must not be used after the erase.
    it->sender.send(answer);
    entries.erase(it);
    if (was_first && !entries.empty()) next = entries.front().question;
  });
  if (!ok) return fail("busy");
  if (!found) return fail("that question is no longer open");
  if (refusal) return fail(std::move(*refusal));
  emit_gate_settled(id);
  if (next) announce_gate_question(*next);
  return text;
}

std::size_t withdraw_turn_gates(std::uint64_t turn_id) {
  if (turn_id == 0) return 0;
  std::lock_guard order(gate_order_mutex());
  std::vector<std::uint64_t> removed;
  std::optional<GateQuestion> next;
  std::vector<GateEntry> taken;
  const bool ok = with_table([&](std::vector<GateEntry>& entries) {
    // For open questions of turns 7, 8, 7, withdrawing 7 removes two, and since the front was one
    // of them, the question of turn 8 comes on show. With 8, 7 the front stays and nothing is
    // announced.
    const bool first_is_ours = !entries.empty() && entries.front().question.turn_id == turn_id;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->question.turn_id == turn_id) {
        removed.push_back(it->question.id);
        // Moving the entry out empties the sender left in the list, so the erase signals nothing
        // while the table is locked.
        taken.push_back(std::move(*it));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    if (first_is_ours && !entries.empty()) next = entries.front().question;
  });
  if (!ok) return 0;
  // Their senders go here, after the lock: each asker wakes as withdrawn.
  taken.clear();
  for (auto id : removed) emit_gate_settled(id);
  if (next) announce_gate_question(*next);
  return removed.size();
}

bool gate_request_pending() {
  bool open = false;
  // A poisoned table is reported as having no open question.
  if (!with_table([&](std::vector<GateEntry>& entries) { open = !entries.empty(); })) return false;
  return open;
}

std::optional<GateQuestion> first_gate_question() {
  std::optional<GateQuestion> first;
  if (!with_table([&](std::vector<GateEntry>& entries) {
        if (!entries.empty()) first = entries.front().question;
      }))
    return std::nullopt;
  return first;
}

bool turn_asked_at_gate(std::uint64_t turn_id) {
  if (turn_id == 0) return false;
  std::lock_guard lock(asked_turns().mutex);
  // Stays true after the turn's question has settled.
  return asked_turns().turns.contains(turn_id);
}

// Clearing the entries drops their senders, so askers still waiting wake as withdrawn. This is the
// only place that lifts the poison flag. Question ids start at 1 again.
void reset_gate_for_tests() {
  {
    GateTable& t = table();
    std::lock_guard lock(t.mutex);
    t.entries.clear();
    t.poisoned = false;
  }
  {
    std::lock_guard lock(asked_turns().mutex);
    asked_turns().turns.clear();
  }
  question_counter() = 1;
}

// ---- Brain tool calls ----

bool gate_protected_dirs(std::string_view path) {
  // Compares by text and in exact case. Backslashes are turned first, so C:\a\.git\config is seen
  // to hold /.git/. In gate_question_for_call the result only marks the question as guarded; it
  // blocks nothing.
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p.find("/.viviro/") != std::string::npos || p.ends_with("/.viviro") || p.ends_with(".mcp.json") ||
         p.ends_with("/VIVIRO.md") || p.find("/.git/") != std::string::npos || p.ends_with("/.gitconfig");
}

std::optional<std::string> input_path(const Json& input) {
  // The first key holding a string wins, even an empty one; a value of another type is passed
  // over.
  for (const char* key : {"file_path", "notebook_path", "path"})
    if (const Json* v = json_field(input, key); v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string clip_to_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    // Tested only while text remains: with n 3, abc stays whole and abcd becomes abc plus an
    // ellipsis. A clipped result is thus one character longer than n.
    if (count == n) return std::string(text.substr(0, i)) + "\u2026";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of a UTF-8 character, so none is cut in half. A stray byte
    // counts as one character, and the clamp below keeps a broken-off sequence inside the text.
    std::size_t step = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += std::min(step, text.size() - i);
    ++count;
  }
  return std::string(text);
}

// Three limits apply in turn: 160 characters a line, then max_lines, then max_chars over the
// joined text. With max_lines 2, the lines a, b, c give a, b and a line holding an ellipsis.
std::string clip_lines(std::string_view text, std::size_t max_lines, std::size_t max_chars) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < max_lines; ++i) {
    if (i) out += '\n';
    out += clip_to_chars(lines[i], 160);
  }
  if (lines.size() > max_lines) out += "\n\u2026";
  return clip_to_chars(out, max_chars);
}

// Picks the folder that an Always answer would open. A path inside an allowed folder needs no
// offer, and a relative one gets none. Otherwise /w/p/src/x.cpp offers /w/p/src, or /w/p when that
// is a listed project that may be granted.
std::optional<fs::path> gate_folder_offer(std::string_view path_text, const GateCallContext& context) {
  if (path_text.empty() || path_text.front() != '/') return std::nullopt;
  const fs::path path = plain(fs::path(path_text));
  for (const auto& allowed : context.allowed_folders)
    if (!allowed.empty() && core::is_within(path, plain(allowed))) return std::nullopt;
  fs::path folder = has_extension(path) ? path.parent_path() : path;
  if (folder.empty() || (is_root(folder) && folder == path)) return std::nullopt;
  // Inside a project, the project is what she is working on.
  for (const auto& project : context.project_folders) {
    const fs::path p = plain(project);
    // A project that may not be granted is passed over, and the path's own folder is then judged
    // by itself.
    if (!p.empty() && core::is_within(folder, p) && gate_folder_grantable(p, context.home, context.data_folder))
      return p;
  }
  if (!gate_folder_grantable(folder, context.home, context.data_folder)) return std::nullopt;
  return folder;
}

GateQuestion gate_question_for_call(const Json& call, std::uint64_t turn_id, const GateCallContext& context) {
  const std::string tool = core::json::text_of(call, "tool_name");
  static const Json no_input = Json::object();
  const Json* input_ptr = json_field(call, "input");
  const Json& input = input_ptr ? *input_ptr : no_input;
  auto text = [&](std::string_view key) { return core::json::text_of(input, key); };
  const std::optional<std::string> path = input_path(input);
  const std::string path_or_pattern = path ? *path : text("pattern");

  GateQuestion q;
  q.tool = tool;
  q.turn_id = turn_id;
  if (tool == "LS" || tool == "Glob" || tool == "Grep") {
    q.action = "read";
    q.target = path_or_pattern;
    q.detail = clip_one_line(text("pattern"), 200);
  } else if (tool == "Read") {
    q.action = "read";
    q.target = path_or_pattern;
  } else if (tool == "Write") {
    q.action = "write";
    q.target = path.value_or("");
    q.detail = clip_lines(text("content"), 8, 600);
  } else if (tool == "Edit" || tool == "MultiEdit") {
    q.action = "edit";
    q.target = path.value_or("");
    std::string joined;
    if (const Json* edits = json_field(input, "edits"); edits && edits->is_array()) {
      bool first = true;
      for (const auto& e : *edits) {
        if (const Json* s = json_field(e, "new_string"); s && s->is_string()) {
          if (!first) joined += '\n';
          joined += s->get<std::string>();
          first = false;
        }
      }
    } else {
      joined = text("new_string");
    }
    q.detail = clip_lines(joined, 8, 600);
  } else if (tool == "NotebookEdit") {
    q.action = "edit";
    q.target = path.value_or("");
    q.detail = clip_lines(text("new_source"), 8, 600);
  } else if (tool == "WebFetch") {
    q.action = "fetch";
    q.target = text("url");
  } else if (tool == "WebSearch") {
    q.action = "search the web for";
    q.target = text("query");
  } else if (tool == "Bash" || tool == "PowerShell") {
    q.action = "run";
    q.target = clip_lines(text("command"), 6, 500);
    q.detail = clip_one_line(text("description"), 200);
  } else {
    // A tool without a branch of its own is shown by name, with its whole input as the detail. A
    // connector tool is split, so mcp__gmail__send reads send (from gmail).
    q.action = "use";
    q.target = tool;
    if (tool.starts_with("mcp__")) {
      const std::string rest = tool.substr(5);
      if (auto sep = rest.find("__"); sep != std::string::npos)
        q.target = fmt::format("{} (from {})", rest.substr(sep + 2), rest.substr(0, sep));
    }
    q.detail = clip_to_chars(input_ptr ? core::json::dump_compact(*input_ptr) : std::string("{}"), 400);
  }

  if (path && !path->empty())
    if (auto folder = gate_folder_offer(*path, context))
      q.folder = core::tilde_home_path(folder->string(), context.home);
  // A command keeps its line breaks and its paths as written; other targets become one line with
  // the home folder shortened.
  if (q.action != "run") q.target = core::tilde_home_path(clip_one_line(q.target, 300), context.home);
  q.guarded = path && gate_protected_dirs(*path);
  return q;
}

std::string gate_reply(GateOutcome outcome, const Json& call) {
  Json reply = Json::object();
  if (gate_outcome_allows(outcome)) {
    reply["behavior"] = "allow";
    const Json* input = json_field(call, "input");
    // The call's input goes back unchanged, or as an empty object when it had none.
    reply["updatedInput"] = input ? *input : Json::object();
  } else if (outcome == GateOutcome::not_allowed) {
    reply["behavior"] = "deny";
    reply["message"] =
        "The owner said Don't on the permission card in Tamlix. This was not done. Do not try it another way; tell "
        "him plainly what you did not do.";
  } else {
    // Withdrawn questions get this reply too, not only those that ran out of time.
    reply["behavior"] = "deny";
    reply["message"] =
        "The owner did not answer the permission card in Tamlix in time, so this was not done. Do not try it another "
        "way; tell him what you wanted to do and that it is waiting on his OK.";
  }
  return core::json::dump_compact(reply);
}

GateOutcome ask_owner_at_gate(GateQuestion question) {
  return tamlix_gate_ask(std::move(question), gate_wait_tool_call);
}


std::string describe_gate_request(const Json& call, std::uint64_t turn_id, const GateCallContext& context,
                                  const GateAsker& ask) {
  GateQuestion q = gate_question_for_call(call, turn_id, context);
  // Without an asker the call counts as unanswered, so the reply is a denial.
  const GateOutcome outcome = ask ? ask(std::move(q)) : GateOutcome::no_answer_in_time;
  return gate_reply(outcome, call);
}

}  // namespace tamlix::guards
