#pragma once
// The three command-line brains (Viviro Code, Codex and Antigravity's
// `agy`): how to run one of their short sub-commands, how to read what each
// says about its own sign-in, and the command lines that sign them in.
// Nothing here keeps state. Finding a brain's program is
// guards::find_brain_cli, which every caller shares.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brains/sign_in_probe.hpp"
#include "core/records_signin.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"

namespace tamlix::brain_setup {

using ProbeState = core::AuthState;

inline constexpr core::Brain CLI_BRAINS[] = {core::Brain::viviro, core::Brain::codex, core::Brain::gemini};
bool is_cli_brain(core::Brain brain);

// "Viviro Code", "Codex", "Gemini (Google Antigravity)", "your local model", "your online model".
std::string_view display_name(core::Brain brain);
// "viviro", "codex", "agy"; empty for the endpoint brains.
std::string_view program_name(core::Brain brain);

// One of the three command-line brains, matched after trimming and ignoring
// letter case; else "not a provider: {} (viviro, codex or gemini)" with the
// word as given.
Result<core::Brain> parse_cli_provider(std::string_view word);

inline constexpr std::chrono::milliseconds BRAIN_CLI_LIMIT{10'000};

// Runs the program inside a sandbox of its own (nothing writable but the
// temporary folders and, with `signs`, that brain's sign-in files) with the
// environment built as for a run's brain (no agent marks, no API key) and its
// own folder first on PATH, standard input on /dev/null, killed with its
// process group past the limit. Errors: "could not run {}: {}" and the
// system's reason when the wait fails.
Result<brains::CliOutput> run_brain_cli(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::filesystem::path& folder,
                                std::chrono::milliseconds limit = BRAIN_CLI_LIMIT,
                                std::optional<core::Brain> signs = std::nullopt);

// The brain's own state folder below the home folder (".codex").
std::string_view state_folder_of(core::Brain brain);

// The command changed to start inside a sandbox for one step of the
// program's (a probe, a list: nothing writable; with `signs`, that brain's
// sign-in files).
void contain_brain_step(core::Command& command, std::optional<core::Brain> signs = std::nullopt);

// How the brain's own tool answers its status command, read into a probe
// (without its time).
brains::SignInProbe parse_sign_in_probe(core::Brain brain, const brains::CliOutput& run);

// Asks the brain's tool whether it is signed in: none when it is not
// installed; a run that was stopped is run once more. Never fails: what
// cannot be read is `unknown` with a sentence.
std::optional<brains::SignInProbe> probe_brain_sign_in(core::Brain brain, const std::filesystem::path& home,
                                               const std::map<std::string, std::string>& binaries, std::int64_t now,
                                               std::chrono::milliseconds limit = BRAIN_CLI_LIMIT);

enum class Tri { yes, no, unknown };
// One run of `agy models`: yes when signed in, no when signed out.
Tri gemini_signed_in(const std::filesystem::path& program, const std::filesystem::path& folder,
                     std::chrono::milliseconds limit = BRAIN_CLI_LIMIT);

// The account word of a sign-in button.
enum class SignInKind { standard, vorazo, console, terminal, cloud };
SignInKind sign_in_kind_of(std::optional<std::string_view> account);
std::vector<std::string> sign_in_args(core::Brain brain, SignInKind kind);
// "viviro auth login --vorazo", "codex login", "agy"; none for endpoint brains.
std::optional<std::string> sign_in_command(core::Brain brain, SignInKind kind);

// The text in single quotes for a shell, each quote inside written '\''.
std::string shell_quote(std::string_view text);

// "no {} on PATH or in {}": the program and the known brain folders.
std::string not_installed_detail(core::Brain brain, const std::filesystem::path& home);

// The program a brain runs, found the one way every caller finds it.
std::optional<std::filesystem::path> brain_program(core::Brain brain, const std::filesystem::path& home,
                                                   const std::map<std::string, std::string>& binaries);

}  // namespace tamlix::brain_setup
