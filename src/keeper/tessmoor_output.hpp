#pragma once
// The password keeper's server speaks one line per message on its standard
// output. The client reads it on a thread of its own and hands each line, in
// order, to a channel the client waits on.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"

namespace tamlix::keeper {

namespace detail {
struct LineQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The sending end. Dropping it closes the channel once its lines are taken.
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<detail::LineQueue> queue) : queue_(std::move(queue)) {}
  LineSender(LineSender&&) noexcept = default;
  LineSender& operator=(LineSender&&) noexcept = default;
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  ~LineSender();
  // False when the receiving end is gone.
  bool send(std::string line);

 private:
  std::shared_ptr<detail::LineQueue> queue_;
};

// The receiving end. Dropping it tells the sender to stop.
class LineReceiver {
 public:
  explicit LineReceiver(std::shared_ptr<detail::LineQueue> queue) : queue_(std::move(queue)) {}
  LineReceiver(LineReceiver&&) noexcept = default;
  LineReceiver& operator=(LineReceiver&&) noexcept = default;
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver();
  // The next line, waiting for it; none once the sender is gone and every
  // line was taken.
  std::optional<std::string> receive();

  enum class Wait { line, timed_out, closed };
  struct Received {
    Wait state = Wait::closed;
    std::string line;
  };
  // The next line, waiting at most `limit` for it.
  Received receive_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<detail::LineQueue> queue_;
};

struct LineChannel {
  LineSender sender;
  LineReceiver receiver;
};
LineChannel line_channel();

// Reads the server's output from `fd` one line at a time (without its "\n"
// or "\r\n") and sends each line. Stops at the end of the output, at a read
// error or a line that is not UTF-8, or when the receiver is gone; then
// closes `fd` and drops the sender, so the client sees the channel close.
void tessmoor_output_reader(int fd, LineSender sender);

// The reader on a named thread of its own.
Result<std::thread> start_tessmoor_output_reader(int fd, LineSender sender);

}  // namespace tamlix::keeper
