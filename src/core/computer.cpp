#include "core/computer.hpp"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::core {

struct HushChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<bool> queue;
  bool receiving = true;
};

namespace {

constexpr std::size_t kNameChars = 64;
constexpr std::uint64_t kPlayerctlSecs = 5;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The value of one shell-style assignment: quotes removed, and inside double
// quotes a backslash keeps the next character as it is.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string pretty_hostname(const std::filesystem::path& machine_info) {
  auto text = read_file_or_empty(machine_info);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    std::string_view l = trim_text(line);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (l.starts_with(key)) found = unquote(l.substr(key.size()));
  }
  return found;
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// ---- media-hush receiver ----

std::mutex handler_mutex;
std::function<void(bool)>& handler() {
  static auto* h = new std::function<void(bool)>(hush_through_playerctl);
  return *h;
}

void receive_hush(const std::shared_ptr<HushChannel>& channel) {
  for (;;) {
    bool play;
    {
      std::unique_lock held(channel->mutex);
      channel->ready.wait(held, [&] { return !channel->queue.empty() || !channel->receiving; });
      if (!channel->receiving) return;
      play = channel->queue.front();
      channel->queue.pop_front();
    }
    std::function<void(bool)> run;
    {
      std::lock_guard held(handler_mutex);
      run = handler();
    }
    if (run) run(play);
  }
}

// ---- playerctl ----

// The players this program paused, to play again on resume; kept for the
// life of the process since the media-hush thread may still use them at exit.
struct Paused {
  std::mutex mutex;
  std::set<std::string> names;
};
Paused& paused() {
  static auto* p = new Paused();
  return *p;
}

std::optional<std::string> playerctl(std::vector<std::string> args) {
  Command command;
  command.program = "playerctl";
  command.args = std::move(args);
  auto out = run_script_with_timeout(command, "playerctl", kPlayerctlSecs);
  if (!out || !out->success) return std::nullopt;
  return std::move(out->stdout);
}

// Our own web views may show up as a player named after this process.
bool is_own_player(std::string_view name) {
  return name.ends_with(fmt::format(".instance{}", ::getpid()));
}

}  // namespace

// ---- Computer name ----

std::string clean_computer_name(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  const std::string_view trimmed = trim_text(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trimmed.size() && kept < kNameChars;) {
    const std::size_t start = i;
    if (is_control(next_utf8_char(trimmed, i))) continue;
    out.append(trimmed.substr(start, i - start));
    ++kept;
  }
  return out;
}

std::string read_computer_name(const std::filesystem::path& machine_info) {
  std::string name = clean_computer_name(pretty_hostname(machine_info));
  if (name.empty()) name = clean_computer_name(host_name());
  return name;
}

const std::string& computer_name() {
  static const std::string name = read_computer_name("/etc/machine-info");
  return name;
}

// ---- Media hush ----

MediaHushSender& media_hush_sender() {
  static MediaHushSender* sender = [] {
    auto* s = new MediaHushSender{};
    s->channel = std::make_shared<HushChannel>();
    auto channel = s->channel;
    if (!start_detached("media-hush", [channel] { receive_hush(channel); })) {
      std::lock_guard held(channel->mutex);
      channel->receiving = false;
    } else {
      // The end of the run stops the receiver; later requests are dropped.
      on_quit("media hush", [channel] {
        std::lock_guard held(channel->mutex);
        channel->receiving = false;
        channel->ready.notify_all();
      });
    }
    return s;
  }();
  return *sender;
}

Result<void> send_hush(MediaHushSender& sender, bool play) {
  {
    std::lock_guard held(sender.channel->mutex);
    if (!sender.channel->receiving) return fail("could not send to media-hush: nothing receives");
    sender.channel->queue.push_back(play);
  }
  sender.channel->ready.notify_one();
  return {};
}

void set_hush_other_players(std::function<void(bool play)> on_message) {
  std::lock_guard held(handler_mutex);
  handler() = std::move(on_message);
}

void hush_through_playerctl(bool play) {
  Paused& ours = paused();
  std::lock_guard held(ours.mutex);
  if (play) {
    for (const auto& name : ours.names) (void)playerctl({"-p", name, "play"});
    ours.names.clear();
    return;
  }
  auto listed = playerctl({"-l"});
  if (!listed) return;
  std::istringstream lines(*listed);
  std::string name;
  while (std::getline(lines, name)) {
    name = std::string(trim_text(name));
    if (name.empty() || is_own_player(name)) continue;
    auto status = playerctl({"-p", name, "status"});
    if (!status || trim_text(*status) != "Playing") continue;
    if (playerctl({"-p", name, "pause"})) ours.names.insert(name);
  }
}

// ---- Document order ----

int doc_kind_rank(std::string_view kind) {
  static constexpr std::string_view kRanked[] = {"readme", "dovrin", "charter", "brief", "knowledge"};
  for (std::size_t i = 0; i < std::size(kRanked); ++i)
    if (kind == kRanked[i]) return static_cast<int>(i);
  return static_cast<int>(std::size(kRanked));
}

}  // namespace tamlix::core
