#include "window/service_calls.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "dispatch/tasks.hpp"
#include "frontend/permissions.hpp"
#include "frontend/services.hpp"

namespace tamlix::window {

void handle_service_call(core::Call call, bool own_page) {
  auto granted =
      frontend::check_service_call(frontend::permission_authority(), call.name, call.webview_label, own_page);
  if (!granted) {
    call.responder.reject(granted.error());
    return;
  }
  if (call.has_bytes()) {
    call.responder.reject(fmt::format("the arguments of {} are not JSON", call.name));
    return;
  }
  // File reads, programs and the opener may wait: never on the main thread.
  auto shared = std::make_shared<core::Call>(std::move(call));
  auto started = dispatch::spawn_task([shared] {
    auto result = frontend::run_service_operation(shared->name, std::get<core::json::Json>(shared->args));
    if (!result) {
      shared->responder.reject(result.error());
      return;
    }
    shared->responder.answer(core::json::write_compact(*result));
  });
  if (!started) shared->responder.reject(started.error());
}

}  // namespace tamlix::window
