#include "hq/kit_run.hpp"

#include "core/data_dir.hpp"
#include "hq/kit.hpp"

namespace tamlix::hq {

const std::vector<std::string> kProviderKeyNames = {
    "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "GOOGLE_API_KEY",    "AZURE_OPENAI_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY",
};

Result<core::Command> kit_command(const std::filesystem::path& hq, std::string_view name,
                                  std::vector<std::string> args) {
  auto data = TAMLIX_TRY(core::app_config_dir());
  core::Command cmd;
  cmd.program = core::bash_path();
  cmd.args.push_back(restore_standard_script(hq, name));
  for (auto& a : args) cmd.args.push_back(std::move(a));
  cmd.folder = hq;
  cmd.env_unset = kProviderKeyNames;
  cmd.env_set = {{"HQ_APP_CONFIG", data.string()}};
  return cmd;
}

Result<core::ScriptOutput> run_kit_script(const std::filesystem::path& hq, std::string_view name,
                                          std::vector<std::string> args, std::uint64_t limit_secs) {
  auto cmd = TAMLIX_TRY(kit_command(hq, name, std::move(args)));
  return core::run_script_with_timeout(cmd, name, limit_secs);
}

}  // namespace tamlix::hq
