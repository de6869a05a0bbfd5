/*
 * Turns a ViviroRun into a running child process: an argument list, an ordered list of environment
 * edits, and files in the run folder for the standard streams. spawn_viviro_run ties these
 * together and passes program and arguments through the backstop before the child starts in HQ.
 * Optional parts of the command hang on the bits of `flags` and on which optional fields are set.
 * The model choosers at the end only read settings; nothing here copies their result into
 * `run.model`.
 */
#include "turn/viviro_command.hpp"

#include "guards/backstop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "context/owner_mcp.hpp"
#include "page_tools/page_opens.hpp"
#include "core/text.hpp"
#include "turn/brain_path.hpp"
#include "turn/run_tools.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Order matters: `stream-json` and `off` are the values of the flags just before them, so nothing
// may be put between such a pair.
constexpr std::array<std::string_view, 7> FIXED_ARGS = {
    "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--system-prompt-snapshot", "off"};

// viviro_arguments takes "Agent" out again by its exact spelling for page-maker runs. The array
// size must match the list: a larger one would leave empty names, which show up as stray commas in
// the joined argument.
constexpr std::array<std::string_view, 19> DISALLOWED_TOOLS = {
    "Agent",         "AskUserQuestion", "CronCreate",     "CronDelete",   "CronList",     "DesignSync",
    "EnterPlanMode", "EnterWorktree",   "ExitPlanMode",   "ExitWorktree", "ListAgents",   "Monitor",
    "NotebookEdit",  "PushNotification", "RemoteTrigger", "ReportFindings", "ScheduleWakeup", "SendMessage",
    "Workflow"};

// Added for FLAG_QUICK only. Bash itself stays usable; the patterns bar just the commands that
// mention one of these scripts.
constexpr std::array<std::string_view, 3> QUICK_DISALLOWED = {"Bash(*dispatch.sh*)", "Bash(*project.sh*)",
                                                              "Bash(*desk.sh*)"};

// Builds the JSON text for `--agents`: the outer key is the agent's name, the inner object its
// definition. ordered_json keeps insertion order, so the text is the same for each run.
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
  // Neither Bash nor a web tool is listed, which backs up the prompt's ban on research. Read, Glob
  // and Grep let it look at files the brief points to.
  agent["tools"] = Json::array({"Read", "Write", "Edit", "Glob", "Grep"});
  Json agents = Json::object();
  agents["page-maker"] = std::move(agent);
  return agents.dump();
}

using core::ascii_lower;

