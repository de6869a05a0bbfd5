/*
 * Answers a message that arrives while another turn is busy. quick_lane_try decides on the
 * caller's thread whether the message is taken, claims one of two slots, takes a turn id and hands
 * the work to a detached body. The body then either sends the text of a reflex or runs a child
 * brain process, and records both sides in the transcript before it finishes the turn. The two
 * slots, the cancel flag and the published quick turn id are shared state, so the order in which
 * they are claimed, set and cleared matters. The text tests at the end also work on their own,
 * without a turn.
 */
#include "turn/quick_lane.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/conversation.hpp"
#include "context/personality.hpp"
#include "context/standing_instructions.hpp"
#include "context/turn_context.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "brains/engines.hpp"
#include "guards/backstop.hpp"
#include "turn/brain_check.hpp"
#include "reflexes/page_answer.hpp"
#include "reflexes/ping_reflex.hpp"
#include "reflexes/words.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/drain.hpp"
#include "turn/holds.hpp"
#include "turn/live_holds.hpp"
#include "turn/intake.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/reflex_chain.hpp"
#include "core/brain_path.hpp"
#include "turn/transcript_view.hpp"
#include "turn/viviro_model.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;
using reflexes::listed;

namespace {

// True while a reflex is being answered beside a turn. It is separate from the question slot, so a
// reflex can still be taken while a question waits up to 90 seconds for its brain.
std::atomic<bool>& reflex_slot() {
  static std::atomic<bool> slot{false};
  return slot;
}
// True while a question is being answered, which keeps it to one child run at a time. That matters
// because quick_cancel and quick_turn_id each describe a single run.
std::atomic<bool>& question_slot() {
  static std::atomic<bool> slot{false};
  return slot;
}

// One of these words anywhere in a picture message makes picture_question_kind refuse it, even
// when the rest reads as a question: "what app is this" is refused for "app". The array size is
// written out, so change it along with the list; a size too large would leave empty entries at the
// end.
constexpr std::array<std::string_view, 72> kWorkWords = {
    "app",      "apps",     "vapp",     "game",     "games",     "website",  "websites", "site",     "sites",
    "repo",     "repository", "codebase", "code",   "coding",    "script",   "feature",  "features", "bug",
    "bugs",     "fix",      "build",    "builds",   "install",   "deploy",   "release",  "ship",     "commit",
    "merge",    "test",     "tests",    "project",  "projects",  "tamlix",   "dovrin",   "dovren",   "zorv",
    "queue",    "report",   "reports",  "token",    "tokens",    "audit",    "usage",    "decision", "decisions",
    "todo",     "team",     "teams",    "dispatch", "agent",     "agents",   "marketing", "launch",  "campaign",
    "pitch",    "deck",     "film",     "video",    "videos",    "business", "company",  "customers", "pages",
    "series",   "course",   "book",     "every",    "each",      "dashboard", "tracker", "spreadsheet", "database"};
// First words that let a picture message count as a question without a question mark, such as
// "name this bird".
constexpr std::array<std::string_view, 20> kPictureStarts = {"what", "whats", "who", "whos", "which", "where", "how",
                                                             "is",   "are",   "was", "were", "can",  "could", "do",
                                                             "does", "identify", "id", "tell", "explain", "name"};
// Narrower than the picture list: "can", "could", "is" and "do" are absent, so a message opening
// with one of them counts as a quick question only if classify_intake says so by itself.
constexpr std::array<std::string_view, 11> kQuestionStarts = {"what", "whats", "where", "wheres", "why", "how",
                                                              "hows", "when",  "who",   "whos",   "which"};

// Splits on newlines and drops one trailing carriage return from each line, so Windows line ends
// don't spoil later matches. Empty lines are kept: "a\n" gives "a" and "", and an empty text gives
// one empty line. The loop runs while start equals the size so that this last empty piece is
// produced.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view l = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Matches the fixed prefix at the start of the trimmed line, in exactly this case and with the
// space after the colon. Without `which`, any of the three kinds counts. Whether the path after
// the prefix exists is not looked at.
bool attachment_line(std::string_view line, std::string_view which = {}) {
  const std::string_view t = core::trim_text(line);
  if (!which.empty()) return t.starts_with(which);
  return t.starts_with("attached picture: ") || t.starts_with("attached pdf: ") || t.starts_with("attached file: ");
}

bool has_file_or_pdf_line(std::string_view text) {
  for (const auto& l : split_lines(text))
    if (attachment_line(l, "attached pdf: ") || attachment_line(l, "attached file: ")) return true;
  return false;
}

// What one child run came to. When answer is empty, failure holds words fit to show the owner;
// cost may be set in either case.
struct QuickRun {
  std::optional<std::string> answer;
  std::optional<double> cost;
  std::string failure;
};

// Reads the quick run's stream for its result lines.
QuickRun read_quick_output(std::string_view output) {
  QuickRun run;
  std::optional<std::string> error;
  // Lines that don't parse, aren't objects or have another type are skipped, so a last line cut
  // off by a kill does no harm. With several result lines the last good answer wins, and a later
  // error does not take an earlier answer away.
  for (const auto& raw : split_lines(output)) {
    auto j = core::json::parse_text(raw).value_or(core::json::Json());
    if (!j.is_object() || j.value("type", "") != "result") continue;
    if (j.contains("total_cost_usd") && j["total_cost_usd"].is_number()) run.cost = j["total_cost_usd"].get<double>();
    const bool is_error = j.contains("is_error") && j["is_error"].is_boolean() && j["is_error"].get<bool>();
    // A result counts as the answer only if it has text beyond whitespace and is not marked as an
    // error. A blank result falls to the next branch and leaves an empty error, which ends as "it
    // ended without an answer".
    if (j.contains("result") && j["result"].is_string() && !core::trim_text(j["result"].get<std::string>()).empty() &&
        !is_error) {
      run.answer = std::string(core::trim_text(j["result"].get<std::string>()));
    } else if (j.contains("result") && j["result"].is_string()) {
      error = std::string(core::trim_text(j["result"].get<std::string>()));
    } else if (j.contains("subtype") && j["subtype"].is_string()) {
      error = j["subtype"].get<std::string>();
    } else {
      error = "no result";
    }
  }
  if (!run.answer) run.failure = (error && !error->empty()) ? *error : "it ended without an answer";
  return run;
}

// Fills the fields the lane's results share, for failures and answers alike. Speed and brain are
// set for a question; the reflex path overwrites both afterwards.
TurnResult quick_result(Clock::time_point started, std::string text, std::string source, Outcome outcome) {
  TurnResult r;
  r.text = std::move(text);
  r.source = std::move(source);
  r.outcome = outcome;
  r.confirmed = true;
  r.speed = Speed::conversation;
  r.brain = core::Brain::viviro;
  r.started = started;
  return r;
}

// All the body needs, copied out before the thread starts so it depends on nothing in the caller.
// The reflexes are matched on `reduced`, while `message` is what is recorded, sent to the brain or
// put on hold.
struct QuickTurn {
  fs::path data;
  fs::path hq;
  fs::path home;
  std::string message;
  std::string reduced;
  std::uint64_t turn_id = 0;
  QuickKind kind = QuickKind::reflex;
  core::Brain brain = core::Brain::viviro;
};

// Builds the whole system prompt for one run: voice, personality, the rules of this side session,
// date, recent conversation, and a note on pictures if one is attached. The tools it tells the
// brain it has must agree with the --tools list in ask_quick_question, so change the two together.
std::string quick_system_prompt(const QuickTurn& q, const std::string& voice, std::int64_t now) {
  std::string prompt = "You are Dovrin, the owner's assistant. Your voice follows.\n\n";
  prompt += std::string(core::trim_text(voice)) + "\n";
  const std::string personality = context::current_personality();
  prompt += context::personality_section(personality);
  prompt +=
      "\n# Right now: a quick question beside your work\n\nYou are in the middle of a longer piece of work in another "
      "session, and he asked this quick question meanwhile. Answer it here, short and straight, in your own voice. You "
      "can read files in this folder (your HQ: STATUS.json, QUEUE.md, TODO.md, Log/, Teams/) and search the web; you "
      "cannot run commands, dispatch a team, change a file or write an action block here. If he is really asking for "
      "work to be done, say in one line that it goes in after what you are on now, and that he can send it as a "
      "request. Never say you are busy and never tell him to wait: answer what you can.\n";
  prompt += context::recipe_card_section();
  prompt += "\n" + context::date_line(now) + "\n";
  // A transcript that can't be read gives an empty list, so the question is still asked, only with
  // less context.
  auto view = read_transcript_view(q.data, 12);
  std::vector<core::Turn> lines = view ? std::move(*view) : std::vector<core::Turn>{};
  const std::string conversation =
      context::conversation_context(lines, q.turn_id, context::recent_reports_context(q.data, now), 0);
  if (!core::trim_text(conversation).empty()) prompt += "\n" + conversation;
  prompt += context::personality_prompt_line(personality);
  if (quick_lane_picture_note(q.message))
    prompt += "\nHe sent a picture with this question: its path is in his message. Look at it with Read before you "
              "answer, and say how sure you are; a guess from a photo is said to be one.\n";
  return prompt;
}

// Runs one child process from start to finish and returns a result on every path, including
// failures, so the caller can record a reply and finish the turn in the same way each time. The
// prompt, message and output live in a folder named after the turn id, which is removed once the
// output is read or the start has failed.
TurnResult ask_quick_question(TurnGuard& guard, const QuickTurn& q, Clock::time_point started) {
  emit_turn_predicted(kTurnPredicted, guard.turn_id(), Speed::conversation,
                      "a quick question, answered beside the turn in flight");
  // Turns a failure into an ordinary reply with the reason in brackets, and logs the reason too.
  // The source is "app" because the words are not the brain's.
  auto apology = [&](const std::string& reason, Outcome outcome) {
    core::debug_line(fmt::format("quick lane: turn {} failed: {}", guard.turn_id(), reason));
    return quick_result(started,
                        fmt::format("couldn't get you a quick answer on that one ({}). send it again once i'm done and "
                                    "i'll take it properly.",
                                    reason),
                        "app", outcome);
  };
  const BrainCheck check = brain_status(q.data, q.home, core::Brain::viviro, false, false);
  if (!check.usable || !check.program) return apology("viviro isn't ready on this computer", Outcome::no_binary);
  auto voice = context::read_voice_file(q.hq);
  if (!voice) return apology(voice.error(), Outcome::no_voice);
  const std::int64_t now = core::unix_now_secs();

  // The prompt holds the conversation: it goes in a private file, never on the command line.
  const fs::path dir = q.data / "quick" / std::to_string(guard.turn_id());
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Replaces the folder's mode with owner access only, before the prompt and message are written
  // into it. Errors from these two calls are not acted on; the file writes below are the steps
  // whose failure ends the turn.
  fs::permissions(dir, fs::perms::owner_all, ec);
  const fs::path system = dir / "system-prompt.md", input = dir / "message.txt", output = dir / "stream.jsonl";
  auto cleanup = [&] { fs::remove_all(dir, ec); };
  if (auto w = core::write_private_file(system, quick_system_prompt(q, *voice, now)); !w) {
    cleanup();
    return apology(fmt::format("viviro wouldn't start: {}", w.error()), Outcome::died);
  }
  if (auto w = core::write_private_file(input, q.message); !w) {
    cleanup();
    return apology(fmt::format("viviro wouldn't start: {}", w.error()), Outcome::died);
  }
  std::vector<std::string> args = {"-p"};
  // The uploads folder lies outside the child's working folder, so it is named here as an extra
  // one, and again in the sandbox places below. A picture can be read only if both agree.
  if (quick_lane_picture_note(q.message)) {
    args.push_back("--add-dir");
    args.push_back((q.data / "uploads").string());
  }
  for (const char* a : {"--restricted", "--safe-mode", "--strict-mcp-config", "--tools", "Read,Glob,Grep,WebSearch,WebFetch",
                        "--allowedTools", "WebSearch,WebFetch", "--no-session-persistence", "--output-format",
                        "stream-json", "--verbose", "--model"})
    args.emplace_back(a);
  const core::Settings settings = core::load_settings(q.data, q.home);
  const std::string model(core::trim_text(her_viviro_model(settings, std::nullopt)));
  // Only the exact name "haiku", in any case, keeps that model; every other setting, an empty one
  // included, runs as "sonnet".
  args.push_back(core::lower_text(model) == "haiku" ? "haiku" : "sonnet");
  args.push_back("--system-prompt-file");
  args.push_back(system.string());
  std::vector<core::EnvEdit> edits = {{"VIVIROCODE", std::nullopt}, {"VIVIRO_CODE_ENTRYPOINT", std::nullopt},
                                      {"VORAZO_API_KEY", std::nullopt}, {"VORAZO_AUTH_TOKEN", std::nullopt},
                                      {"PATH", core::brain_child_path(q.home)}};
  // The flag is cleared before the id is published. The other way round, a stop set just after the
  // id became visible would be wiped out, and without the clearing a stop left from an earlier
  // question would end this one at its first check.
  quick_cancel().store(false);
  quick_turn_id().store(guard.turn_id());
  // Inside the sandbox like every brain: its prompt folder (and the pictures) read-only.
  guards::BackstopPlaces places = guards::run_places(q.home, q.data, std::nullopt);
  places.keep_readable.push_back(dir);
  if (quick_lane_picture_note(q.message)) places.keep_readable.push_back(q.data / "uploads");
  const guards::Started sandboxed =
      guards::in_backstop(check.program->string(), std::move(args), places, core::brain_child_path(q.home));
  auto pid = core::spawn_session_child({.program = sandboxed.program, .args = sandboxed.args, .folder = q.hq,
                                        .environment = core::child_environment(edits), .input = input,
                                        .output = output, .errors = "/dev/null"});
  if (!pid) {
    quick_turn_id().store(0);
    cleanup();
    return apology(fmt::format("viviro wouldn't start: {}", pid.error()), Outcome::died);
  }
  // The clock starts once the child is running, so time spent on the prompt doesn't count. The
  // loop below looks about every 100 ms, which is also the longest a stop usually waits to be
  // noticed.
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  std::string stopped_for;
  for (;;) {
    // Three outcomes: true means the child has ended, false means it still runs, and no value
    // means the wait itself failed. The last is handled like a timeout, since nothing more can be
    // learned by polling.
    const auto done = core::sys::wait_nohang(*pid);
    if (done && *done) break;
    if (!done) {
      // The order of these cases decides the wording: a stop that arrives as the 90 seconds run
      // out is still reported as "stopped". Quitting the app shares the timeout's words.
      stopped_for = "no answer within 90s";
    } else if (quick_cancel().load()) {
      stopped_for = "stopped";
    } else if (Clock::now() > deadline || core::quitting()) {
      stopped_for = "no answer within 90s";
    }
    // The whole process group is killed so that helpers the child started go with it, and the
    // blocking wait then reaps the child so no zombie is left.
    if (!stopped_for.empty()) {
      (void)core::sys::kill_group(*pid, SIGKILL);
      (void)core::sys::wait(*pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The id is withdrawn as soon as the child is gone, before its output is handled. The output
  // must be read before cleanup, which deletes the folder holding it.
  quick_turn_id().store(0);
  const std::string text = core::read_text_or_error(output).value_or("");
  cleanup();
  if (stopped_for == "stopped") return quick_result(started, "stopped.", "app", Outcome::cancelled);
  if (!stopped_for.empty()) return apology(stopped_for, Outcome::timed_out);
  QuickRun run = read_quick_output(text);
  if (!run.answer) return apology(run.failure, Outcome::died);
  emit_turn_delta(guard, *run.answer);
  TurnResult r = quick_result(started, *run.answer, "viviro", Outcome::ok);
  r.cost_usd = run.cost;
  return r;
}

// Runs on the detached thread and owns the guard until finish_turn takes it. A reflex that finds
// no answer and can be held returns early, before the guard is armed, the owner's line written or
// a start event sent; every other path goes through all of these and ends with a recorded reply.
void quick_turn_body(TurnGuard guard, QuickTurn q) {
  const Clock::time_point started = Clock::now();
  const TurnLineContext context{q.data, q.hq, std::nullopt, q.turn_id};
  // The reflexes are asked before anything is written: a message taken for an
  // instant answer that does not come after all (her reply or a timer changed
  // meanwhile) waits for its turn as every other message beside a turn does,
  // and that turn writes it, once.
  std::optional<std::string> reflex_text;
  if (q.kind == QuickKind::reflex) {
    auto reflex = try_reflexes({q.data, q.hq, q.home}, q.reduced, core::unix_now_secs(), true);
    if (reflex.answer) {
      reflex_text = std::move(reflex.answer->text);
    } else {
      // Only the data folder is supplied; the other two dependencies are left null, as this hold
      // is just stored.
      const HoldDeps hold_only{[data = q.data]() -> Result<fs::path> { return data; }, nullptr, nullptr};
      auto hold = add_hold(hold_only, q.message, std::nullopt);
      if (hold) {
        core::debug_linef("quick lane: turn {} found no reflex after all; the message waits as {}", q.turn_id, *hold);
        // The turn it waited beside may have ended meanwhile.
        (void)drain_holds(live_drain_deps(), 0);
        return;
      }
      // If the message can't be held either, this text takes the place of the reflex's answer, so
      // the owner is told instead of the message vanishing. From here on reflex_text is set for
      // every reflex turn, which the dereference further down relies on.
      reflex_text = fmt::format("that didn't come out as a command after all, and it couldn't wait for its turn ({}). "
                                "send it again once i'm done.",
                                hold.error());
    }
  }
  record_owner_line(context, q.message);
  guard.arm();
  emit_turn_started({.turn_id = q.turn_id, .text = q.message, .brain = q.brain, .at = core::unix_now_secs(),
                     .hold_id = std::nullopt, .ask_id = std::nullopt, .report_path = std::nullopt});
  TurnResult result;
  if (q.kind == QuickKind::question) {
    result = ask_quick_question(guard, q, started);
  } else {
    const std::string text = context::styled(context::current_tone(), *reflex_text);
    // Predicted and confirmed are sent together because the answer is already known and no model
    // will revise the speed.
    emit_turn_predicted(kTurnPredicted, q.turn_id, Speed::reflex, "answered beside the turn in flight, with no model");
    emit_turn_predicted(kTurnConfirmed, q.turn_id, Speed::reflex, "answered beside the turn in flight, with no model");
    emit_turn_delta(guard, text);
    result = quick_result(started, text, "reflex", Outcome::ok);
    result.speed = Speed::reflex;
    result.brain = q.brain;
  }
  record_reply_line(context, reply_or_nothing(result.text), result.action_items, false, {});
  finish_turn(std::move(guard), result);
}

}  // namespace

bool quick_lane_picture_note(std::string_view text) {
  for (const auto& l : split_lines(text))
    if (attachment_line(l, "attached picture: ")) return true;
  return false;
}

// Removes attachment lines of all three kinds and trims what is left: "what is this?\nattached
// picture: /a.png" becomes "what is this?". A message made only of attachments comes back empty,
// which both question tests refuse.
std::string without_attachment_lines(std::string_view text) {
  std::string kept;
  bool first = true;
  for (const auto& l : split_lines(text)) {
    if (attachment_line(l)) continue;
    if (!first) kept += '\n';
    kept += l;
    first = false;
  }
  return std::string(core::trim_text(kept));
}

// Says in words why a message is a page request or a picture question, or gives nothing. Refusals
// come first: a code fence, an attached file or PDF, no words, more than 90 words, or a work word.
// The page check comes before the question check, so a page request about a picture is named as a
// page. A plain question with no picture gives nothing here.
std::optional<std::string> picture_question_kind(std::string_view text) {
  if (text.find("```") != std::string_view::npos || has_file_or_pdf_line(text)) return std::nullopt;
  const std::string q = without_attachment_lines(text);
  const auto words = intake_words(q);
  if (words.empty() || words.size() > 90) return std::nullopt;
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(kWorkWords, w); }))
    return std::nullopt;
  const bool picture = quick_lane_picture_note(text);
  if (reflexes::page_answer(q).page) return picture ? "a page about a picture he sent" : "a page about something, made now";
  if (picture && (q.find('?') != std::string::npos || listed(kPictureStarts, words.front())))
    return "a question about a picture he sent";
  return std::nullopt;
}

