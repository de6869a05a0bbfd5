// A stand-in viviro for the turn figures: a compiled program, so the moment it
// starts is the moment the turn's child exists (an interpreter would add its
// own start-up to the figure). It writes the wall clock, in nanoseconds, to
// files of the folder BENCH_BRAIN_STAMPS:
//   started   the first thing it does
//   delta     just before it writes its text delta (only with BENCH_BRAIN_DELTA_AFTER_MS)
// and speaks the stream-json lines of a short answer on standard output:
// init; one text delta BENCH_BRAIN_DELTA_AFTER_MS milliseconds later, plus a
// spread of 0 to 249 ms so the deltas fall at every point of the follow's
// 250 ms poll; a result 400 ms after that, so the delta is read while the run
// still lives.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void stamp(const char* folder, const char* name, const std::string& when) {
  if (!folder) return;
  const std::string path = std::string(folder) + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, when + "\n");
  ::close(fd);
}

void pause_ms(long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace

int main() {
  const std::string started = now_ns();
  const char* folder = std::getenv("BENCH_BRAIN_STAMPS");
  stamp(folder, "started", started);
  write_all(1, R"({"type":"system","subtype":"init","session_id":"S","cwd":".","tools":[]})" "\n");
  if (const char* after = std::getenv("BENCH_BRAIN_DELTA_AFTER_MS")) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    pause_ms(std::strtol(after, nullptr, 10) + (ts.tv_nsec / 1000) % 250);
    stamp(folder, "delta", now_ns());
    write_all(1, R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                 R"("delta":{"type":"text_delta","text":"Done."}},"session_id":"S"})" "\n");
    pause_ms(400);
  }
  write_all(1, R"({"type":"result","subtype":"success","is_error":false,"result":"Done.",)"
               R"("total_cost_usd":0.01,"num_turns":1,"session_id":"S"})" "\n");
  return 0;
}