// An unreadable file, broken JSON and a top level that is no object all give none, so callers have
// one case to handle.
std::optional<Json> read_config(const fs::path& file) {
  const std::optional<std::string> bytes = brains::read_small_file(file);
  if (!bytes) return std::nullopt;
  // The last argument turns exceptions off: a parse error comes back as a discarded value, which
  // the next line tests.
  Json value = Json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Works on a whole configuration and on a single project entry alike, as both are searched for
// `mcpServers` at their own top level.
std::vector<std::string> server_names(const Json& config) {
  const auto servers = config.find("mcpServers");
  return servers == config.end() ? std::vector<std::string>{} : context::object_member_names(*servers);
}

// Takes both kinds of slash and drops trailing ones first: "/home/a/HQ/" and "C:\work\HQ" both
// give "HQ". A lone "/" gives an empty string.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A variable that is set but empty gives an empty string, not none.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The desktop app's configuration, when it adds a server that Viviro Code
// does not already know and that is not one of ours.
std::optional<fs::path> desktop_mcp_config(const ViviroRun& run) {
  // Gathers the servers from the top level of the code configuration and from its entries for HQ.
  // It stays empty when that file can't be read, and then any kept desktop server counts as new.
  std::vector<std::string> known;
  const std::optional<std::string> config_dir = env_text("VIVIRO_CONFIG_DIR");
  if (const auto code = read_config(brains::viviro_code_config_path(run.home, config_dir))) {
    known = server_names(*code);
    const std::string hq_tail = last_component(run.hq.string());
    // Project keys are compared with HQ by their last folder name only, so the same folder written
    // as another path still matches.
    if (const auto projects = code->find("projects"); projects != code->end() && projects->is_object())
      for (const auto& [key, project] : projects->items())
        if (last_component(key) == hq_tail && project.is_object())
          for (std::string& name : server_names(project)) known.push_back(std::move(name));
  }
  // Both sides are lower-cased before comparing, so "GitHub" in one file and "github" in the other
  // are the same server.
  for (std::string& name : known) name = ascii_lower(name);
  const std::optional<std::string> xdg = env_text("XDG_CONFIG_HOME");
  const fs::path desktop = brains::viviro_desktop_config_path(run.home, xdg);
  const auto config = read_config(desktop);
  if (!config) return std::nullopt;
  // One new server is enough to return the file, and the whole file is handed on, including
  // servers that are already known.
  for (const std::string& name : server_names(*config))
    if (context::owner_mcp_server_kept(name) && std::ranges::find(known, ascii_lower(name)) == known.end())
      return desktop;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> viviro_arguments(const ViviroRun& run) {
  std::vector<std::string> args(FIXED_ARGS.begin(), FIXED_ARGS.end());
  args.push_back("--append-system-prompt-file");
  args.push_back(run.system_prompt_file.string());

  std::vector<std::string_view> disallowed(DISALLOWED_TOOLS.begin(), DISALLOWED_TOOLS.end());
  if (run.flags & FLAG_QUICK) disallowed.insert(disallowed.end(), QUICK_DISALLOWED.begin(), QUICK_DISALLOWED.end());
  // The agent defined by `--agents` below is started through this tool, so it can't stay on the
  // barred list.
  if (run.flags & FLAG_PAGE_MAKER) std::erase(disallowed, std::string_view("Agent"));
  // The names travel as one argument, joined by commas without spaces:
  // "Agent,AskUserQuestion,CronCreate" and so on.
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
  // The permission tool is named by server and tool, so it is passed only along with a
  // configuration file that can define that server. Strict mode limits the run to this file's
  // servers, which is why it must stay off when connectors are wanted.
  if (run.mcp_config) {
    args.insert(args.end(), {"--mcp-config", run.mcp_config->string(), "--permission-prompt-tool",
                             "mcp__tamlix_gate__ask"});
    if (!(run.flags & FLAG_CONNECTORS)) args.push_back("--strict-mcp-config");
  }
  // The flag works in the negative: slash commands are off unless FLAG_SKILLS is set.
  if (!(run.flags & FLAG_SKILLS)) args.push_back("--disable-slash-commands");
  args.push_back("--model");
  args.push_back(run.model);
  // Adds a second `--mcp-config`; under the same flag strict mode was left out above, so the two
  // files add up.
  if (run.flags & FLAG_CONNECTORS) {
    if (const auto desktop = desktop_mcp_config(run)) {
      args.push_back("--mcp-config");
      args.push_back(desktop->string());
    }
  }
  return args;
}

// The removal goes in even without a depth, so that a value this process inherited does not pass
// on to the child.
void chain_depth_env(std::vector<core::EnvEdit>& edits, std::optional<std::uint32_t> depth) {
  edits.push_back(core::EnvEdit{.name = "HQ_CHAIN_DEPTH", .value = std::nullopt});
  if (depth) edits.push_back(core::EnvEdit{.name = "HQ_CHAIN_DEPTH", .value = std::to_string(*depth)});
}

std::vector<core::EnvEdit> brain_base_environment(const fs::path& home) {
  std::vector<core::EnvEdit> edits;
  for (std::string_view name : BRAIN_ENV_REMOVED)
    edits.push_back(core::EnvEdit{.name = std::string(name), .value = std::nullopt});
  edits.push_back(core::EnvEdit{.name = "PATH", .value = core::brain_child_path(home)});
  return edits;
}

// Calling this also has an effect on disk, since the shim step lays out the run's page-opens file.
std::vector<core::EnvEdit> viviro_environment(const ViviroRun& run) {
  std::vector<core::EnvEdit> edits = brain_base_environment(run.home);
  chain_depth_env(edits, run.chain_depth);
  // Cleared first, then set from the tier words or, failing those, from the worker model. With
  // neither, the child sees no such variable.
  edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = std::nullopt});
  if (run.tier_words)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = run.tier_words->model});
  else if (run.worker_model)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_SUBAGENT_MODEL", .value = *run.worker_model});
  // Level "max" becomes "high" and any other level "medium". Without tier words no edit is made,
  // so a value already in this process's environment passes through.
  if (run.tier_words)
    edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_EFFORT_LEVEL",
                                  .value = run.tier_words->level == "max" ? "high" : "medium"});
  edits.push_back(core::EnvEdit{.name = "MCP_TOOL_TIMEOUT", .value = "630000"});
  edits.push_back(core::EnvEdit{.name = "VIVIRO_CODE_DISABLE_GIT_INSTRUCTIONS", .value = "1"});
  page_tools::write_open_shim(edits, run.run_folder);
  return edits;
}

