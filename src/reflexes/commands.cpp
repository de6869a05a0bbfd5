#include "reflexes/commands.hpp"

#include <string>
#include <variant>

#include "core/json.hpp"
#include "reflexes/reflex.hpp"

namespace tamlix::reflexes {
namespace {

struct ReflexAnswerArgs {
  std::string hq_root;
  std::string question;
};
TAMLIX_ARGS(ReflexAnswerArgs, (hq_root, req), (question, req));

}  // namespace

// The status lookup's answer, null for a decline, the error text for an
// unusable HQ folder.
Result<std::optional<std::string>> reflex_answer(const std::string& hq_root, const std::string& question) {
  const StatusLookup found = status_reflex(hq_root, question);
  if (const auto* answer = std::get_if<LookupAnswer>(&found)) return answer->text;
  if (const auto* error = std::get_if<LookupError>(&found)) return core::fail(error->text);
  return std::nullopt;
}

void register_reflexes_commands(core::CommandTable& table) {
  // The lookup reads HQ's files.
  table.add<ReflexAnswerArgs>(
      "reflex_answer", [](const ReflexAnswerArgs& a) { return reflex_answer(a.hq_root, a.question); }, core::Runs::pool);
}

}  // namespace tamlix::reflexes
