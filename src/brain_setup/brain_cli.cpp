/*
 * Runs the short sub-commands of the command-line brains in a sandbox and turns their answers into
 * sign-in probes. A probe finds the program, asks the engine's file reader if there is one, and
 * otherwise runs the status command and hands its output to the engine's parser. What differs
 * between brains in program, title, status arguments and parsers comes from the engine table. The
 * remaining functions build the command lines that sign a brain in and the texts shown about them.
 */
#include "brain_setup/brain_cli.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "brains/engines.hpp"
#include "core/brain_path.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_cli.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

// An engine without a program name is an endpoint brain, so the engine table alone decides this.
bool is_cli_brain(core::Brain brain) { return !brains::brain_engine(brain).program.empty(); }

std::string_view display_name(core::Brain brain) { return brains::brain_engine(brain).title; }

std::string_view program_name(core::Brain brain) { return brains::brain_engine(brain).program; }

Result<core::Brain> parse_cli_provider(std::string_view word) {
  const std::string lowered = core::lower_text(core::trim_text(word));
  for (core::Brain brain : CLI_BRAINS)
    if (lowered == core::brain_name(brain)) return brain;
  return fail(fmt::format("not a provider: {} (viviro, codex or gemini)", word));
}

// Call it for command-line brains only: whatever is not viviro or codex gets the gemini folder.
std::string_view state_folder_of(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return ".viviro";
    case core::Brain::codex: return ".codex";
    default: return ".gemini";
  }
}

// The state folder is passed on just when `signs` names a brain; a plain probe gets no place for
// sign-in writes.
void contain_brain_step(core::Command& command, std::optional<core::Brain> signs) {
  const fs::path home = core::home_dir();
  const guards::BackstopPlaces places =
      guards::step_places(home, core::config_dir(), signs ? guards::StateWrites::sign_in : guards::StateWrites::none,
                          signs ? state_folder_of(*signs) : std::string_view());
  // The sandbox is given the PATH the command will run with, so `env_set` must be complete before
  // this call. If PATH is set twice, the last one counts.
  std::string search;
  for (const auto& [name, value] : command.env_set)
    if (name == "PATH") search = value;
  guards::contain_step(command, places, search);
}

Result<brains::CliOutput> run_brain_cli(const fs::path& program, const std::vector<std::string>& args,
                                        const fs::path& folder, std::chrono::milliseconds limit,
                                        std::optional<core::Brain> signs) {
  core::Command command;
  command.program = program.string();
  command.args = args;
  command.folder = folder;
  // The marks of a running agent and the keys of the owner's API account
  // never reach a brain tool the program runs for itself.
  command.env_unset.assign(std::begin(brains::BRAIN_ENV_REMOVED), std::end(brains::BRAIN_ENV_REMOVED));
  const char* inherited = std::getenv("PATH");
  std::string path = inherited ? core::lossy_utf8(inherited) : std::string();
  // Puts the program's folder first: /opt/tool/agy with PATH /usr/bin gives /opt/tool:/usr/bin. A
  // bare program name has no folder and leaves PATH as it was.
  if (program.has_parent_path()) path = program.parent_path().string() + ":" + path;
  command.env_set.emplace_back("PATH", path);
  command.output_cap = 1u << 20;
  // Comes after PATH is set, because the containment reads it from the command.
  contain_brain_step(command, signs);
  auto run = core::run_command_for(command, program.string(), limit);
  if (!run) {
    switch (run.error().kind) {
      case core::RunFault::Kind::start: return fail(fmt::format("could not run {}: {}", program.string(), run.error().reason));
      case core::RunFault::Kind::wait: return fail(run.error().reason);
      // Running past the limit is a result and not an error; the missing exit code is how the
      // probe knows to try again.
      case core::RunFault::Kind::limit: return brains::CliOutput{};  // killed with its group: no exit code
    }
  }
  return brains::CliOutput{std::move(run->out), run->exit_code, std::move(run->err)};
}

brains::SignInProbe parse_sign_in_probe(core::Brain brain, const brains::CliOutput& run) {
  const brains::BrainEngine& engine = brains::brain_engine(brain);
  // An engine without a parser gives `unknown` with an empty sentence.
  return engine.read_sign_in ? engine.read_sign_in(run) : brains::unknown_sign_in("");
}

