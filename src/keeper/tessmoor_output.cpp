/*
 * Carries text lines from a file descriptor to a waiting consumer through a queue shared by one
 * sending and one receiving end. The reader cuts the bytes into lines and queues them, and the
 * receiver sleeps on the condition variable until a line or the sender's departure wakes it. Each
 * end marks its own departure under the queue's lock. Lines queued before the sender left can
 * still be taken, while a departed receiver makes the next send fail and so stops the reader.
 */
#include "keeper/tessmoor_output.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/threads.hpp"

namespace tamlix::keeper {

namespace {
constexpr std::size_t read_buffer_size = 8 * 1024;
}  // namespace

LineSender::~LineSender() {
  // Moving from an end leaves its pointer null, so a moved-from sender must not mark the channel
  // closed.
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    queue_->sender_gone = true;
  }
  queue_->changed.notify_all();
}

bool LineSender::send(std::string line) {
  {
    std::lock_guard guard(queue_->lock);
    if (queue_->receiver_gone) return false;
    queue_->lines.push_back(std::move(line));
  }
  queue_->changed.notify_all();
  return true;
}

LineReceiver::~LineReceiver() {
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_gone = true;
  queue_->lines.clear();
}

std::optional<std::string> LineReceiver::receive() {
  std::unique_lock guard(queue_->lock);
  queue_->changed.wait(guard, [&] { return !queue_->lines.empty() || queue_->sender_gone; });
  // The wait also ends when the sender leaves, so an empty queue here means closed. Lines still
  // queued are handed out first.
  if (queue_->lines.empty()) return std::nullopt;
  std::string line = std::move(queue_->lines.front());
  queue_->lines.pop_front();
  return line;
}

LineReceiver::Received LineReceiver::receive_for(std::chrono::milliseconds limit) {
  std::unique_lock guard(queue_->lock);
  if (!queue_->changed.wait_for(guard, limit, [&] { return !queue_->lines.empty() || queue_->sender_gone; }))
    return {Wait::timed_out, {}};
  if (queue_->lines.empty()) return {Wait::closed, {}};
  std::string line = std::move(queue_->lines.front());
  queue_->lines.pop_front();
  return {Wait::line, std::move(line)};
}

LineChannel line_channel() {
  auto queue = std::make_shared<detail::LineQueue>();
  return LineChannel{LineSender(queue), LineReceiver(queue)};
}

void tessmoor_output_reader(int fd, LineSender sender) {
  char buffer[read_buffer_size];
  std::string pending;
  // A complete line, or the last one when the output ends without a line feed.
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!core::is_valid_utf8(line)) return false;
    return sender.send(std::move(line));
  };
  bool going = true;
  while (going) {
    const auto got = core::sys::read_some(fd, buffer, sizeof buffer, "tessmoor's output");
    if (!got || *got == 0) {
      // An unfinished last line is delivered only at a regular end of output; after a read error
      // it is dropped.
      if (got && !pending.empty()) deliver(std::move(pending));
      break;
    }
    pending.append(buffer, *got);
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      if (!deliver(pending.substr(start, nl + 1 - start))) {
        going = false;
        break;
      }
      start = nl + 1;
    }
    // Only the unfinished tail stays for the next read: "a\nb\nc" sends "a" and "b", start reaches
    // 4, and "c" remains.
    pending.erase(0, start);
  }
  core::sys::close(fd);
  // The sender is dropped here, at the end of its owner's scope.
}

Result<std::thread> start_tessmoor_output_reader(int fd, LineSender sender) {
  // LineSender can't be copied, so the shared holder is what lets the lambda be copied.
  auto shared = std::make_shared<LineSender>(std::move(sender));
  return core::start_thread("tessmoor-output", [fd, shared]() mutable {
    tessmoor_output_reader(fd, std::move(*shared));
    shared.reset();
  });
}

}  // namespace tamlix::keeper
