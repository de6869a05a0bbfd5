#pragma once
// The brains' engines, one row per brain: its names, how a run of it starts
// (command line, environment, sandbox), what the run's settings file
// carries, what a turn on it may bring along, how its stream is read and
// how its sign-in is asked. The turn and the setup read the row; they never
// ask which brain it is.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brains/adapter.hpp"
#include "brains/cli_version.hpp"
#include "brains/sign_in_probe.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"

namespace tamlix::brains {

// What a run needs of its tools: the owner's connectors, his skills and
// slash commands, the quick-ask limits, the page-making helper.
inline constexpr std::uint32_t FLAG_CONNECTORS = 1u;
inline constexpr std::uint32_t FLAG_SKILLS = 1u << 8;
inline constexpr std::uint32_t FLAG_QUICK = 1u << 16;
inline constexpr std::uint32_t FLAG_PAGE_MAKER = 1u << 24;

// What the worker tier of HQ asks of a run: its level word and worker model.
struct TierWords {
  std::string level;
  std::string model;
};

// One run as the turn laid it out: the run folder holds prompt.txt, the
// child's standard input, and gets stream.jsonl and stderr.log.
struct EngineRun {
  std::filesystem::path program;  // the brain's own program
  std::optional<std::filesystem::path> executable;  // this program's file, which the adapter mode runs
  std::filesystem::path system_prompt_file;
  std::filesystem::path hq;
  std::filesystem::path data;
  std::filesystem::path home;
  std::filesystem::path run_folder;
  std::string model;  // her own turn's model; the other brains read theirs from the settings
  std::vector<std::filesystem::path> outside_folders;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> mcp_config;
  std::optional<std::uint32_t> chain_depth;
  std::optional<std::string> worker_model;
  std::optional<TierWords> tier_words;
  std::uint32_t flags = 0;
  bool leave_hq = false;      // the company lets runs work outside HQ
  bool under_policy = false;  // a company policy file is in force
  // The model throttle's variables for the workers this run may send.
  std::vector<core::EnvEdit> throttle_env = {};
};

// Fills the run's throttle variables and the models of her own Viviro turn's
// sub-agents from the dial, for the run's HQ and data folder.
void throttle_run_models(EngineRun& run);

// A child's program, its arguments and the edits to this process's
// environment it gets after the ones every brain child gets.
struct EngineCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<core::EnvEdit> environment;
  // Names of that environment the sandbox lets through besides every agent's.
  std::vector<std::string> keep_env = {};
};

struct BrainEngine {
  core::Brain brain = core::Brain::viviro;
  // Its names: in her sentences, on the setup screens, its program's file
  // name (none for a brain reached at an address), the engine word of the
  // kit's scripts and files (none when the kit cannot run it), this
  // program's adapter mode that runs it (none when its own program is the
  // run's child).
  std::string_view name{};
  std::string_view title{};
  std::string_view program{};
  std::string_view kit_engine{};
  std::string_view adapter{};
  // A chat-completions address reached through curl, which the turn checks for.
  bool endpoint = false;

  // How its child starts.
  Result<EngineCommand> (*command)(const EngineRun& run) = nullptr;
  // Its whole process tree starts inside the backstop; an adapter puts its
  // brain's program there itself.
  bool backstop = false;

  // Its run's settings file and system prompt.
  bool guard_hook = false;          // carries the guard hook, and the run does not start without it
  bool folded_md_excluded = false;  // told to skip the HQ instructions folded into its system prompt
  bool reads_agents_md = false;     // reads HQ's AGENTS.md itself, so nothing is folded when HQ has one
  bool prompt_cache = false;        // keyed for its provider's prompt cache

  // What a turn on it may bring along.
  bool sign_in_turns = false;  // the password keeper's server for a sign-in turn
  bool page_maker = false;     // the page-making helper
  bool shared_agents = false;  // a shared team agent answering first
  bool quick_lane = false;     // quick questions answered beside a running turn
  bool undo = false;           // Undo of the files its turn changed
  // Her sentence when its program is missing; none gives the common one.
  std::string_view not_installed_words{};
  // Words of a failure reason that name it.
  std::span<const std::string_view> reason_marks{};
  // A dispatch handed out of Codex's sandbox may ask the kit to run on it.
  bool handoff_engine = false;

  // Its stream: each edit step names one file (older streams of the
  // adapters joined several in one).
  bool edits_name_one_file = false;
  // The adapter mode's body: runs its program and writes its events as
  // stream-json lines, setting the session id its program gives.
  int (*adapter_body)(const AdapterArgs& args) = nullptr;

  // Its sign-in probe: its program's status sub-command and the reader of
  // the answer; none for a brain without a program.
  std::span<const std::string_view> status_args{};
  SignInProbe (*read_sign_in)(const CliOutput& run) = nullptr;
  // What its own files say before its program is asked (the home folder and
  // the program found); none leaves it to the program's status command.
  std::optional<SignInProbe> (*files_sign_in)(const std::filesystem::path& home, const std::filesystem::path& program) =
      nullptr;
  // The oldest version of the program found (a brain may run on more than
  // one program) that this build works with; none where none is known.
  std::optional<SupportedVersion> (*supported_version)(const std::filesystem::path& program) = nullptr;
};

// Every brain's row, in the settings' order of brains.
std::span<const BrainEngine> brain_engines();
const BrainEngine& brain_engine(core::Brain brain);
// The row of a brain word as stored (exact); none for another word.
const BrainEngine* engine_named(std::string_view key);
// The row an adapter mode word starts; none for a word no brain uses.
const BrainEngine* engine_of_adapter(std::string_view word);
// The row of an engine word the kit's files carry; none for another word.
const BrainEngine* engine_of_kit_word(std::string_view word);

// Variables no brain child inherits.
inline constexpr std::string_view BRAIN_ENV_REMOVED[] = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY",
                                                         "VORAZO_AUTH_TOKEN"};
// The edits every brain child starts with: the removed variables gone and
// PATH widened with the brains' folders.
std::vector<core::EnvEdit> brain_base_environment(const std::filesystem::path& home);
// HQ_CHAIN_DEPTH removed, then set to the depth when one is given.
void chain_depth_env(std::vector<core::EnvEdit>& edits, std::optional<std::uint32_t> depth);

// Starts the run the one way every brain starts: the row's command line and
// environment (over the common edits, with the run's page-open shim), in
// the backstop when the row asks, in HQ in a session of its own with the
// run folder's streams. Its pid, or the error text of the start.
Result<pid_t> start_brain_child(const BrainEngine& engine, const EngineRun& run);

// Viviro's arguments after its program, and its environment edits over the
// common ones (the page-open shim written into them).
std::vector<std::string> viviro_arguments(const EngineRun& run);
std::vector<core::EnvEdit> viviro_environment(const EngineRun& run);

// The settings' `providers.rungs.<brain>.R1`, trimmed, when it is a usable
// model name: not empty, not led by "-", no white space.
std::optional<std::string> usable_rung_model(const core::Settings& settings, std::string_view brain);

}  // namespace tamlix::brains
