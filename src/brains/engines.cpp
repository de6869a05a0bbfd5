/*
 * Turns a prepared run into the child process that answers it. The table ENGINES holds one row per
 * brain, and a row's command function yields the program, arguments and environment edits for that
 * brain: Viviro's own program is started directly, while the other four start Tamlix's own binary
 * with an adapter word and hand it the brain's details as arguments. start_brain_child adds the
 * shared environment, wraps the command in the sandbox where the row asks for it, and spawns it on
 * the files of the run folder. throttle_run_models fills the run's model fields, so it has to run
 * before the start that is to use them.
 */
#include "brains/engines.hpp"

#include "brains/throttle.hpp"
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "brains/gemini_turn.hpp"
#include "brains/codex_catalog.hpp"
#include "brains/codex_turn.hpp"
#include "brains/endpoint_turn.hpp"
#include "brains/mcp_reach.hpp"
#include "brains/throttle.hpp"
#include "core/data_dir.hpp"
#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_deny.hpp"
#include "hq/leave_hq.hpp"
#include "page_tools/page_opens.hpp"

namespace tamlix::brains {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// ---- Viviro: its own program is the run's child ----

constexpr std::array<std::string_view, 7> FIXED_ARGS = {
    "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--system-prompt-snapshot",
    "off"};

// Viviro Code's tools a run may not use; viviro_arguments joins them with commas into one
// argument. "Agent" comes off the list again for a run with the page maker, which is itself an
// agent.
constexpr std::array<std::string_view, 19> DISALLOWED_TOOLS = {
    "Agent",         "AskUserQuestion", "CronCreate",     "CronDelete",   "CronList",     "DesignSync",
    "EnterPlanMode", "EnterWorktree",   "ExitPlanMode",   "ExitWorktree", "ListAgents",   "Monitor",
    "NotebookEdit",  "PushNotification", "RemoteTrigger", "ReportFindings", "ScheduleWakeup", "SendMessage",
    "Workflow"};

// Shell command patterns refused on top of the list above when the run has FLAG_QUICK; the rest of
// Bash is not touched by them.
constexpr std::array<std::string_view, 3> QUICK_DISALLOWED = {"Bash(*dispatch.sh*)", "Bash(*project.sh*)",
                                                              "Bash(*desk.sh*)"};

// The JSON text for --agents: one object whose key, "page-maker", is the agent's name. It is
// passed under FLAG_PAGE_MAKER, the same flag that takes "Agent" off the refused tools; one
// without the other would give an agent that can't be started.
std::string page_maker_agents() {
  Json agent = Json::object();
  agent["description"] =
      "Writes the HTML file of a finished page (Sonnet). Give it the path and a brief with everything that goes on "
      "the page; it renders, it does not research or decide.";
  agent["prompt"] =
      "You write one finished HTML page from a brief. The facts, numbers, quotes, sources, sections and decisions all "
      "come from the brief: do not research, invent or change them; leave out what the brief does not give you and "
      "say so in your reply. Read any file the brief points you to (a house style, an existing page to match, "
      "pictures to place). Write one complete file at the path the brief names with the Write tool (Edit when it "
      "asks you to change an existing page). Unless the brief says otherwise: all CSS in one <style>, no scripts, "
      "fonts or CSS from the web, readable in light and dark (prefers-color-scheme) and on a narrow window, pictures "
      "by relative path. Read the file back once: it ends with </html>, every section is filled, and no placeholder, "
      "TODO, lorem ipsum or coming soon is left. Reply with the path and one line on what is on the page.";
  agent["model"] = "viviro-sonnet-5-5";
  // File tools alone, no shell and no web, which fits the prompt's rule that the facts come from
  // the brief.
  agent["tools"] = Json::array({"Read", "Write", "Edit", "Glob", "Grep"});
  Json agents = Json::object();
  agents["page-maker"] = std::move(agent);
  return agents.dump();
}

// A configuration file as a JSON object. A file that can't be read, a text that doesn't parse and
// JSON of another kind (a list, a number) all give none, so callers may use find on the result
// without checking its type.
std::optional<Json> read_config(const fs::path& file) {
  const std::optional<std::string> bytes = read_small_file(file);
  if (!bytes) return std::nullopt;
  // A failed parse becomes a null value here, which the object check below then turns into none.
  Json value = core::json::parse_text(core::without_bom(*bytes)).value_or(Json());
  if (!value.is_object()) return std::nullopt;
  return value;
}

// The keys under "mcpServers"; an empty list when that entry is missing or is no object.
std::vector<std::string> server_names(const Json& config) {
  std::vector<std::string> names;
  const auto servers = config.find("mcpServers");
  if (servers == config.end() || !servers->is_object()) return names;
  for (const auto& [name, server] : servers->items()) names.push_back(name);
  return names;
}

// The last folder name of a path written with either kind of slash: "/work/HQ/" and "C:\work\HQ"
// both give "HQ". Trailing separators go first, since otherwise the part after the last slash
// would be empty. A path without a slash comes back whole.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The desktop app's configuration, when it adds a server that Viviro Code
// does not already know and that is not one of ours.
std::optional<fs::path> desktop_mcp_config(const EngineRun& run) {
  // Collects the names Viviro Code already has: those at the top of its configuration, then those
  // of the projects that match this HQ. Without a readable configuration the list stays empty, and
  // any named server that isn't ours counts as new.
  std::vector<std::string> known;
  const std::optional<std::string> config_dir = env_text("VIVIRO_CONFIG_DIR");
  if (const auto code = read_config(viviro_code_config_path(run.home, config_dir))) {
    known = server_names(*code);
    // Projects are matched by their last folder name, not the full path: with HQ at "/work/HQ", a
    // project key "/old/HQ" matches as well and its servers count as known.
    const std::string hq_tail = last_component(run.hq.string());
    if (const auto projects = code->find("projects"); projects != code->end() && projects->is_object())
      for (const auto& [key, project] : projects->items())
        if (last_component(key) == hq_tail && project.is_object())
          for (std::string& name : server_names(project)) known.push_back(std::move(name));
  }
  // Lower case here and in the search below, so "GitHub" in one file and "github" in the other are
  // the same server.
  for (std::string& name : known) name = core::ascii_lower(name);
  const std::optional<std::string> xdg = env_text("XDG_CONFIG_HOME");
  const fs::path desktop = viviro_desktop_config_path(run.home, xdg);
  const auto config = read_config(desktop);
  if (!config) return std::nullopt;
  // One new name is enough, because the answer is the whole file and not a list of servers. Names
  // that are blank after trimming don't count.
  for (const std::string& name : server_names(*config))
    if (!is_own_server(name) && !core::trim_text(name).empty() &&
        std::ranges::find(known, core::ascii_lower(name)) == known.end())
      return desktop;
  return std::nullopt;
}

// Can't fail by itself; the Result is there to fit the command field that the rows share.
Result<EngineCommand> viviro_command(const EngineRun& run) {
  return EngineCommand{.program = run.program, .args = viviro_arguments(run), .environment = viviro_environment(run)};
}

// ---- The other brains: this program's adapter mode runs them ----

std::string trim_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The loop stops at one character, so the root stays "/" and is not mistaken for the empty path.
  return text;
}

