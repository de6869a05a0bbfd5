/*
 * Turns a start request into a running brain process, or into a reason why there is none.
 * start_brain_run works in one direction: record, grants, credentials and MCP config, system
 * prompt, cache stamp, final settings, then the child. Later steps use the paths that earlier ones
 * produce, so the order matters. A stop request is looked for twice, just before and just after
 * the child starts. The remaining functions write the texts for a turn that changes brains and
 * mark a record cancelled.
 */
#include "turn/run_prepare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_ext.hpp"
#include "turn/run_settings.hpp"
#include "turn/stream_read.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The gate entry is written in any case. The browser entry needs a browser token; tessmoor needs
// that token, a sign-in run, a path from tessmoor_bin and a token file. A condition that fails
// leaves its entry out and the others stand. Turn 7 gives a gate URL ending in /gate?turn=7.
std::string mcp_config_text(const RunStartRequest& req, browser_tools::ToolServerState& state, const RunGrants& grants,
                            const fs::path& data) {
  const std::uint16_t port = state.port.load();
  Json servers = Json::object();
  const std::optional<std::string>& browser_token = grants.browser_token();
  if (browser_token) {
    servers["tamlix_browser"] = Json{{"type", "http"},
                                     {"url", fmt::format("http://127.0.0.1:{}/mcp", port)},
                                     {"headers", Json{{"Authorization", fmt::format("Bearer {}", *browser_token)}}}};
  }
  servers["tamlix_gate"] = Json{{"type", "http"},
                                {"url", fmt::format("http://127.0.0.1:{}{}?turn={}", port, "/gate", req.turn_id)},
                                {"headers", Json{{"Authorization", fmt::format("Bearer {}", grants.gate_token())}}}};
  if (browser_token && req.meta.signin) {
    if (const auto program = keeper::tessmoor_bin(req.home)) {
      if (const auto token_file = grants.driver_token_file(data)) {
        servers["tessmoor"] =
            Json{{"type", "stdio"},
                 {"command", program->string()},
                 {"args", Json::array({"serve", "--driver-url", fmt::format("http://127.0.0.1:{}{}", port, "/tessmoor"),
                                       "--driver-token-file", token_file->string()})}};
      }
    }
  }
  return Json{{"mcpServers", std::move(servers)}}.dump();
}

std::unexpected<RunNotStarted> not_started(Outcome outcome, std::string detail) {
  return std::unexpected(RunNotStarted{.outcome = outcome, .detail = std::move(detail)});
}

// Turn 0 in stopped_turn stands for no stop, so a request with turn id 0 is ruled out first;
// otherwise it would count as stopped whenever nothing was.
bool stop_asked(const RunStartRequest& req) {
  return req.turn_id != 0 && req.stopped_turn && req.stopped_turn->load() == req.turn_id;
}

std::optional<std::string> note_for(const RunStartRequest& req) {
  return req.stop_note ? req.stop_note(req.turn_id) : std::nullopt;
}

}  // namespace

std::string usage_crossed_note(core::Brain ran_out, core::Brain took_over) {
  return fmt::format("_{}'s usage ran out partway through this reply, so {} picked it up and kept going._",
                     brains::brain_engine(ran_out).name, brains::brain_engine(took_over).name);
}

