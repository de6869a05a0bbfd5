#pragma once
// The HQ light: while a brain run is followed, HQ's own work is on the team
// board (status.sh team-start, a heartbeat now and then, team-end at the end).
// It runs on a thread of its own and only receives messages.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>

namespace tamlix::turn {

// The light's messages: a heartbeat (0) or the end (1).
inline constexpr int kLightHeartbeat = 0;
inline constexpr int kLightEnd = 1;

// A channel of small messages; the receiving side also learns when the
// sending side is gone.
struct LightChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<int> messages;
  bool sender_gone = false;
};

// The follow's end of the channel. Dropping it tells the light to end.
class LightSender {
 public:
  explicit LightSender(std::shared_ptr<LightChannel> channel) : channel_(std::move(channel)) {}
  LightSender(LightSender&&) = default;
  LightSender& operator=(LightSender&&) = default;
  LightSender(const LightSender&) = delete;
  LightSender& operator=(const LightSender&) = delete;
  ~LightSender();
  void send(int message);

 private:
  std::shared_ptr<LightChannel> channel_;
};

struct LightRun {
  std::uint32_t pid = 0;
  bool alive_at_start = false;
  std::filesystem::path hq_root;
  std::filesystem::path status_script;
  std::string task_label;
  std::string session;  // a session id or "-"
};

// The light's body: team-start (for a live process), heartbeats while the
// process was alive at the start, team-end on the end message or when the
// sender is gone. When the program quits it stops without a word.
void hq_light_thread(const LightRun& run, std::shared_ptr<LightChannel> channel);

// The task label of a run: the prompt's first non-blank line, trimmed, the
// home folder written "~", at most 120 characters.
std::string light_task_label(std::string_view prompt, std::optional<std::string> home);

// The task label of a run that reads a finished report: "report: " and the
// report's title, so the board shows what the owner asked for, never the
// instructions the run is given. The same rules of home and length.
std::string report_light_label(const std::filesystem::path& report_file, std::optional<std::string> home);

}  // namespace tamlix::turn