std::optional<fs::path> brain_program(core::Brain brain, const fs::path& home,
                                      const std::map<std::string, std::string>& binaries) {
  return guards::find_brain_cli(brain, home, binaries);
}

std::optional<brains::SignInProbe> probe_brain_sign_in(core::Brain brain, const fs::path& home,
                                               const std::map<std::string, std::string>& binaries, std::int64_t now,
                                               std::chrono::milliseconds limit) {
  const auto program = brain_program(brain, home, binaries);
  if (!program) return std::nullopt;
  // When the files already answer, no process is started; when they give nothing, the status
  // command is asked.
  if (const auto files = brains::brain_engine(brain).files_sign_in)
    if (auto probe = files(home, *program)) {
      probe->checked_at = now;
      return probe;
    }
  const std::span<const std::string_view> status = brains::brain_engine(brain).status_args;
  const std::vector<std::string> args(status.begin(), status.end());
  auto run = run_brain_cli(*program, args, home, limit);
  // Only a run stopped at the limit is repeated, so a probe can take twice `limit`. A command that
  // could not start is not tried again.
  if (run && !run->code) run = run_brain_cli(*program, args, home, limit);
  // A second run without an exit code still goes to the parser; a failure to run becomes `unknown`
  // with its reason.
  brains::SignInProbe probe = run ? parse_sign_in_probe(brain, *run) : brains::unknown_sign_in(run.error());
  probe.checked_at = now;
  return probe;
}

Tri gemini_signed_in(const fs::path& program, const fs::path& folder, std::chrono::milliseconds limit) {
  auto run = run_brain_cli(program, {"models"}, folder, limit);
  // A tool that could not be run says nothing about the sign-in, so this is not a no.
  if (!run) return Tri::unknown;
  switch (brains::read_gemini_sign_in(*run).state) {
    case ProbeState::signed_in: return Tri::yes;
    case ProbeState::signed_out: return Tri::no;
    default: return Tri::unknown;
  }
}

SignInKind sign_in_kind_of(std::optional<std::string_view> account) {
  // No account word and an unknown one both end as the standard sign-in.
  if (!account) return SignInKind::standard;
  const std::string_view w = core::trim_text(*account);
  if (core::one_of(w, {"vorazo", "team", "subscription"})) return SignInKind::vorazo;
  if (core::one_of(w, {"console", "api"})) return SignInKind::console;
  if (core::one_of(w, {"terminal", "window"})) return SignInKind::terminal;
  if (core::one_of(w, {"cloud", "google-cloud"})) return SignInKind::cloud;
  return SignInKind::standard;
}

std::vector<std::string> sign_in_args(core::Brain brain, SignInKind kind) {
  switch (brain) {
    case core::Brain::viviro:
      if (kind == SignInKind::vorazo) return {"auth", "login", "--vorazo"};
      if (kind == SignInKind::console) return {"auth", "login", "--console"};
      // The terminal and cloud kinds have no flag here and use the plain login.
      return {"auth", "login"};
    case core::Brain::codex: return {"login"};
    // For gemini the program is started without arguments, so its whole sign-in command is "agy".
    default: return {};
  }
}

std::optional<std::string> sign_in_command(core::Brain brain, SignInKind kind) {
  if (!is_cli_brain(brain)) return std::nullopt;
  std::string text(program_name(brain));
  for (const std::string& arg : sign_in_args(brain, kind)) text += " " + arg;
  return std::string(core::trim_text(text));
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A shell has no escape inside single quotes, so the quote is closed, an escaped one written
    // and a new one opened: it's becomes 'it'\''s'. Empty text becomes '', which still counts as
    // one argument.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::string not_installed_detail(core::Brain brain, const fs::path& home) {
  std::string folders;
  for (const fs::path& dir : core::brain_bin_dirs(home)) {
    if (!folders.empty()) folders += ", ";
    folders += dir.string();
  }
  return fmt::format("no {} on PATH or in {}", program_name(brain), folders);
}

}  // namespace tamlix::brain_setup