// True when the path is empty, is one of the places or a folder holding one.
bool path_covers_any(const std::vector<fs::path>& places, const fs::path& path) {
  // Compares the paths as text, after dropping trailing slashes; it does not look at the disk or
  // resolve links.
  const std::string p = trim_separators(path.string());
  if (p.empty()) return true;
  for (const fs::path& place : places) {
    const std::string q = trim_separators(place.string());
    // The character after the prefix must be a slash: "/a/data" covers "/a/data/runs" but not
    // "/a/database". Equality is tested first, so a place that starts with p is longer than p and
    // the index is in range. The root needs its own case, as its slash is already part of the
    // prefix.
    if (q == p || (q.starts_with(p) && (p == "/" || q[p.size()] == '/'))) return true;
  }
  return false;
}

// Codex cannot be kept off a folder inside one it may use, so a folder that
// holds a protected place is given as its other subfolders instead.
std::vector<fs::path> codex_outside_folders(const std::vector<fs::path>& folders,
                                            const std::vector<fs::path>& protect) {
  // Splits one level deep. With "/w" given and "/w/app/data" protected, "/w/app" is left out whole
  // and its siblings, say "/w/docs" and "/w/site", are given instead. Files lying directly in "/w"
  // are not passed on, since the list takes subfolders.
  std::vector<fs::path> out;
  auto push = [&](fs::path folder) {
    // Drops a folder equal to the one just before it; equal folders further apart both stay.
    if (out.empty() || out.back() != folder) out.push_back(std::move(folder));
  };
  for (const fs::path& folder : folders) {
    if (!path_covers_any(protect, folder)) {
      push(folder);
      continue;
    }
    std::vector<fs::path> subfolders;
    std::error_code ec;
    // The error codes keep this from throwing: a folder that can't be listed adds nothing, and an
    // error on the way ends the loop with the subfolders found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !path_covers_any(protect, it->path())) subfolders.push_back(it->path());
    }
    // A directory is listed in no fixed order; sorting gives the run the same arguments each time.
    std::ranges::sort(subfolders);
    for (fs::path& sub : subfolders) push(std::move(sub));
  }
  return out;
}

