/*
 * Follows one brain run by polling the stream file it writes, until its process is gone, a limit
 * is passed or the program quits. A round of Follow::run reads the new whole lines, asks about the
 * process and then checks the limits. The lines change the run's record, which is saved along the
 * way, and the state from which finish builds the outcome. follow_brain_run returns that outcome;
 * write_run_outcome puts it into the record in a separate call, so a caller can change the text in
 * between.
 */
#include "turn/run_follow.hpp"

#include "brains/failure_texts.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "brains/endpoint_turn.hpp"
#include "cards/turn_links.hpp"
#include "context/turn_outcome.hpp"
#include "core/spawn.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/permission_gate.hpp"
#include "hq/kit.hpp"
#include "lists/run_rows.hpp"
#include "turn/cancel.hpp"
#include "turn/hq_light.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

// The bytes of the file from `offset` to its end; none when it cannot be
// opened or read. The file is not kept open between polls.
std::optional<std::string> read_from(const fs::path& file, std::uint64_t offset) {
  auto fd = core::sys::open(file, {.flags = O_RDONLY});
  if (!fd) return std::nullopt;
  auto bytes = core::sys::read_at(*fd, offset, SIZE_MAX, file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }


// Why a tool call confirms that the run delegates; none when it does not.
std::optional<std::string_view> confirmation_basis(std::string_view name, std::string_view detail) {
  // The tool name must match exactly, while the script may stand anywhere in the command. Agent
  // and Task confirm a delegation but start no wait for a dispatch answer; in tool_use only the
  // two scripts do that.
  if (name == "Agent" || name == "Task") return "HQ used the Task tool \u2014 a team is running";
  if (name == "Bash" && contains(detail, "dispatch.sh")) return "HQ ran dispatch.sh \u2014 a team is running";
  if (name == "Bash" && contains(detail, "project.sh")) return "HQ ran project.sh \u2014 a project agent is running";
  return std::nullopt;
}

// dispatch.sh's answer in a line, read only while a dispatch call waits for
// it: the dispatched pid once its request record exists.
std::optional<std::uint32_t> dispatch_answer(DispatchWatch& watch, const fs::path& hq, std::string_view line) {
  // The state is copied out and back for each line, so a refusal, task or unrecorded pid found in
  // one line is still known at the next. A returned pid ends the wait, and the same dispatch is
  // not queued again by later lines.
  if (!watch.dispatch_seen) return std::nullopt;
  lists::DispatchAnswerState state{true, watch.failed, watch.task, watch.pid};
  auto pid = lists::dispatch_answer(state, hq, line);
  watch.failed = state.refused;
  watch.task = state.task;
  watch.pid = state.unrecorded_pid;
  if (pid) watch.dispatch_seen = false;
  return pid;
}

std::string clip_label(std::string_view text, std::size_t at_most) { return context::line_break_clip(text, at_most); }

// The detail of a failed run: its "Error:" line, else its first line with
// text, else a plain sentence.
std::string failure_detail(std::string_view raw) {
  // Colour codes never reach her page, and a brain's warnings, notes and
  // backtrace frames are not what went wrong.
  const std::string clean = brains::without_terminal_codes(raw);
  const std::string_view failure = clean;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The <= makes an empty text give one empty line; start is then size + 1, which ends the loop. A
  // text that ends in a line feed likewise gives an empty last line.
  while (start <= failure.size()) {
    std::size_t end = failure.find('\n', start);
    if (end == std::string_view::npos) end = failure.size();
    std::string_view line = failure.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // The whole text is searched for an "Error:" line before any other line is considered, so one
  // that comes after ordinary lines still wins. The indent is skipped for the test only.
  for (std::string_view line : lines) {
    std::string_view lead = line;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t')) lead.remove_prefix(1);
    if (lead.starts_with("Error:")) return context::short_clip(line);
  }
  for (std::string_view line : lines)
    if (!brains::is_error_noise_line(line)) return context::short_clip(line);
  return "the run ended with no result";
}

// Follows a single run once; its state is not reset for a second call of run(). guard_, run_ and
// hooks_ are references and must outlive the object, and changes to run_ show in the caller's
// record.
class Follow {
 public:
  Follow(TurnGuard& guard, fs::path hq, fs::path data, core::RunMeta& run, std::optional<pid_t> child, bool resumed,
         const FollowHooks& hooks)
      : guard_(guard),
        hq_(std::move(hq)),
        data_(std::move(data)),
        run_(run),
        child_(child),
        resumed_(resumed),
        hooks_(hooks),
        limits_(hooks.limits ? *hooks.limits : follow_limits()) {}

  RunOutcome run() {
    auto folder = core::run_folder(data_, run_.run_id);
    if (folder) {
      stream_ = *folder / "stream.jsonl";
      stderr_ = *folder / "stderr.log";
    }
    session_ = run_.session_id;
    // A reattached run is read again from offset 0. Starting from the record's flags keeps the
    // replay from confirming a second time or waiting again for a dispatch already marked as
    // queued.
    confirmed_ = run_.confirmed;
    watch_.queued = run_.queued;
    // The clocks start now, not at the run's own start, so time that passed before this follow
    // does not count against the limits.
    start_ = last_output_ = last_heartbeat_ = Clock::now();
    start_light();

    while (true) {
      if (core::quitting()) return left_running();
      const auto now = Clock::now();
      if (now - last_heartbeat_ >= limits_.heartbeat) {
        last_heartbeat_ = now;
        if (light_) light_->send(kLightHeartbeat);
      }
      // The poll comes before the process check, so a run that had already ended still has its
      // whole lines read as live ones, with activity and confirmation.
      poll();
      if (process_gone()) {
        // The process may have written between the poll and its end, so the rest is read once
        // more; offset_ keeps lines from being handled twice.
        final_pass();
        break;
      }
      if (check_limits()) break;
      if (!core::sleep_unless_quitting(limits_.poll)) return left_running();
    }
    return finish();
  }

 private:
  // ---- Reading the stream ----

  void poll() {
    auto bytes = stream_.empty() ? std::nullopt : read_from(stream_, offset_);
    if (!bytes) return;
    // A line still being written is left for the next poll. If the new bytes are "a", a line feed
    // and "b", last_feed is 1, two bytes are consumed and "b" is read again later.
    const auto last_feed = bytes->rfind('\n');
    if (last_feed == std::string::npos) return;
    const std::string consumed = core::lossy_utf8(std::string_view(*bytes).substr(0, last_feed + 1));
    // Counted in the file's raw bytes, because lossy_utf8 can change the length of the text.
    offset_ += last_feed + 1;
    for_each_line(consumed, [this](std::string_view line) { poll_line(line); });
    // Reached only when a whole line came in, so half a line does not restart the quiet clock.
    last_output_ = Clock::now();
    save_if_dirty();
  }

  void final_pass() {
    auto bytes = stream_.empty() ? std::nullopt : read_from(stream_, offset_);
    if (!bytes) return;
    // Here the last line counts even without a line feed, since the process that would have
    // finished it is gone.
    offset_ += bytes->size();
    for_each_line(core::lossy_utf8(*bytes), [this](std::string_view line) { final_line(line); });
  }

  template <class F>
  static void for_each_line(std::string_view text, F&& each) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) each(text.substr(start, end - start));
      start = end + 1;
    }
  }

  void poll_line(std::string_view line) {
    // The record names the brain's session as soon as any line of the stream
    // does, so that a stop or a relaunch finds it while the run still goes.
    if (auto session = stream_session(line); session && session != run_.session_id) {
      run_.session_id = std::move(*session);
      session_ = run_.session_id;
      dirty_ = true;
    }
    // The calls still open choose the quiet limit in check_limits and decide whether a timeout
    // names the last tool.
    const ToolCalls calls = tool_calls_of_line(line);
    for (const auto& id : calls.opened) open_calls_.insert(id);
    for (const auto& id : calls.closed) open_calls_.erase(id);
    if (follow_links(line)) dirty_ = true;
    // Must come before read_line: the line that makes the dispatch call starts the wait there, so
    // that line is not itself taken for the answer.
    if (auto pid = dispatch_answer(watch_, hq_, line)) {
      dirty_ = true;
      queue(DelegationState::dispatched, pid, watch_.task);
    }
    read_line(line, false);
  }

  // Once the process is gone, only what completes the reply counts: no
  // activity, no confirmation, no limit, and the record is saved at once.
  void final_line(std::string_view line) {
    if (follow_links(line)) save();
    if (auto pid = dispatch_answer(watch_, hq_, line)) {
      queue(DelegationState::dispatched, pid, watch_.task);
      save();
    }
    read_line(line, true);
  }

  void read_line(std::string_view line, bool final) {
    std::visit(
        [this, final](auto&& event) {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, SessionId>) {
            if (session_ != event.id && !final) {
              run_.session_id = event.id;
              dirty_ = true;
            }
            session_ = event.id;
          } else if constexpr (std::is_same_v<T, TextDelta>) {
            emit_turn_delta(guard_, event.text);
          } else if constexpr (std::is_same_v<T, ToolUse>) {
            if (!final) tool_use(event);
          } else if constexpr (std::is_same_v<T, RateLimit>) {
            // Only remembered here. An answer that still arrives wins, and finish looks at
            // limited_ only when there is none.
            if (!final && rate_limit_limits(event)) limited_ = true;
          } else if constexpr (std::is_same_v<T, StreamResult>) {
            merge_results(latest_, std::move(event));
          } else if constexpr (std::is_same_v<T, NotJson>) {
            // Lines that are not JSON are kept as possible error text, which finish classifies and
            // quotes along with stderr.
            noise_ += event.line;
            noise_ += '\n';
          }
        },
        parse_stream_line(line));
  }

  void tool_use(const ToolUse& use) {
    if (!confirmed_) {
      if (auto basis = confirmation_basis(use.name, use.detail)) {
        run_.confirmed = true;
        emit_turn_predicted(kTurnConfirmed, guard_.turn_id(), Speed::delegation, *basis);
        dirty_ = true;
        confirmed_ = true;
      }
    }
    // queued is set by the first script call and not cleared, so further calls in the same run
    // start no second wait.
    if (use.name == "Bash" && !watch_.queued && (contains(use.detail, "dispatch.sh") || contains(use.detail, "project.sh"))) {
      watch_.queued = true;
      watch_.dispatch_seen = true;
    }
    activity_ = use.detail.empty() ? use.name : fmt::format("{}: {}", use.name, use.detail);
    emit_turn_activity(guard_, "tool", use.name, use.detail);
  }

  // The line's tool calls change the run's links; the record keeps a copy.
  bool follow_links(std::string_view line) {
    std::vector<core::TurnLink> links = run_.links.value_or(std::vector<core::TurnLink>{});
    if (!cards::turn_tool_links(links, line)) return false;
    run_.links = std::move(links);
    return true;
  }

  void queue(DelegationState state, std::optional<std::uint32_t> pid, const std::optional<std::string>& task) {
    if (hooks_.queue_from_turn) hooks_.queue_from_turn(run_, state, pid, task);
  }

  void save() { (void)runs::write_run_meta(data_, run_); }
  void save_if_dirty() {
    if (!dirty_) return;
    save();
    dirty_ = false;
  }

  // ---- The process and the limits ----

  bool process_gone() {
    // A child that has ended is collected by wait_nohang. Its pid may then be given to another
    // process, so reaped_ keeps it from being waited for or killed again.
    if (child_ && !reaped_) {
      if (auto ended = core::sys::wait_nohang(*child_); ended && !*ended) return false;
      reaped_ = true;  // exited, or it cannot be asked: either way it is gone for us
      return true;
    }
    if (child_) return true;
    return !core::process_exists(run_.pid);
  }

  void stop_process() {
    (void)runs::stop_run_process(run_.pid, run_.pid_started_at);
    // A killed child stays in the process table until it is waited for. A reattached run has no
    // child here, so stop_run_process is all that is done for it.
    if (child_ && !reaped_) {
      (void)core::sys::kill(*child_, SIGKILL);
      (void)core::sys::wait(*child_);
      reaped_ = true;
    }
  }

  bool answered() const { return latest_ && result_successful(*latest_); }

  // True when the loop ends here.
  bool check_limits() {
    const auto now = Clock::now();
    // Waiting for the owner to answer a permission question is not silence.
    if (guards::gate_request_pending()) last_output_ = now;
    // A confirmed delegation has its own limit even while tool calls are open; open calls come
    // next. New lines and a pending permission question restart the quiet time, but not the total.
    const Ms limit = confirmed_ ? limits_.quiet_confirmed : !open_calls_.empty() ? limits_.quiet_tool : limits_.quiet;
    const auto quiet = now - last_output_;
    const auto total = now - start_;
    const bool over = quiet > limit || total > limits_.total;
    // The run is ended without setting timed_out_, so finish still returns the answer as ok.
    if (answered() && (quiet > limits_.answered || over)) {
      core::debug_linef("turn: answered, but run {} stayed open {}s after; ended it and kept the answer", run_.run_id,
                        std::chrono::duration_cast<std::chrono::seconds>(quiet).count());
      stop_process();
      return true;
    }
    if (!answered() && over) {
      // When both limits are passed the total is the one reported.
      crossed_ = total > limits_.total ? limits_.total : limit;
      timed_out_ = true;
      stop_process();
      return true;
    }
    return false;
  }

  // ---- The end ----

  RunOutcome left_running() {
    RunOutcome out;
    out.session_id = session_;
    out.confirmed = confirmed_;
    out.outcome = Outcome::app_error;
    out.detail = "the program quit while the run went on";
    out.left_running = true;
    return out;
  }

  // The order of the tests decides the outcome: a stop beats a timeout, a timeout beats an answer,
  // and an answer beats a rate limit or error text.
  RunOutcome finish() {
    if (light_) {
      light_->send(kLightEnd);
      light_.reset();
    }
    // A stop is looked for in the stored record, because run_ is not reread while the follow goes
    // on.
    const auto stored = core::read_run_meta(data_, run_.run_id);
    const bool cancelled = stored && stored->cancelled;
    const bool went_wrong = cancelled || timed_out_ || !answered();
    if (watch_.dispatch_seen) {
      // A dispatch was called but no recorded pid came back. If the run went wrong or the dispatch
      // was refused, it is queued; if a pid was reported and is alive, it is unrecorded. A good
      // answer with no living pid is left to the owner.
      DelegationState state = DelegationState::needs_owner;
      if (went_wrong || watch_.failed) state = DelegationState::queued;
      else if (watch_.pid && core::process_exists(*watch_.pid)) state = DelegationState::unrecorded;
      queue(state, watch_.pid, watch_.task);
      save();
    }
    std::string err;
    if (!stderr_.empty()) {
      if (auto bytes = read_from(stderr_, 0)) err = core::lossy_utf8(*bytes);
    }

    RunOutcome out;
    out.confirmed = confirmed_;
    if (cancelled) {
      if ((!run_.cancelled_by || run_.cancelled_by->empty()) && stored->cancelled_by) run_.cancelled_by = stored->cancelled_by;
      mark_run_cancelled(run_);
      out.outcome = Outcome::cancelled;
      out.session_id = session_;
      return out;
    }
    if (timed_out_) {
      // Given in whole minutes: a limit of 1800 s reads "30 minutes", followed by the last tool's
      // label if a call is still open.
      std::string detail = fmt::format("{} minutes", std::chrono::duration_cast<std::chrono::seconds>(crossed_).count() / 60);
      if (!activity_.empty() && !open_calls_.empty())
        detail = fmt::format("{} while {} was still running", detail, clip_label(activity_, 80));
      out.outcome = Outcome::timed_out;
      out.session_id = session_;
      out.detail = std::move(detail);
      return out;
    }
    if (answered()) {
      out.outcome = Outcome::ok;
      out.text = latest_->result;
      out.session_id = latest_->session_id ? latest_->session_id : session_;
      out.cost_usd = latest_->cost_usd;
      out.num_turns = latest_->num_turns;
      return out;
    }
    // stderr stands first, so failure_detail meets its lines before the stray output and the
    // result. In the tests below the first match wins: text that speaks of both spent credits and
    // an overload ends as credits_exhausted.
    const std::string failure = fmt::format("{}\n{}\n{}\n{}", err, noise_, latest_ ? latest_->result : "",
                                            latest_ ? latest_->subtype : "");
    const std::string lower = core::lower_text(failure);
    if (limited_ || credits_exhausted_text(lower)) out.outcome = Outcome::credits_exhausted;
    else if (brain_auth_expired(lower) || (latest_ && unauthorised_status(*latest_))) out.outcome = Outcome::not_authenticated;
    else if (overloaded_text(lower) || (latest_ && overloaded_status(*latest_))) out.outcome = Outcome::overloaded;
    else if (resumed_ && brain_session_gone(failure)) out.outcome = Outcome::session_gone;
    else out.outcome = Outcome::died;
    out.detail = failure_detail(failure);
    out.session_id = session_;
    if (latest_) out.cost_usd = latest_->cost_usd;
    return out;
  }

  // ---- The HQ light ----

  void start_light() {
    if (run_.pid == 0) return;
    const fs::path script = hq::restore_standard_script(hq_, "status.sh");
    // The script must be a regular file with at least one execute bit set; otherwise the run is
    // followed without the light.
    if (auto st = core::sys::stat(script, true); !st || !S_ISREG(st->st_mode) || (st->st_mode & 0111) == 0) {
      core::debug_linef("hq light off: no executable status.sh under {}", hq_.string());
      return;
    }
    LightRun light;
    light.pid = run_.pid;
    // A child counts as alive without being asked, since its pid stays its own until it is waited
    // for.
    light.alive_at_start = child_.has_value() || core::process_exists(run_.pid);
    light.hq_root = hq_;
    light.status_script = script;
    const char* home = std::getenv("HOME");
    const std::optional<std::string> home_text = home ? std::optional<std::string>(home) : std::nullopt;
    light.task_label = run_.report ? report_light_label(hq_ / "Log" / "Reports" / *run_.report, home_text)
                                   : light_task_label(run_.prompt, home_text);
    light.session = run_.resumed_from && !run_.resumed_from->empty() ? *run_.resumed_from : "-";
    // The thread gets a copy of light and a share in the channel, so it holds no reference into
    // this object. If it does not start, light_ stays null and the follow goes on.
    auto channel = std::make_shared<LightChannel>();
    auto started = core::start_detached(fmt::format("dovrin-hq-light-{}", run_.pid),
                                        [light, channel] { hq_light_thread(light, channel); });
    if (started) light_ = std::make_unique<LightSender>(channel);
  }

  TurnGuard& guard_;
  fs::path hq_;
  fs::path data_;
  core::RunMeta& run_;
  std::optional<pid_t> child_;
  bool reaped_ = false;
  bool resumed_ = false;
  const FollowHooks& hooks_;
  FollowLimits limits_;

  fs::path stream_;
  fs::path stderr_;
  // Bytes of the stream already handled; it only grows.
  std::uint64_t offset_ = 0;
  std::set<std::string> open_calls_;
  std::optional<std::string> session_;
  bool confirmed_ = false;
  std::optional<StreamResult> latest_;
  bool limited_ = false;
  std::string activity_;
  std::string noise_;
  bool dirty_ = false;
  DispatchWatch watch_;
  Clock::time_point start_;
  Clock::time_point last_output_;
  Clock::time_point last_heartbeat_;
  bool timed_out_ = false;
  // The limit that ended the run, set together with timed_out_.
  Ms crossed_{0};
  std::unique_ptr<LightSender> light_;
};

}  // namespace