// Limits are measured on the text without attachment lines, so a long picture path doesn't use up
// the 280 characters. A message passes if classify_intake calls it a question, or if it is a
// single sentence of at most 25 words that opens with a question word and would be one with a
// question mark.
bool passes_question_test(std::string_view message) {
  const std::string q = without_attachment_lines(message);
  if (q.empty() || core::char_count(q) > 280) return false;
  if (message.find("```") != std::string_view::npos || has_file_or_pdf_line(message)) return false;
  // A page needs a whole turn of its own.
  if (reflexes::page_answer(q).page) return false;
  if (classify_intake(q) == std::string(kIntakeQuestion)) return true;
  std::string_view bare = q;
  while (!bare.empty() && (bare.back() == '.' || bare.back() == '?' || bare.back() == '!')) bare.remove_suffix(1);
  // After the closing marks are stripped, any mark or newline left inside means more than one
  // sentence: "why is it slow. fix it" stops here. A dot inside a word does the same, as in "what
  // changed in 1.2".
  if (bare.find_first_of(".?!\n") != std::string_view::npos) return false;
  const auto words = intake_words(q);
  if (words.empty() || words.size() > 25 || !listed(kQuestionStarts, words.front())) return false;
  // Owners often leave out the mark, so "whats the time" is judged again as "whats the time?".
  return classify_intake(q + "?") == std::string(kIntakeQuestion);
}

