#pragma once
// A one-shot channel: the rig thread waits, with a time limit, for one value
// from a step it posted to the main thread. The sending end is copyable (the
// event loop's steps must be); when its last copy goes unsent, the waiting
// end learns at once that nothing will come.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace tamlix::window {

inline constexpr const char* channel_timed_out = "timed out waiting on channel";
inline constexpr const char* channel_closed = "channel is empty and sending half is closed";

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool closed = false;
  };
  // Closes the channel when the last copy of the sending end is gone.
  struct Token {
    std::shared_ptr<State> state;
    explicit Token(std::shared_ptr<State> s) : state(std::move(s)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->changed.notify_all();
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : token_(std::make_shared<Token>(std::move(state))) {}
    // The first value sent is kept; later ones are dropped.
    void send(T value) const {
      auto& s = *token_->state;
      std::lock_guard lock(s.mutex);
      if (!s.value) s.value = std::move(value);
      s.changed.notify_all();
    }

   private:
    std::shared_ptr<Token> token_;
  };

  OneShot() : state_(std::make_shared<State>()) {}

  Sender sender() const { return Sender(state_); }

  // The value, or channel_timed_out / channel_closed.
  Result<T> receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    bool ready = state_->changed.wait_for(lock, limit, [&] { return state_->value.has_value() || state_->closed; });
    if (state_->value) return std::move(*state_->value);
    return fail(ready ? channel_closed : channel_timed_out);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamlix::window
