#pragma once
// A loopback HTTP stand-in that streams: each connection gets a head, then
// body pieces with a pause before each, then the connection closes. Speaks
// what a chat-completions endpoint sends (server-sent "data: {...}" events),
// slowly or cut short as a test needs.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"

namespace tamlix::test {

class StreamingServer {
 public:
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string bytes;
  };
  using Clock = std::chrono::steady_clock;

  // `before_piece` runs on the server's thread just before piece k is sent.
  StreamingServer(std::string head, std::vector<Piece> pieces, std::function<void(std::size_t)> before_piece = {})
      : head_(std::move(head)),
        pieces_(std::move(pieces)),
        before_piece_(std::move(before_piece)),
        server_(LoopbackServer::Answer([this](int conn) { answer(conn); })) {}

  // An event stream that ends when the connection closes.
  static std::string event_head(int status = 200) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", status);
  }
  // Promises more body than will come, so a close before it is a broken answer.
  static std::string promising_head(std::size_t length) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: {}\r\n\r\n", length);
  }
  static Piece data(const std::string& json, int pause_ms = 0) {
    return {std::chrono::milliseconds(pause_ms), "data: " + json + "\n\n"};
  }
  static Piece text_event(const std::string& text, int pause_ms = 0) {
    return data(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}}}}]}})", quoted(text)), pause_ms);
  }
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> requests() { return server_.requests(); }
  // When each piece of the last answer went out.
  std::vector<Clock::time_point> sent_at() {
    std::lock_guard lock(mutex_);
    return sent_at_;
  }

 private:
  void answer(int conn) {
    {
      std::lock_guard lock(mutex_);
      sent_at_.clear();
    }
    ::send(conn, head_.data(), head_.size(), MSG_NOSIGNAL);
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      std::this_thread::sleep_for(pieces_[k].pause);
      if (before_piece_) before_piece_(k);
      {
        std::lock_guard lock(mutex_);
        sent_at_.push_back(Clock::now());
      }
      if (::send(conn, pieces_[k].bytes.data(), pieces_[k].bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
  }

  std::string head_;
  std::vector<Piece> pieces_;
  std::function<void(std::size_t)> before_piece_;
  std::mutex mutex_;
  std::vector<Clock::time_point> sent_at_;
  // Last, so it stops (and its thread stops using the members above) first.
  LoopbackServer server_;
};

}  // namespace tamlix::test