// The Codex handoff ticket, 0600; the handoff value "{run folder name}:{ticket}".
std::optional<std::string> write_handoff_ticket(const fs::path& run_folder) {
  // None when no random ticket could be made or the file could not be written. start_brain_child
  // then passes an edit without a value for TAMLIX_HANDOFF, and the run starts all the same.
  const auto ticket = core::random_hex(24);
  if (!ticket) return std::nullopt;
  const fs::path file = run_folder / "handoff.ticket";
  if (!core::write_private_file_atomic(file, *ticket)) return std::nullopt;
  return fmt::format("{}:{}", run_folder.filename().string(), *ticket);
}

// Keeps "no path" apart from an empty path when a path becomes an adapter argument.
std::optional<std::string> path_text(const std::optional<fs::path>& path) {
  return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

// What every adapter run is handed: its brain's program, the system prompt,
// the data folder, the run folder, the gate's configuration and the folders
// outside HQ it may use (with the ones his grants allow, when the company
// lets runs leave HQ); the brain's rung model.
struct AdapterStart {
  // The settings travel with the arguments so that endpoint_command can take the address and model
  // from the same load.
  AdapterArgs args;
  std::vector<core::EnvEdit> environment;
  core::Settings settings;
};

// Fills what the adapter brains have in common; each command function then changes its own fields
// before adapter_command turns the arguments into a command line.
AdapterStart adapter_start(const BrainEngine& engine, const EngineRun& run) {
  AdapterStart start;
  start.settings = core::load_settings(run.data, run.home);
  AdapterArgs& a = start.args;
  a.brain = std::string(engine.adapter);
  a.cwd = run.hq.string();
  // The brain's own program goes along as an argument, because the process that is started is
  // Tamlix's binary.
  a.bin = run.program.string();
  a.system = run.system_prompt_file.string();
  // May be none, when the settings name no usable model for this brain; endpoint_command replaces
  // it in any case.
  a.model = usable_rung_model(start.settings, core::brain_name(engine.brain));
  a.config = run.data.string();
  a.run = run.run_folder.string();
  a.gate = path_text(run.mcp_config);
  // The run's own folders come first, and a granted folder is added when it isn't among them yet.
  // The grants are read only if the run may leave HQ.
  std::vector<fs::path> outside = run.outside_folders;
  if (run.leave_hq)
    for (const fs::path& folder : hq::outside_folders_allowed(run.data, run.hq, run.home))
      if (std::ranges::find(outside, folder) == outside.end()) outside.push_back(folder);
  for (const fs::path& folder : outside) a.add_dirs.push_back(folder.string());
  chain_depth_env(start.environment, run.chain_depth);
  return start;
}

// Takes the start by value and empties its environment into the command, so callers must make
// their changes before they move it in.
Result<EngineCommand> adapter_command(const EngineRun& run, AdapterStart start) {
  if (!run.executable) return fail("can't find Tamlix's own binary: the running program's file could not be read");
  return EngineCommand{.program = *run.executable,
                       .args = adapter_arguments(start.args),
                       .environment = std::move(start.environment)};
}

const BrainEngine& row(core::Brain brain) { return brain_engine(brain); }

// None means the variable is not set; one set to nothing comes back as an empty text. It is handed
// to the sign-in functions as their way to look up a variable.
std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Narrows the folders from adapter_start before the command is built, so that neither the data
// folder nor the running app's bundle lies inside one that Codex gets.
Result<EngineCommand> codex_command(const EngineRun& run) {
  AdapterStart start = adapter_start(row(core::Brain::codex), run);
  std::vector<fs::path> protect = {run.data};
  if (const auto bundle = guards::running_app_bundle()) protect.push_back(*bundle);
  // Copied out before the list is cleared, because the narrowed folders go back into the same
  // field.
  const std::vector<fs::path> given(start.args.add_dirs.begin(), start.args.add_dirs.end());
  start.args.add_dirs.clear();
  for (const fs::path& folder : codex_outside_folders(given, protect)) start.args.add_dirs.push_back(folder.string());
  start.args.mcp = (run.flags & FLAG_CONNECTORS) != 0;
  return adapter_command(run, std::move(start));
}

// Adds two things to the common start: the sandbox switch, which follows run.under_policy, and the
// sign-in variables when the program is the Gemini CLI. With agy as the program, keep stays empty
// and no sign-in variable is added.
Result<EngineCommand> gemini_command(const EngineRun& run) {
  const BrainEngine& engine = row(core::Brain::gemini);
  AdapterStart start = adapter_start(engine, run);
  start.args.sandbox = run.under_policy;
  start.environment.push_back(core::EnvEdit{.name = "HQ_ENGINE", .value = std::string(engine.kit_engine)});
  // The Gemini CLI's sign-in as the owner's own use of it would find it, read
  // here: only those variables reach the run (never the rest of his .env
  // files), and the CLI in it, whose home is the run's own, needs no file.
  std::vector<std::string> keep;
  if (is_gemini_cli(run.program))
    for (auto& [name, value] : gemini_sign_in_env(gemini_sign_in_places(run.home, run.data, run.hq.string()), env_value)) {
      // The name goes to two places: into keep_env, which start_brain_child hands to the sandbox
      // start, and into the edit that sets the variable for the child.
      keep.push_back(name);
      start.environment.push_back(core::EnvEdit{.name = name, .value = std::move(value)});
    }
  EngineCommand command = TAMLIX_TRY(adapter_command(run, std::move(start)));
  command.keep_env = std::move(keep);
  return command;
}

// A local or online model: its address and model from the settings, the
// program's own tools, the run's grants.
Result<EngineCommand> endpoint_command(const EngineRun& run) {
  // The local row serves the remote brain too. adapter_start takes two things from the row: the
  // adapter word, "openai" in both, and the rung model, which is replaced below.
  AdapterStart start = adapter_start(row(core::Brain::local), run);
  std::string base;
  std::string model;
  if (start.settings.brain_endpoint) {
    // White space goes first, then every trailing slash, so an address typed as "/v1//" at its end
    // comes out ending in "/v1".
    base = std::string(core::trim_text(start.settings.brain_endpoint->base_url));
    while (base.ends_with('/')) base.pop_back();
    model = std::string(core::trim_text(start.settings.brain_endpoint->model));
  }
  // Set even when the settings hold no endpoint: both texts are then empty, and the rung model
  // from adapter_start does not slip through as the endpoint's model.
  start.args.base = base;
  start.args.model = model;
  start.args.tools = true;
  start.args.grants = path_text(run.settings);
  return adapter_command(run, std::move(start));
}

// A missing config.toml is read as an empty text, so codex_provider_sign_in still gets to answer.
// The program's path is unused; the parameter is there because the Gemini version, in the same
// field of its row, needs it.
std::optional<SignInProbe> codex_files_sign_in(const fs::path& home, const fs::path&) {
  const std::string toml = core::read_file_or_empty(codex_home(home) / "config.toml").value_or("");
  return codex_provider_sign_in(toml, env_value);
}

// Asks about the same places as gemini_command, but there is no run here, so the data folder and
// HQ come from the configuration and the settings.
std::optional<SignInProbe> gemini_files_sign_in(const fs::path& home, const fs::path& program) {
  if (!is_gemini_cli(program)) return std::nullopt;
  const std::optional<fs::path> data = core::config_dir();
  const core::Settings settings = core::load_settings(data.value_or(fs::path()), home);
  return gemini_cli_sign_in(gemini_sign_in_places(home, data, settings.hq_root), env_value);
}

// Codex takes the permission profile and the guard hook from 0.154 on; an
// older one runs in its own workspace sandbox without them.
std::optional<SupportedVersion> codex_version(const fs::path&) {
  // takes_turns is true because an older Codex still answers; the Gemini CLI's entry has false,
  // since an older one stops before it asks the model.
  return SupportedVersion{.oldest = "0.154.0",
                          .program = "Codex",
                          .update = "npm install -g @openai/codex@latest",
                          .otherwise = "its turns run without Tamlix's guard hook",
                          .takes_turns = true};
}

// The Gemini CLI trusts HQ for a headless run (--skip-trust) from 0.40 on;
// an older one stops at its usage text before the model is asked. No
// version of agy is known to need more.
std::optional<SupportedVersion> gemini_version(const fs::path& program) {
  if (!is_gemini_cli(program)) return std::nullopt;
  return SupportedVersion{.oldest = "0.40.0",
                          .program = "Google's Gemini CLI",
                          .update = "npm install -g @google/gemini-cli@latest",
                          .otherwise = "turns on it can't start",
                          .takes_turns = false};
}

constexpr std::string_view CODEX_MARKS[] = {"codex", "chatgpt"};
// The queue shows a reason's underscores as spaces, so Gemini's
// RESOURCE_EXHAUSTED arrives as two words.
constexpr std::string_view GEMINI_MARKS[] = {"gemini", "agy", "antigravity", "resource_exhausted",
                                             "resource exhausted"};
// The status arguments are named arrays because the constexpr rows below refer to them and don't
// hold copies.
constexpr std::string_view VIVIRO_STATUS[] = {"auth", "status"};
constexpr std::string_view CODEX_STATUS[] = {"login", "status"};
constexpr std::string_view GEMINI_STATUS[] = {"models"};
constexpr std::string_view OWN_NOT_INSTALLED =
    "{} isn't installed on this machine, so nothing ran. install it or put another brain first in Settings.";

// Indexed by the enum's value, so a new brain needs its row at the matching place and the array
// size raised. A field that a row leaves out takes its default. The local and remote rows differ
// in brain, name and title alone; their adapter, command function and adapter body are the same.
constexpr std::array<BrainEngine, 5> ENGINES = {{
    {.brain = core::Brain::viviro,
     .name = "Viviro",
     .title = "Viviro Code",
     .program = "viviro",
     .kit_engine = "viviro",
     .adapter = "",
     .command = viviro_command,
     .backstop = true,
     .guard_hook = true,
     .folded_md_excluded = true,
     .prompt_cache = true,
     .sign_in_turns = true,
     .page_maker = true,
     .shared_agents = true,
     .quick_lane = true,
     .undo = true,
     .handoff_engine = true,
     .edits_name_one_file = true,
     .status_args = VIVIRO_STATUS,
     .read_sign_in = read_viviro_sign_in},
    {.brain = core::Brain::codex,
     .name = "Codex",
     .title = "Codex",
     .program = "codex",
     .kit_engine = "codex",
     .adapter = "codex",
     .command = codex_command,
     .reads_agents_md = true,
     .not_installed_words = OWN_NOT_INSTALLED,
     .reason_marks = CODEX_MARKS,
     .handoff_engine = true,
     .adapter_body = run_codex_brain,
     .status_args = CODEX_STATUS,
     .read_sign_in = read_codex_sign_in,
     .files_sign_in = codex_files_sign_in,
     .supported_version = codex_version},
    {.brain = core::Brain::gemini,
     .name = "Gemini",
     .title = "Gemini (Google Antigravity)",
     .program = "agy",
     .kit_engine = "agy",
     .adapter = "gemini",
     .command = gemini_command,
     .reads_agents_md = true,
     .not_installed_words = OWN_NOT_INSTALLED,
     .reason_marks = GEMINI_MARKS,
     .adapter_body = run_gemini_brain,
     .status_args = GEMINI_STATUS,
     .read_sign_in = read_gemini_sign_in,
     .files_sign_in = gemini_files_sign_in,
     .supported_version = gemini_version},
    {.brain = core::Brain::local,
     .name = "local",
     .title = "your local model",
     .adapter = "openai",
     .endpoint = true,
     .command = endpoint_command,
     .adapter_body = run_endpoint_brain},
    {.brain = core::Brain::remote,
     .name = "remote",
     .title = "your online model",
     .adapter = "openai",
     .endpoint = true,
     .command = endpoint_command,
     .adapter_body = run_endpoint_brain},
}};

// Evaluated at compile time by the static_assert in brain_engine, so a row in the wrong place
// stops the build instead of handing one brain another's program.
constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < ENGINES.size(); ++i)
    if (static_cast<std::size_t>(ENGINES[i].brain) != i) return false;
  return true;
}

}  // namespace