// Walks the stopped run's stream once, joining text deltas into one string and collecting named
// tool calls. The middle of the note says either that nothing was done or lists the steps and
// words, without the words line when the text is blank.
std::string handoff_note(core::Brain stopped, std::string_view stream) {
  std::string text;
  std::deque<std::string> steps;
  for_each_stream_event(stream, [&](const StreamEvent& event) {
    if (const auto* delta = std::get_if<TextDelta>(&event)) text += delta->text;
    if (const auto* tool = std::get_if<ToolUse>(&event); tool && !tool->name.empty()) {
      steps.push_back(tool->detail.empty() ? tool->name : fmt::format("{}: {}", tool->name, tool->detail));
      // At the 31st step the first one is dropped, so 35 calls leave steps 6 to 35.
      if (steps.size() > 30) steps.pop_front();
    }
  });
  // Trimmed before the clip, so blanks at the ends use up none of the 1200 and a blank text counts
  // as no words.
  const std::string words = context::line_break_clip(core::trim_text(text), 1200);
  const std::string name(brains::brain_engine(stopped).name);
  std::string note = fmt::format(
      "<tamlix-handoff>\nThis turn started on {0}, and {0}'s usage ran out partway through. You are picking it up: "
      "finish what he asked. Tamlix has already told him in one line that you took over; do not say it again. You "
      "took over this turn only: rows in the queue and runs already going stay on the brain they were sent to, so do "
      "not tell him they moved to you unless a line under \"The queue's runs\" says so.\n",
      name);
  if (steps.empty() && words.empty()) {
    note += "It had done nothing yet.\n";
  } else {
    note += "Before it stopped it had done this. Check the result where it matters (files, the queue) instead of "
            "doing a step twice:\n";
    for (const std::string& step : steps) note += fmt::format("- {}\n", step);
    if (!words.empty()) note += fmt::format("Its words so far: {}\n", words);
  }
  note += "</tamlix-handoff>\n\n";
  return note;
}

// Changes the record in memory; saving it is left to the caller. A cancelled_by already in meta is
// kept, and the stored record is read when meta has none, as another writer may have put one
// there.
void mark_run_cancelled(const fs::path& data, core::RunMeta& meta, const std::optional<std::string>& stop_note) {
  meta.cancelled = true;
  if (meta.cancelled_by) return;
  if (auto stored = core::read_run_meta(data, meta.run_id); stored && stored->cancelled_by)
    meta.cancelled_by = stored->cancelled_by;
  else
    meta.cancelled_by = stop_note.value_or("unknown");
}

