/*
 * Pulls new reports and tickets from the bug inbox into HQ's Log folder and adds short lines about
 * them to the transcript. bug_inbox_thread repeats bug_inbox_pass, which logs the reason pull_once
 * gives when it stops early. Settings and token are read afresh in each pass, so a change to them
 * counts from the next pass without a restart.
 */
#include "turn/bug_inbox_pull.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "account/bug_inbox.hpp"
#include "app_runtime/support_app.hpp"
#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> pull_once(const fs::path& data_dir, const fs::path& home, const std::string& base,
                                     std::int64_t now) {
  const fs::path hq = core::load_settings(data_dir, home).hq_root;
  auto token = account::read_inbox_token(home);
  if (!token) return token.error();
  auto log = core::sys::stat(hq / "Log", true);
  // With an empty root the path above is just the relative "Log", which may exist in the working
  // directory, so the empty root has to be refused as well.
  if (hq.empty() || !log || !S_ISDIR(log->st_mode)) return "HQ has no Log folder";
  auto pulled = account::pull_bug_inbox(hq / "Log" / "Bugs", hq / "Log" / "Support", data_dir, base,
                                        std::max<std::int64_t>(now, 0), *token, app_runtime::hand_ticket_to_support_app);
  if (!pulled) return pulled.error();
  if (pulled->empty()) return std::nullopt;
  core::debug_linef("bug inbox: {} new report(s) into Log/Bugs", pulled->size());
  std::vector<std::string> lines;
  std::size_t more = 0;
  // At most three reports get their own line and the rest share one: five reports with lines give
  // three lines and "and 2 more". Reports without a line are not counted.
  for (const account::PulledReport& r : *pulled) {
    if (!r.line) continue;
    if (lines.size() < 3) lines.push_back(*r.line);
    else ++more;
  }
  if (more > 0)
    lines.push_back(fmt::format("and {} more bug report(s) or support ticket(s) came in; they're in Log/Bugs and "
                                "Log/Support.",
                                more));
  const context::Tone tone = context::tone_of(context::read_personality(data_dir));
  for (const std::string& line : lines) {
    // A line that can't be written is skipped and the next is still tried. The pages hear only of
    // lines that are in the transcript.
    auto appended = append_turn_now(data_dir, "dovrin", context::styled(tone, line));
    if (!appended) {
      core::debug_linef("bug inbox: could not write her line: {}", appended.error());
      continue;
    }
    emit_transcript_appended(appended->turn);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> bug_inbox_pass(const fs::path& data_dir, const fs::path& home, const std::string& base,
                                          std::int64_t now) {
  auto reason = pull_once(data_dir, home, base, now);
  if (reason) core::debug_linef("bug inbox: not pulled: {}", *reason);
  return reason;
}

bool bug_inbox_wanted(const fs::path& home) {
  if (core::instance_name() != "com.tamlix.app") return false;
  auto st = core::sys::stat(account::bug_inbox_token_path(home), false);
  return st && S_ISREG(st->st_mode);
}

void bug_inbox_thread(const fs::path& data_dir, const fs::path& home) {
  // The pause changes after the first pass, and the 600 seconds start when a pass ends, so a slow
  // pull never overlaps the next. A false from the sleep ends the thread.
  for (auto pause = std::chrono::milliseconds(90'000); core::sleep_unless_quitting(pause);
       pause = std::chrono::milliseconds(600'000))
    (void)bug_inbox_pass(data_dir, home, account::bug_inbox_base(), core::unix_now_secs());
}

}  // namespace tamlix::turn