std::span<const BrainEngine> brain_engines() { return ENGINES; }

// A plain index without a search, which is why the row order is asserted. The brain must be one of
// the enum's values; a number read from elsewhere has to be checked before it is cast.
const BrainEngine& brain_engine(core::Brain brain) {
  static_assert(rows_in_enum_order(), "one row per brain, in the enum's order");
  return ENGINES[static_cast<std::size_t>(brain)];
}

// Matches the exact name, with no change of case. The pointer leads into the static table, so it
// stays valid and is not the caller's to free; null means no brain has that name.
const BrainEngine* engine_named(std::string_view key) {
  for (const BrainEngine& engine : ENGINES)
    if (core::brain_name(engine.brain) == key) return &engine;
  return nullptr;
}

// The first match wins: "openai" gives the local row, though the remote one has the same word.
// Viviro's row has an empty adapter and is skipped, so an empty word finds nothing.
const BrainEngine* engine_of_adapter(std::string_view word) {
  for (const BrainEngine& engine : ENGINES)
    if (!engine.adapter.empty() && engine.adapter == word) return &engine;
  return nullptr;
}

// The rows of the local and remote models have no kit word and are skipped, so an empty word gives
// null and not one of them.
const BrainEngine* engine_of_kit_word(std::string_view word) {
  for (const BrainEngine& engine : ENGINES)
    if (!engine.kit_engine.empty() && engine.kit_engine == word) return &engine;
  return nullptr;
}

