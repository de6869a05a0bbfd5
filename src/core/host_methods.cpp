#include "core/host_methods.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/hq_folders.hpp"

namespace tamlix::core {
namespace {

std::mutex host_hooks_mutex;
PhoneHostHooks& hooks() {
  static auto* h = new PhoneHostHooks();
  return *h;
}

PhoneHostHooks current_hooks() {
  std::lock_guard lock(host_hooks_mutex);
  return hooks();
}

}  // namespace

void set_phone_host_hooks(PhoneHostHooks h) {
  std::lock_guard lock(host_hooks_mutex);
  hooks() = std::move(h);
}

Result<std::string> host_answer_ask(const std::string& id, const std::string& answer) {
  auto folders = TAMLIX_TRY(resolve_hq_root());
  auto h = current_hooks();
  if (!h.answer_ask) return fail("could not answer the Decision: the queue is not set up in this run");
  auto answered = h.answer_ask(folders.hq_root, id, answer);
  if (!answered) return answered;
  (void)broadcast_asks_changed("answer", {id});
  return answered;
}

void host_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done) {
  (void)emit_card_check(key, card, check, done);
}

void host_pins_changed(const json::Json& payload) {
  auto h = current_hooks();
  if (h.emit_pins) h.emit_pins(payload);
}

void host_todo_changed(const std::string& reason, const std::vector<std::string>& ids) {
  emit_todo_changed(reason, ids);
}

std::string installed_app_address(std::string_view app_id) { return fmt::format("zorvapp://{}/", app_id); }

}  // namespace tamlix::core
