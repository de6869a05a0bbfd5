#pragma once
// The backstop under the guards: every process that runs an agent's
// commands starts inside one sandbox, bubblewrap (bwrap), with a user and a
// process-id namespace of its own and no capabilities. Inside, every data
// folder of this user's copies is an empty read-only folder but for the few
// files a run and its hooks read (bound back read-only) and the run's own
// write-back files; the folders above them cannot be moved (each is a mount
// point); the program's runtime folder with its socket is out of reach; no
// process outside can be signalled, traced or read through /proc; and the
// owner's start-up files, git's global settings and his autostart and
// user-service folders are read-only, so nothing planted there runs later
// outside. No spelling of a command passes it.
//
// The home folder is read-only inside (its writes go to a layer thrown away
// with the sandbox) but for what agents need to write: HQ, the folders the
// owner let them work in, the run worktrees and the brains' own state
// folders, in which what holds code the owner's own use of a brain runs
// stays read-only. What an agent is handed (its instructions, settings, tool
// configurations, uploads) is bound back read-only; its environment is an
// allowlist; the owner's display, session bus and desktop services are out
// of reach. Its temporary folders and its network are its own (see
// sandbox_net.hpp), and the owner's credential stores and his session
// servers' cookies are covered.
//
// Where bwrap cannot make its namespaces, the program says so once (in the
// log and on the brains' settings) and the run starts under a Landlock
// ruleset instead, which keeps the data folders unwritable and their files
// unreadable; without Landlock either, the guards alone are left.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script_run.hpp"