// The data folder is worked out from the path: /d/runs/17 has the parent /d/runs, so it is /d.
// With any other parent name it is none. Nothing here writes prompt.txt, which must be in the run
// folder beforehand.
Result<pid_t> spawn_viviro_run(const ViviroRun& run) {
  // Her whole process tree, tools and hooks alike, inside the backstop.
  // A run folder lies in its data folder's "runs".
  const std::optional<fs::path> data = run.run_folder.parent_path().filename() == "runs"
                                           ? std::optional<fs::path>(run.run_folder.parent_path().parent_path())
                                           : std::nullopt;
  // The environment first: it lays out the run's page-opens file, which the backstop keeps writable.
  std::vector<std::string> environment = core::child_environment(viviro_environment(run));
  const guards::Started started = guards::in_backstop(run.program.string(), viviro_arguments(run),
                                                      guards::run_places(run.home, data, run.run_folder));
  return core::spawn_session_child(core::SessionChild{.program = started.program,
                                                      .args = started.args,
                                                      .folder = run.hq,
                                                      .environment = std::move(environment),
                                                      .input = run.run_folder / "prompt.txt",
                                                      .output = run.run_folder / "stream.jsonl",
                                                      .errors = run.run_folder / "stderr.log"});
}

std::optional<std::string> usable_rung_model(const core::Settings& settings, const std::string& brain) {
  if (!settings.providers) return std::nullopt;
  const auto rungs = settings.providers->rungs.find(brain);
  if (rungs == settings.providers->rungs.end()) return std::nullopt;
  const auto r1 = rungs->second.find("R1");
  if (r1 == rungs->second.end()) return std::nullopt;
  const std::string model(core::trim_text(r1->second));
  // The name follows `--model` on a command line, where a leading dash could be read as another
  // flag.
  if (model.empty() || model.front() == '-') return std::nullopt;
  // next_utf8_char moves `i` forward, so the loop has no step of its own. " opus " passes because
  // it was trimmed, while "opus x" is refused for its inner space.
  for (std::size_t i = 0; i < model.size();)
    if (core::is_unicode_space(core::next_utf8_char(model, i))) return std::nullopt;
  return model;
}

std::string viviro_rung_model(const core::Settings& settings) {
  return usable_rung_model(settings, "viviro").value_or("opus");
}

// With the rung set to "-x" and the worker model "sonnet" the answer is "sonnet";
// viviro_rung_model would give "opus" for the same settings.
std::string her_viviro_model(const core::Settings& settings, const std::optional<std::string>& worker_model) {
  if (auto rung = usable_rung_model(settings, "viviro")) return *rung;
  return worker_model.value_or("opus");
}

}  // namespace tamlix::turn
