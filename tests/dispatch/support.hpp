#pragma once
// Calls made the way the command bridge makes them, with a responder that
// keeps the answer for the test to wait on.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/command_table.hpp"

namespace tamlix::test {

struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;  // how many times the page was answered
  std::optional<std::string> value;
  std::optional<std::string> error;

  // Waits until answered; false on time-out.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count > 0; });
  }
};

inline core::Responder keep_answer(const std::shared_ptr<Answer>& answer) {
  return core::Responder(
      [answer](std::string json) {
        std::lock_guard lock(answer->mutex);
        ++answer->count;
        answer->value = std::move(json);
        answer->changed.notify_all();
      },
      [answer](std::string sentence) {
        std::lock_guard lock(answer->mutex);
        ++answer->count;
        answer->error = std::move(sentence);
        answer->changed.notify_all();
      });
}

inline constexpr const char* kOwnOrigin = "tamlix-ui://localhost";

// A call from the top frame of our main page, with our Origin.
inline core::Call page_call(std::string name, core::json::Json args, const std::shared_ptr<Answer>& answer) {
  core::Call call;
  call.name = std::move(name);
  // As the bridge reads it: parsed from the page's JSON text.
  call.args = *core::json::parse_text(core::json::dump_compact(args));
  call.headers = {{"Origin", kOwnOrigin}};
  call.webview_label = "main";
  call.webview_url = "tamlix-ui://localhost/index.html";
  call.top_frame = true;
  call.responder = keep_answer(answer);
  return call;
}

}  // namespace tamlix::test