// The edit without a value comes first and takes out a depth inherited from the program's own
// environment. With a depth of 2 a second edit then sets "2"; with none the variable stays out.
void chain_depth_env(std::vector<core::EnvEdit>& edits, std::optional<std::uint32_t> depth) {
  edits.push_back(core::EnvEdit{.name = "HQ_CHAIN_DEPTH", .value = std::nullopt});
  if (depth) edits.push_back(core::EnvEdit{.name = "HQ_CHAIN_DEPTH", .value = std::to_string(*depth)});
}

// The edits every brain starts with. start_brain_child puts them at the front of its list, so a
// later edit can still set a name that is removed here.
std::vector<core::EnvEdit> brain_base_environment(const fs::path& home) {
  std::vector<core::EnvEdit> edits;
  for (std::string_view name : BRAIN_ENV_REMOVED)
    edits.push_back(core::EnvEdit{.name = std::string(name), .value = std::nullopt});
  edits.push_back(core::EnvEdit{.name = "PATH", .value = core::brain_child_path(home)});
  return edits;
}

// Builds the command line from the run's fields and flags. Optional parts are left out together
// with their option name, so no option is left without its value.
std::vector<std::string> viviro_arguments(const EngineRun& run) {
  std::vector<std::string> args(FIXED_ARGS.begin(), FIXED_ARGS.end());
  args.push_back("--append-system-prompt-file");
  args.push_back(run.system_prompt_file.string());

  std::vector<std::string_view> disallowed(DISALLOWED_TOOLS.begin(), DISALLOWED_TOOLS.end());
  // The two flags are independent: with both set the list holds 19 + 3 - 1 = 21 entries. The views
  // point at the constant arrays, so nothing is copied until the join.
  if (run.flags & FLAG_QUICK) disallowed.insert(disallowed.end(), QUICK_DISALLOWED.begin(), QUICK_DISALLOWED.end());
  if (run.flags & FLAG_PAGE_MAKER) std::erase(disallowed, std::string_view("Agent"));
  std::string joined;
  for (std::string_view tool : disallowed) {
    if (!joined.empty()) joined += ',';
    joined += tool;
  }
  args.push_back("--disallowedTools");
  args.push_back(joined);
  if (run.flags & FLAG_PAGE_MAKER) {
    args.push_back("--agents");
    args.push_back(page_maker_agents());
  }
  if (run.settings) {
    args.push_back("--settings");
    args.push_back(run.settings->string());
  }
  for (const fs::path& folder : run.outside_folders) {
    args.push_back("--add-dir");
    args.push_back(folder.string());
  }
  // The gate's configuration and the permission prompt tool go together, because the tool named
  // here is "ask" on the server "tamlix_gate".
  if (run.mcp_config) {
    args.insert(args.end(), {"--mcp-config", run.mcp_config->string(), "--permission-prompt-tool",
                             "mcp__tamlix_gate__ask"});
    // Keeps the run to the servers of the given configuration. With connectors on it is left out,
    // so that the owner's other servers stay in reach.
    if (!(run.flags & FLAG_CONNECTORS)) args.push_back("--strict-mcp-config");
  }
  if (!(run.flags & FLAG_SKILLS)) args.push_back("--disable-slash-commands");
  args.push_back("--model");
  args.push_back(run.model);
  if (run.flags & FLAG_CONNECTORS) {
    // A second configuration, added under FLAG_CONNECTORS and so never next to
    // --strict-mcp-config. It is left out when the desktop app has no server that is new to the
    // run.
    if (const auto desktop = desktop_mcp_config(run)) {
      args.push_back("--mcp-config");
      args.push_back(desktop->string());
    }
  }
  return args;
}

