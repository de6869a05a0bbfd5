#include "core/host_methods.hpp"

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/hq_folders.hpp"

namespace tamlix::core {

Result<std::string> host_answer_ask(const std::string& id, const std::string& answer, const AnswerAsk& answer_ask) {
  auto folders = TAMLIX_TRY(resolve_hq_root());
  if (!answer_ask) return fail("could not answer the Decision: the queue is not set up in this run");
  auto answered = answer_ask(folders.hq_root, id, answer);
  if (!answered) return answered;
  (void)broadcast_asks_changed("answer", {id});
  return answered;
}

void host_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done) {
  (void)emit_card_check(key, card, check, done);
}

void host_todo_changed(const std::string& reason, const std::vector<std::string>& ids) {
  emit_todo_changed(reason, ids);
}

std::string installed_app_address(std::string_view app_id) { return fmt::format("zorvapp://{}/", app_id); }

}  // namespace tamlix::core