// Takes the request by value because its record is filled in on the way and then moved into the
// StartedRun. A server that is down, missing tokens or an unwritten MCP config do not end the
// start: the run goes on without them. A bad run folder, an unwritable new record, a missing
// required guard hook or a failed spawn does.
std::expected<StartedRun, RunNotStarted> start_brain_run(RunStartRequest req) {
  browser_tools::ToolServerState& server = req.tool_server ? *req.tool_server : browser_tools::tool_server_state();
  const brains::BrainEngine& engine = brains::brain_engine(req.brain);
  const std::string program = req.program.string();
  auto died = [&](std::string_view why) {
    return not_started(Outcome::died, fmt::format("could not start {}: {}", program, why));
  };

  const auto folder = core::run_folder(req.data, req.meta.run_id);
  if (!folder) return died(folder.error());
  const fs::path run_folder = *folder;
  if (req.prompt_text)
    if (auto written = runs::create_run_record(req.data, req.meta, *req.prompt_text); !written)
      return died(written.error());

  // build_run_settings empties additionalDirectories under the same flag, so the engine's folder
  // list and the settings agree.
  std::vector<fs::path> outside = req.policy.leave_hq ? req.outside_folders : std::vector<fs::path>{};
  std::optional<fs::path> settings = write_hq_grants(run_folder, req.data, req.hq, req.home);

  // From here on the turn's credentials have one holder: every way out
  // without a started child gives them back, and a started run's holder
  // keeps them until its run ends.
  RunGrants grants(server, req.turn_id);
  std::optional<fs::path> mcp_config;
  if (server.up.load()) {
    const bool browser_on = req.policy.browser_agent && req.browser_wanted;
    if (grants.grant(browser_on)) {
      const fs::path file = run_folder / "browser-mcp.json";
      if (core::write_private_file_atomic(file, mcp_config_text(req, server, grants, req.data))) mcp_config = file;
      // The tool rules go in once the config naming their servers is on disk; without that file
      // the settings stay as they were.
      if (browser_on && mcp_config) settings = add_tool_grants(run_folder, settings);
    }
  }

  // A folded prompt replaces the requested one, and the paths that come with it go to
  // build_run_settings as excludes. Without a fold the request's own file is used and the list
  // stays empty.
  fs::path system_prompt = req.system_prompt_file;
  std::vector<std::string> excludes;
  if (auto folded = fold_hq_instructions(req.brain, req.hq, req.system_prompt_file)) {
    system_prompt = folded->system_prompt_file;
    excludes = std::move(folded->exclude_paths);
  }

  // Stamped at this point because the key takes in the final system prompt and whether an MCP
  // config was written, and build_run_settings needs the result.
  std::optional<PromptCacheKey> cache;
  if (engine.prompt_cache)
    cache = stamp_prompt_cache(req.model, system_prompt, mcp_config.has_value(), req.flags, req.meta.signin);

  settings = build_run_settings(RunSettingsInput{.run_folder = run_folder,
                                                 .settings = settings,
                                                 .policy = req.policy,
                                                 .meta = req.meta,
                                                 .brain = req.brain,
                                                 .hq = req.hq,
                                                 .data = req.data,
                                                 .home = req.home,
                                                 .cache = cache,
                                                 .exclude_paths = excludes,
                                                 .mcp_config = mcp_config,
                                                 .executable = req.executable});

  // A run whose tool calls go through the guard hook would act unchecked
  // without it, so it does not start.
  if (engine.guard_hook && !(settings && settings_have_guard_hook(*settings)))
    return died("its guard hook could not be put in place");

  // Last look before a process exists. Returning here also destroys grants, which revokes tokens
  // already registered above.
  if (stop_asked(req)) {
    mark_run_cancelled(req.data, req.meta, note_for(req));
    (void)runs::write_run_meta(req.data, req.meta);
    return not_started(Outcome::cancelled, "stopped before her run started");
  }

  brains::EngineRun run{.program = req.program,
                        .executable = req.executable,
                        .system_prompt_file = system_prompt,
                        .hq = req.hq,
                        .data = req.data,
                        .home = req.home,
                        .run_folder = run_folder,
                        .model = req.model,
                        .outside_folders = outside,
                        .settings = settings,
                        .mcp_config = mcp_config,
                        .chain_depth = req.meta.chain_depth,
                        .worker_model = std::nullopt,
                        .tier_words = std::nullopt,
                        .flags = req.flags,
                        .leave_hq = req.policy.leave_hq,
                        .under_policy = req.policy.source.has_value()};
  // Every worker the run sends runs on what the model throttle says.
  brains::throttle_run_models(run);
  Result<pid_t> pid = brains::start_brain_child(engine, run);
  if (!pid) return died(pid.error());

  // The start time is kept beside the pid because the system can later give the same pid to
  // another process; stop_run_process below is given both.
  req.meta.pid = static_cast<std::uint32_t>(*pid);
  req.meta.pid_started_at = runs::process_started_at(req.meta.pid);
  req.meta.resumed_from.reset();
  // The child is already running, so a failed save is logged and the run is still handed back; an
  // error return would take away its credentials and leave the caller without its pid.
  if (auto saved = runs::write_run_meta(req.data, req.meta); !saved)
    core::debug_line(fmt::format("could not write meta.json: {}", saved.error()));
  // Catches a stop that came between the first look and the child's start. The caller still gets a
  // StartedRun, with cancelled set in its record, so it has the pid to follow and reap.
  if (stop_asked(req)) {
    mark_run_cancelled(req.data, req.meta, note_for(req));
    (void)runs::write_run_meta(req.data, req.meta);
    runs::stop_run_process(req.meta.pid, req.meta.pid_started_at);
  }
  // Braced initialisers are evaluated in order, so run_id is copied before the record is moved
  // from. Moving grants empties the local holder, whose destructor then revokes nothing while the
  // child uses the tokens.
  return StartedRun{.pid = *pid,
                    .run_id = req.meta.run_id,
                    .run_folder = run_folder,
                    .meta = std::move(req.meta),
                    .cache = cache,
                    .settings = settings,
                    .mcp_config = mcp_config,
                    .grants = std::move(grants)};
}

}  // namespace tamlix::turn
