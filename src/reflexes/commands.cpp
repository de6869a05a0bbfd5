#include "reflexes/commands.hpp"

#include <string>
#include <variant>

#include <filesystem>

#include <fmt/format.h>

#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "reflexes/reflex.hpp"

namespace tamlix::reflexes {
namespace {

struct ReflexAnswerArgs {
  std::string hq_root;
  std::string question;
};
TAMLIX_ARGS(ReflexAnswerArgs, (hq_root, req), (question, req));

// The page names the HQ it shows; the lookup reads only the HQ the settings
// name, whatever path reaches it.
Result<std::string> saved_hq(const std::string& asked) {
  const core::HqFolders saved = TAMLIX_TRY(core::resolve_hq_root());
  std::error_code a, b;
  const std::filesystem::path hq = std::filesystem::canonical(saved.hq_root, a);
  if (a) return core::fail(fmt::format("HQ root is not a directory: {}", saved.hq_root));
  if (std::filesystem::canonical(asked, b) != hq || b) return core::fail(fmt::format("{} is not HQ", asked));
  return hq.string();
}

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
      "reflex_answer",
      [](const ReflexAnswerArgs& a) -> Result<std::optional<std::string>> {
        return reflex_answer(TAMLIX_TRY(saved_hq(a.hq_root)), a.question);
      },
      core::Runs::pool);
}

}  // namespace tamlix::reflexes
