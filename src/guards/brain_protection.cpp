#include "guards/brain_protection.hpp"

#include <cstdlib>
#include <string>

#include "core/brain_path.hpp"
#include "core/settings.hpp"
#include "guards/brain_cli.hpp"
#include "guards/brain_deny.hpp"

namespace tamlix::guards {

namespace {

constexpr std::string_view NOT_HERE = "Not on this computer.";

}  // namespace

std::vector<BrainProtection> brain_protection(const std::filesystem::path& data_folder,
                                              const std::filesystem::path& home) {
  const auto executable = own_executable();
  // Each brain's program as her turns find it: Settings' own path, PATH, then
  // the folders brains install into (npm's user prefix among them).
  const auto binaries = core::current_providers(core::load_settings(data_folder, home)).binaries;
  const auto program = [&](core::Brain brain) { return find_brain_cli(brain, home, binaries); };

  BrainProtection viviro{"viviro", "Viviro Code", false, "not_installed", std::string(NOT_HERE)};
  if (program(core::Brain::viviro)) {
    viviro.installed = true;
    viviro.level = "protected";
    viviro.how =
        "Her turns and agent teams get the deny list (the app's keys, your signed-in sessions, store sessions); the "
        "guard checks every send of hers.";
  }

  BrainProtection codex{"codex", "Codex", false, "not_installed", std::string(NOT_HERE)};
  if (const auto found = program(core::Brain::codex)) {
    codex.installed = true;
    // Asked with the search path her turns give it (a Codex from npm needs its node).
    const char* path = std::getenv("PATH");
    const std::string search = core::brain_search_path(path ? path : "", found->parent_path(), home, core::is_folder);
    if (cli_takes_profiles(*found, search)) {
      codex.level = "protected";
      codex.how =
          "Codex's own sandbox can't read the app's keys or your signed-in sessions, in her turns and agent teams; "
          "the guard checks every send of hers.";
    } else {
      codex.level = "unprotected";
      codex.how =
          "This Codex is older than 0.154 and takes none of Tamlix's rules: update Codex (npm i -g @openai/codex, or "
          "the Codex app) and it is protected on the next turn.";
    }
  }

  BrainProtection agy{"gemini", "Google Antigravity (agy)", false, "not_installed", std::string(NOT_HERE)};
  if (const auto found = program(core::Brain::gemini); found && found->filename() == "agy") {
    agy.installed = true;
    if (agy_guard_in_place(home, executable)) {
      agy.level = "partial";
      agy.how =
          "Tamlix's hook in Antigravity refuses any file read or command that names the app's keys or your "
          "signed-in sessions, in her turns and agent teams; the guard checks every send of hers. A command that "
          "builds a path as it runs is not seen.";
    } else {
      agy.level = "unprotected";
      agy.how =
          "Tamlix's hook isn't in Antigravity's ~/.gemini/config/hooks.json right now, so agy could read the app's "
          "keys. Tamlix puts it back when it opens and before each agy run; if this stays, that file is not plain "
          "JSON: fix or remove it and reopen Tamlix.";
    }
  } else if (found) {
    // Where agy is not installed her Gemini turns run on Google's Gemini CLI,
    // whose settings of the run's own carry the hook.
    agy.name = "Google's Gemini CLI";
    agy.installed = true;
    agy.level = "partial";
    agy.how =
        "Tamlix's hook in the Gemini CLI refuses any file read or command that names the app's keys or your "
        "signed-in sessions, in her turns (agent teams run on Antigravity's agy, which isn't installed); the guard "
        "checks every send of hers. A command that builds a path as it runs is not seen.";
  }

  return {
      std::move(viviro),
      std::move(codex),
      std::move(agy),
      {"openai", "Local and online models", true, "protected",
       "Her file tools follow the same deny list; they have no shell."},
  };
}

}  // namespace tamlix::guards
