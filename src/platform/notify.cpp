#include "platform/notify.hpp"

#include "core/script_run.hpp"
#include "core/threads.hpp"

namespace tamlix::platform {
namespace {

// notify-send waits for the notification service; one that does not answer is
// stopped rather than left behind.
constexpr std::uint64_t kSendLimit = 30;

}  // namespace

void post_notification(const std::string& source, const std::string& title, const std::string& text) {
  core::Command c;
  c.program = "notify-send";
  // "--" keeps a title or text that begins with "-" from reading as an option.
  c.args = {"--app-name=" + source, "--", title, text};
  (void)core::start_detached("notify-send", [c = std::move(c)] {
    (void)core::run_script_with_timeout(c, "notify-send", kSendLimit);
  });
}

}  // namespace tamlix::platform
