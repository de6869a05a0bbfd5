#include "turn/hq_light.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "cards/report_links.hpp"
#include "context/local_time.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "lists/kit_command.hpp"

namespace tamlix::turn {
namespace {

void hq_light_status(const LightRun& run, std::vector<std::string> args) {
  const std::string verb = args.front();
  core::Command command = lists::kit_script_command(run.status_script, args);
  command.folder = run.hq_root;
  const char* path = std::getenv("PATH");
  command.env_set.emplace_back(
      "PATH", fmt::format("{}:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", path ? path : "/usr/bin"));
  auto ran = core::run_script_with_timeout(command, fmt::format("status.sh {}", verb), 30);
  if (!ran) core::debug_linef("hq light: status.sh {} failed to run: {}", verb, ran.error());
}

}  // namespace

LightSender::~LightSender() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->ready.notify_all();
}

void LightSender::send(int message) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->messages.push_back(message);
  }
  channel_->ready.notify_all();
}

void hq_light_thread(const LightRun& run, std::shared_ptr<LightChannel> channel) {
  const std::string pid = std::to_string(run.pid);
  if (run.alive_at_start)
    hq_light_status(run, {"team-start", "HQ", run.task_label, run.session, pid, "dir=" + run.hq_root.string()});
  while (true) {
    std::optional<int> message;
    {
      std::unique_lock lock(channel->mutex);
      // Woken by a message or the sender's end; the timeout only lets a
      // quitting program go.
      channel->ready.wait_for(lock, std::chrono::milliseconds(500),
                              [&] { return !channel->messages.empty() || channel->sender_gone; });
      if (!channel->messages.empty()) {
        message = channel->messages.front();
        channel->messages.pop_front();
      } else if (channel->sender_gone) {
        message = kLightEnd;
      }
    }
    // The run outlives a quitting program; its next follower lights it again.
    if (core::quitting()) return;
    if (!message) continue;
    if (*message == kLightHeartbeat) {
      if (run.alive_at_start) hq_light_status(run, {"heartbeat", "HQ"});
      continue;
    }
    hq_light_status(run, {"team-end", "HQ", run.task_label, run.session, "", pid});
    return;
  }
}

std::string light_task_label(std::string_view prompt, std::optional<std::string> home) {
  std::string label;
  std::size_t start = 0;
  while (start <= prompt.size()) {
    std::size_t end = prompt.find('\n', start);
    if (end == std::string_view::npos) end = prompt.size();
    const std::string_view line = core::trim_text(prompt.substr(start, end - start));
    if (!line.empty()) {
      label = std::string(line);
      break;
    }
    start = end + 1;
  }
  if (home && home->size() >= 2) {
    label = core::replace_all(std::move(label), *home + "/", "~/");
    label = core::replace_all(std::move(label), *home + "\\", "~\\");
  }
  if (core::char_count(label) <= 120) return label;
  return core::first_chars(label, 119) + "\u2026";
}

std::string report_light_label(const std::filesystem::path& report_file, std::optional<std::string> home) {
  // The head is all the title is read from.
  const std::string text = core::read_file_head(report_file, 65536).value_or("");
  const std::string title = cards::report_title(report_file.string(), core::lossy_utf8(text));
  return light_task_label("report: " + title, std::move(home));
}

}  // namespace tamlix::turn