// Edits that come after the throttle's in start_brain_child, so a value set here replaces the
// throttle's for the same name.
std::vector<core::EnvEdit> viviro_environment(const EngineRun& run) {
  std::vector<core::EnvEdit> edits;
  chain_depth_env(edits, run.chain_depth);
  // Removed first, so an inherited model can't reach the run when neither field below is set. If
  // both are, the tier's model wins over worker_model.
  edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = std::nullopt});
  if (run.tier_words)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = run.tier_words->model});
  else if (run.worker_model)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = *run.worker_model});
  // The level "max" gives "high" and every other level gives "medium". Without tier words no edit
  // is made, and the effort stays as the earlier edits left it.
  if (run.tier_words)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_EFFORT_LEVEL",
                                  .value = run.tier_words->level == "max" ? "high" : "medium"});
  edits.push_back(core::EnvEdit{.name = "MCP_TOOL_TIMEOUT", .value = "630000"});
  edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_DISABLE_GIT_INSTRUCTIONS", .value = "1"});
  return edits;
}

// Works out the models afresh from HQ and the data folder, and writes them into the run for
// start_brain_child and viviro_environment to read. All three fields are cleared on the way, so a
// second call on the same run leaves nothing of the first.
void throttle_run_models(EngineRun& run) {
  // An empty path is how a run says it has no data folder; the functions below take that as none.
  const std::optional<fs::path> data = run.data.empty() ? std::nullopt : std::optional<fs::path>(run.data);
  const std::optional<WorkerChoice> choice = worker_choice(run.hq, data);
  const FloorChoice floor = throttle_floor(run.hq, data);
  run.throttle_env.clear();
  worker_model_env(run.throttle_env, choice, data);
  floor_model_env(run.throttle_env, floor);
  run.tier_words.reset();
  run.worker_model.reset();
  // At most one of the two fields is filled. A worker choice gives the tier words; without one the
  // floor's workers model is used, unless the floor's mode is 2, which leaves both empty.
  if (choice) run.tier_words = TierWords{.level = choice->level, .model = choice->model};
  else if (floor.mode != 2) run.worker_model = floor.workers_model;
}