// Reads pairs in seconds: "quiet=90, poll=0.5" sets 90000 ms and 500 ms. A pair with no equals
// sign, an unknown key or a bad number is passed over and the rest still count. For a repeated key
// the later pair wins.
FollowLimits limits_with_overrides(FollowLimits limits, std::string_view overrides) {
  std::size_t start = 0;
  while (start < overrides.size()) {
    std::size_t end = overrides.find(',', start);
    if (end == std::string_view::npos) end = overrides.size();
    const std::string_view pair = core::trim_text(overrides.substr(start, end - start));
    start = end + 1;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = core::trim_text(pair.substr(0, eq));
    const std::string_view value = core::trim_text(pair.substr(eq + 1));
    double secs = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
    // The number must fill the whole value, so "5s" is refused. The negated test also refuses NaN,
    // and the upper bound keeps out infinity and anything too large for the cast.
    if (ec != std::errc() || ptr != value.data() + value.size() || !(secs >= 0) || secs > 1e7) continue;
    const Ms ms{static_cast<std::int64_t>(secs * 1000.0)};
    if (key == "poll") limits.poll = std::max(ms, Ms{10});  // never a busy loop
    else if (key == "quiet") limits.quiet = ms;
    else if (key == "tool") limits.quiet_tool = ms;
    else if (key == "confirmed") limits.quiet_confirmed = ms;
    else if (key == "total") limits.total = ms;
    else if (key == "answered") limits.answered = ms;
    else if (key == "heartbeat") limits.heartbeat = ms;
  }
  return limits;
}

