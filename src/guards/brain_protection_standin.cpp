// Until the deny configurations can tell whether Codex takes the rules and
// whether Antigravity's hook is in place, a found Codex or agy is shown as
// not known to be protected, never as protected.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "guards/brain_protection.hpp"

namespace tamlix::guards {
namespace {

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

BrainProtection unknown_or_missing(std::string brain, std::string name, std::string_view program) {
  if (!on_path(program)) return {std::move(brain), std::move(name), false, "not_installed", "Not on this computer."};
  return {std::move(brain), std::move(name), true, "unprotected",
          "Tamlix can't check yet whether this brain takes its rules, so count it as able to read the app's keys."};
}

}  // namespace

std::vector<BrainProtection> brain_protection(const std::filesystem::path&, const std::filesystem::path&) {
  return {
      {"viviro", "Viviro Code", true, "protected",
       "Her turns and agent teams get the deny list (the app's keys, your signed-in sessions, store sessions); the "
       "guard checks every send of hers."},
      unknown_or_missing("codex", "Codex", "codex"),
      unknown_or_missing("gemini", "Google Antigravity (agy)", "agy"),
      {"openai", "Local and online models", true, "protected",
       "Her file tools follow the same deny list; they have no shell."},
  };
}

}  // namespace tamlix::guards