// In the demo copy every turn goes to the scripted demo brain, whichever brain
// is chosen; it speaks Viviro Code's stream, so the chosen row reads it.
Result<EngineCommand> demo_copy_command(const EngineRun& run) {
  if (!run.executable) return fail("can't find Tamlix's own binary: the running program's file could not be read");
  return EngineCommand{.program = *run.executable, .args = {"--brain-adapter", "demo", "--cwd", run.hq.string()},
                       .environment = {}};
}

// Gathers the environment, wraps the command if the row asks for it, and spawns the child. The
// result is the child's process id, or the failure of the step that stopped it.
Result<pid_t> start_brain_child(const BrainEngine& engine, const EngineRun& run) {
  const bool demo_copy = core::is_demo_instance();
  // A command that can't be built returns its failure here, before a ticket or any other file is
  // written into the run folder.
  EngineCommand command = demo_copy ? TAMLIX_TRY(demo_copy_command(run)) : TAMLIX_TRY(engine.command(run));
  // The order is the precedence: shared edits, then the throttle's, then the engine's own. Several
  // functions rely on the later edit winning, chain_depth_env among them, which removes a name and
  // then sets it.
  std::vector<core::EnvEdit> edits = brain_base_environment(run.home);
  // The throttle's variables before the engine's own, which may set her own turn's effort again.
  edits.insert(edits.end(), run.throttle_env.begin(), run.throttle_env.end());
  edits.insert(edits.end(), command.environment.begin(), command.environment.end());
  // Inside the sandbox no agent can start another: a dispatch it asks for is
  // handed to the program with this ticket, which proves it the run's own.
  edits.push_back(core::EnvEdit{.name = "TAMLIX_HANDOFF", .value = write_handoff_ticket(run.run_folder)});
  // The environment first: it lays out the run's page-opens file, which the backstop keeps writable.
  page_tools::write_open_shim(edits, run.run_folder);
  // The list of edits is complete at this point; one added further down would not reach the child.
  std::vector<std::string> environment = core::child_environment(edits);
  std::string program = command.program.string();
  std::vector<std::string> args = std::move(command.args);
  // The demo brain runs no agent and no tool: it needs no sandbox.
  if (engine.backstop && !demo_copy) {
    // Its whole process tree, tools and hooks alike, inside the backstop,
    // which goes on when the window quits (the run is picked up again).
    // A run folder lies in its data folder's "runs".
    const std::optional<fs::path> data = run.run_folder.parent_path().filename() == "runs"
                                             ? std::optional<fs::path>(run.run_folder.parent_path().parent_path())
                                             : std::nullopt;
    // For a run folder "/d/runs/r7", data is "/d". A run folder that lies elsewhere gives none,
    // and the step that keeps the uploads is then skipped.
    guards::SandboxStart how;
    how.outlive_starter = true;
    how.keep_env = command.keep_env;
    guards::BackstopPlaces places = guards::run_places(run.home, data, run.run_folder);
    // The HQ it works in, wherever the settings keep it.
    places.keep_writable.push_back(run.hq);
    // The uploads her message names, which the brain is to open.
    if (data)
      if (const auto message = core::read_file_head(run.run_folder / "prompt.txt", 4 * 1024 * 1024))
        guards::keep_uploads_named(places, *data, *message);
    // The sandbox start returns its own program and arguments with the brain's inside them. They
    // replace the two variables, so the spawn below is the same with and without a sandbox.
    guards::Started started = guards::in_backstop(program, std::move(args), places, {}, how);
    program = std::move(started.program);
    args = std::move(started.args);
  }
  // prompt.txt is the child's input and must be in the run folder before this call. Output and
  // errors go to files, not pipes, so the child does not depend on this process to read them.
  return core::spawn_session_child(core::SessionChild{.program = program,
                                                      .args = std::move(args),
                                                      .folder = run.hq,
                                                      .environment = std::move(environment),
                                                      .input = run.run_folder / "prompt.txt",
                                                      .output = run.run_folder / "stream.jsonl",
                                                      .errors = run.run_folder / "stderr.log"});
}

// The model the settings name for the brain's rung "R1", made fit to stand as one command-line
// argument. None when the providers, the brain or the rung is missing, or when the name fails a
// check below.
std::optional<std::string> usable_rung_model(const core::Settings& settings, std::string_view brain) {
  if (!settings.providers) return std::nullopt;
  const auto rungs = settings.providers->rungs.find(std::string(brain));
  if (rungs == settings.providers->rungs.end()) return std::nullopt;
  const auto r1 = rungs->second.find("R1");
  if (r1 == rungs->second.end()) return std::nullopt;
  const std::string model(core::trim_text(r1->second));
  // A name that starts with "-" could be taken for an option by the program it is passed to.
  if (model.empty() || model.front() == '-') return std::nullopt;
  // The loop has no step of its own, because next_utf8_char moves i past the character it reads.
  // The ends are trimmed already, so this finds white space inside the name: " m-1 " gives "m-1",
  // while "m 1" gives none.
  for (std::size_t i = 0; i < model.size();)
    if (core::is_unicode_space(core::next_utf8_char(model, i))) return std::nullopt;
  return model;
}

}  // namespace tamlix::brains