namespace tamlix::guards {

inline constexpr std::string_view bwrap_program = "/usr/bin/bwrap";

// Set in the environment of every process the sandbox starts, to how it is
// contained: "bwrap", "landlock" (bwrap could not run: the data folders are
// kept unwritable and unreadable) or "none" (neither could run). A hook that
// meets anything but "bwrap" cannot lean on the sandbox: it is to ask about
// every command it cannot fully resolve instead of allowing it.
inline constexpr std::string_view SANDBOX_ENV = "TAMLIX_SANDBOX";

// Set for the kit's scripts: what the program found out about bwrap ("bwrap-runs
// home-layer" or "bwrap-runs home-read-only"), read by the sandbox mode they
// start before each agent. Never passed on to an agent.
inline constexpr std::string_view PROBED_ENV = "TAMLIX_SANDBOX_PROBED";

// What an agent may change of the brains' own state folders (~/.viviro,
// ~/.codex, ~/.gemini): in a run, what the brain writes while it runs (its
// sessions, logs and history) and its sign-in (a token it refreshes); in a
// sign-in of the program's, that sign-in alone; in a probe or a list, nothing.
enum class StateWrites { run, sign_in, none };

// One state folder as the sandbox shows it: every entry of the owner's
// read-only but these. Under bwrap the folder itself is the sandbox's own
// (`stand_in`, when the sandbox mode made one): what the brain makes there
// besides is thrown away with it, and the sign-in files are copied in and
// written back when the brain changed them.
struct StateFolderView {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> writable;  // bound back writable
  std::vector<std::filesystem::path> carried;   // copied in, written back
  std::filesystem::path stand_in;
};

struct BackstopPlaces {
  std::filesystem::path home;
  // The brains' state folders there are.
  std::vector<StateFolderView> state_folders;
  // Data folders, each an empty read-only folder inside, but for:
  std::vector<std::filesystem::path> data_folders;
  // files and folders of theirs bound back read-only (those that exist),
  std::vector<std::filesystem::path> keep_readable;
  // and bound back writable (those that exist); outside them, the places in
  // the read-only home that agents need to write.
  std::vector<std::filesystem::path> keep_writable;
  // Places elsewhere that the program runs from later, outside the sandbox
  // (the kit's scripts in HQ, the program folders on PATH in the home
  // folder, the program's own folder): read-only inside.
  std::vector<std::filesystem::path> read_only;
  // The ports of this computer's loopback the agent may reach in the
  // network of its own: the program's tool server, and where they run on
  // this computer its proxies and its brain's model service.
  std::vector<std::uint16_t> forward;
  // This computer's network in place of one of its own: a brain's sign-in,
  // whose page answers it on the loopback from his browser.
  bool host_network = false;
};

// A program and its arguments as they are to be started.
struct Started {
  std::string program;
  std::vector<std::string> args;
};

// The places of one run: this copy's data folder (`data`, else the owner's),
// the owner's and every other com.tamlix.* folder of this user, the files of
// `data` a run and its hooks read, the run folder (when given: read-only, its
// page-opens file writable), and what runs later outside read-only.
BackstopPlaces run_places(const std::filesystem::path& home, const std::optional<std::filesystem::path>& data,
                          const std::optional<std::filesystem::path>& run_folder);

// The places of one step the program runs a brain's own program for (a
// sign-in, a version or sign-in probe, a list of its tool servers): as a
// run's, but nothing is writable outside the temporary folders except, for
// a sign-in, the sign-in files of the state folder `state` (".codex").
// `also` names more files of that folder the step rewrites (Codex's
// config.toml for `codex mcp add`), carried as its sign-in is.
BackstopPlaces step_places(const std::filesystem::path& home, const std::optional<std::filesystem::path>& data,
                           StateWrites writes, std::string_view state = {},
                           const std::vector<std::string>& also = {});

// Binds back read-only the files of the data folders that these texts (a
// brain's arguments, "NAME=value" entries of its environment) name: never a
// link, a secret or a file of a run's folder.
void keep_handed(BackstopPlaces& places, const std::vector<std::string>& texts);

// Binds back read-only the uploads of the data folder `data` that a message
// names.
void keep_uploads_named(BackstopPlaces& places, const std::filesystem::path& data, std::string_view text);

// Whether bwrap can lay a layer thrown away with the sandbox over this home
// folder (overlayfs in a user namespace), asked once per process and folder;
// else the home is bound read-only. The sandbox mode is told the answer.
bool home_layer_works(const std::filesystem::path& home);
void note_home_layer(const std::filesystem::path& home, bool works);

// The one builder of the sandbox's command line: bwrap's arguments for these
// places, up to and including "--".
std::vector<std::string> backstop_arguments(const BackstopPlaces& places);

// Whether the bwrap at `bwrap` can make its namespaces here; the reason when
// it cannot. Asked once per process and program path.
std::optional<std::string> backstop_unavailable(std::string_view bwrap = bwrap_program);
// The same without asking: none until it has been asked (or when it runs).
std::optional<std::string> backstop_known_unavailable(std::string_view bwrap = bwrap_program);

// The sentence the brains' settings show while bwrap cannot run here (and
// the log's once), or while it runs but pasta cannot give brains a network
// of their own; none while both can (or have not been asked yet).
std::optional<std::string> backstop_settings_line(std::string_view bwrap = bwrap_program);

// Asks (once per process) whether bwrap runs here and, when it does not,
// says so in the log; then the settings' sentence.
std::optional<std::string> backstop_check();

struct SandboxStart {
  std::string bwrap{bwrap_program};
  // This program's file, whose --sandbox mode starts what bwrap cannot (under
  // Landlock) and what must outlive its starter; by default core::program_file().
  std::optional<std::filesystem::path> program;
  // The sandbox must outlive the process that starts it (a turn that goes on
  // after the window quits): bwrap then runs under the --sandbox mode, which
  // it dies with, instead of under the starter.
  bool outlive_starter = false;
  // Names of the environment the starter sets for this brain beyond those
  // every agent keeps (the variables its own tool servers are given).
  std::vector<std::string> keep_env = {};
};

// Whether an agent's process keeps this name of the environment it is
// started with: its user, locale, terminal and program folders, where its
// own folders are, the proxies and certificates the internet needs, and the
// variables this program and its kit set for brains and their hooks.
bool agent_keeps(std::string_view name);

// This process's environment as an agent gets it: only the names it keeps
// (and `also`), with TAMLIX_SANDBOX set to `how`.
std::vector<std::string> agent_environment(const std::vector<std::string>& also, std::string_view how);

// The program started inside the sandbox, through this program's --sandbox
// mode, which builds the agent's environment and binds back the files of the
// data folders that its arguments and environment name. A bare name is looked up in
// `search_path` (the child's PATH); a program that cannot be found is left as
// it is, so that its start fails as it would have.
Started in_backstop(const std::string& program, std::vector<std::string> args, const BackstopPlaces& places,
                    std::string_view search_path = {}, const SandboxStart& how = {});

// One of the program's own runs of a brain's program outside a run (a
// sign-in, a version or sign-in probe, a list of its tool servers): the
// command changed to start inside a sandbox of `places` (step_places), with
// its environment built as for a run's brain. A command that cannot be
// contained is left as it is only where no sandbox can run at all.
void contain_step(core::Command& command, const BackstopPlaces& places, std::string_view search_path = {});

// A kit script the program runs starts its agents inside the sandbox: its
// environment names this program's file (HQ_SANDBOX), whose --sandbox mode
// the kit puts before every agent program, and carries no sandbox of ours.
void give_kit_the_sandbox(core::Command& command);

// `tamlix --sandbox [--data D]... [--read P]... [--write P]... [--run R]
// [--forward PORT]... [--bwrap B] [--outlive] -- PROGRAM [ARG]...`: PROGRAM
// inside the sandbox of the run places of the first D (this copy's data
// folder by default) and R, with the other data folders, readable and
// writable places and reachable loopback ports added. The status of PROGRAM,
// or 126 when nothing could start.
int sandbox_main(const std::vector<std::string>& args);

}  // namespace tamlix::guards
