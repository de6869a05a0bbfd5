#include "phone_apns/apns_alerts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "lists/transcript.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_apns/reply_push.hpp"
#include "phone_push/preview.hpp"
#include "reports/read_marks.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;

// A Line to every iPhone with the count as it stands, each result logged.
void push_line(const fs::path& data_dir, const std::string& title, const std::string& body, std::string_view log) {
  const Line note{title, body, unread_now(data_dir), ""};
  for (const std::string& line : apns_send_all(data_dir, note, core::unix_now_secs()))
    core::debug_linef("{}: {}", log, line);
}

}  // namespace

std::uint64_t count_unread(const std::vector<core::Turn>& turns, const std::optional<core::read_mark::Mark>& mark) {
  if (!mark || turns.empty()) return 0;
  std::uint64_t count = 0;
  auto at = std::find_if(turns.begin(), turns.end(), [&](const core::Turn& t) { return t.id == mark->id; });
  if (at != turns.end()) {
    for (auto it = std::next(at); it != turns.end(); ++it) count += it->role == "dovrin";
    return count;
  }
  for (const core::Turn& t : turns) count += t.role == "dovrin" && t.ts > mark->ts;
  return count;
}

std::vector<core::Turn> recent_turns(const fs::path& data_dir) {
  return lists::read_transcript_lines(data_dir / "transcript.jsonl", UNREAD_TURNS).value_or(std::vector<core::Turn>{});
}

std::uint64_t unread_now(const fs::path& data_dir) {
  return count_unread(recent_turns(data_dir), reports::read_marks(data_dir));
}

void push_read_badge(const fs::path& data_dir) {
  const std::uint64_t unread = unread_now(data_dir);
  if (unread == 0) PUSHED_UNREAD.store(0);
  (void)apns_send_all(data_dir, Read{unread}, core::unix_now_secs());
}

void apns_gate_push(const fs::path& data_dir, const std::string& what) {
  push_line(data_dir, "Dovrin needs your OK", fmt::format("She wants to {}.", what), "permission gate push");
}

void app_notify_push(const fs::path& data_dir, const std::string& title, const std::string& body) {
  push_line(data_dir, title, body, "phone app notify");
}

void timer_phone_push(const fs::path& data_dir, const ApnsNote& note) {
  const auto lines = apns_send_all(data_dir, note, core::unix_now_secs());
  if (!lines.empty())
    core::debug_linef("timer phone push {}: [{}]", note_debug_text(note), fmt::join(lines, ", "));
}

Result<std::vector<std::string>> phone_apns_test(const fs::path& data_dir) {
  auto lines = apns_send_all(data_dir, Line{"Dovrin", "this is how my messages reach your phone.", 0, ""},
                             core::unix_now_secs());
  if (!lines.empty()) return lines;
  if (!dispatch::read_phone_config(data_dir).apns_key) return std::vector<std::string>{"add your Apple push key first"};
  return std::vector<std::string>{"no iPhone has asked for notifications yet"};
}

void register_phone_apns_commands(core::CommandTable& table) {
  table.add<core::NoArgs>(
      "phone_apns_test",
      []() -> Result<std::vector<std::string>> { return phone_apns_test(TAMLIX_TRY(core::app_config_dir())); },
      core::Runs::pool);
}

}  // namespace tamlix::phone_apns