FollowLimits follow_limits() {
  const char* overrides = std::getenv("TAMLIX_TURN_LIMITS");
  if (!overrides) return FollowLimits{};
  return limits_with_overrides(FollowLimits{}, overrides);
}

// A failed result does not displace a good one, while any result displaces a failed one. Two good
// texts are joined with a blank line between them; equal texts are kept once, and an empty later
// text keeps the earlier one. When two good results merge, the other fields come from the later.
void merge_results(std::optional<StreamResult>& latest, StreamResult next) {
  if (!latest) {
    latest = std::move(next);
    return;
  }
  const bool latest_ok = result_successful(*latest);
  const bool next_ok = result_successful(next);
  if (latest_ok && next_ok) {
    const std::string_view before = core::trim_text(latest->result);
    const std::string_view after = core::trim_text(next.result);
    if (!before.empty() && before != after)
      next.result = after.empty() ? latest->result : fmt::format("{}\n\n{}", latest->result, next.result);
    latest = std::move(next);
    return;
  }
  if (latest_ok) return;
  latest = std::move(next);
}

RunOutcome follow_brain_run(TurnGuard& guard, const std::filesystem::path& hq_root,
                            const std::filesystem::path& data_folder, core::RunMeta& run, std::optional<pid_t> child,
                            bool resumed, const FollowHooks& hooks) {
  RunOutcome outcome = Follow(guard, hq_root, data_folder, run, child, resumed, hooks).run();
  // A run stopped mid-request never removed its request bodies itself.
  if (!outcome.left_running)
    if (auto folder = core::run_folder(data_folder, run.run_id)) brains::remove_request_files(*folder);
  return outcome;
}

// Cost, turns and detail are overwritten even when the outcome has none. The session id is kept if
// the outcome brings no new one, and confirmed stays true once set. A failed write goes back to
// the caller, with run already changed in memory.
Result<void> write_run_outcome(const std::filesystem::path& data_folder, core::RunMeta& run,
                               const RunOutcome& outcome) {
  run.status = "finished";
  run.outcome = std::string(context::outcome_word(outcome.outcome));
  run.text = outcome.text;
  run.finished_at = core::unix_now_secs();
  run.cost_usd = outcome.cost_usd;
  run.num_turns = outcome.num_turns;
  run.detail = outcome.detail;
  if (outcome.session_id) run.session_id = outcome.session_id;
  run.confirmed = run.confirmed || outcome.confirmed;
  if (outcome.outcome == Outcome::cancelled) mark_run_cancelled(run);
  return runs::write_run_meta(data_folder, run);
}

}  // namespace tamlix::turn