// An empty QuickTry means the message was not taken and is still the caller's to handle. A taken
// one returns as soon as the thread has started, with the turn id and before any answer exists.
QuickTry quick_lane_try(std::string_view text, const std::optional<std::string>& ask_id) {
  if (!BUSY().load() || is_blank_prompt(text)) return {};
  const std::string message(core::trim_text(text));
  auto data = core::app_config_dir();
  if (!data) return {};
  fs::path home = core::home_dir();
  if (home.empty()) home = "/";
  const core::Settings settings = core::load_settings(*data, home);
  const core::Brain brain = core::brain_or_viviro(settings.brain);
  const std::string reduced = reflexes::filler_reply(message);
  const bool is_instant = !ask_id && reflex_takes_at_once({*data, settings.hq_root, home}, reduced);
  if (ask_id) return {};
  QuickKind kind = QuickKind::reflex;
  // The reflex check comes first, so a message that fits both kinds is answered without a model
  // and leaves the question slot free.
  if (!is_instant) {
    // The demo copy's brain is scripted: a question waits for its own turn.
    if (!brains::brain_engine(brain).quick_lane || core::is_demo_instance() || !passes_question_test(message)) return {};
    kind = QuickKind::question;
  }
  std::atomic<bool>& slot = kind == QuickKind::reflex ? reflex_slot() : question_slot();
  // The exchange tests and claims the slot in one step, so two messages arriving together can't
  // both get it. It comes before take_turn_id so that a refused message uses up no id.
  if (slot.exchange(true)) return {};
  const std::uint64_t turn_id = take_turn_id(*data);
  core::debug_line(fmt::format("quick lane: turn {} ({}) beside a busy turn", turn_id,
                               kind == QuickKind::reflex ? "Reflex" : "Question"));
  TurnGuard guard(slot, turn_id, true, brain, kind == QuickKind::reflex ? Speed::reflex : Speed::conversation);
  // The shared pointer lets the lambda be copied although it carries a guard that is handed on by
  // move. The body moves both parts out, so it must run only once.
  auto body = std::make_shared<std::pair<TurnGuard, QuickTurn>>(
      std::move(guard), QuickTurn{*data, settings.hq_root, home, message, reduced, turn_id, kind, brain});
  auto started = core::start_detached(fmt::format("dovrin-quick-{}", turn_id),
                                      [body] { quick_turn_body(std::move(body->first), std::move(body->second)); });
  if (!started) return {};
  return {true, turn_id};
}

}  // namespace tamlix::turn
