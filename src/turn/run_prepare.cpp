#include "turn/run_prepare.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "context/turn_outcome.hpp"
#include "page_tools/page_opens.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "guards/brain_deny.hpp"
#include "hq/leave_hq.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_ext.hpp"
#include "turn/run_settings.hpp"
#include "turn/stream_read.hpp"
#include "turn/run_tools.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string trim_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True when the path is empty, is one of the places or a folder holding one.
bool path_covers_any(const std::vector<fs::path>& places, const fs::path& path) {
  const std::string p = trim_separators(path.string());
  if (p.empty()) return true;
  for (const fs::path& place : places) {
    const std::string q = trim_separators(place.string());
    if (q == p || (q.starts_with(p) && (p == "/" || q[p.size()] == '/'))) return true;
  }
  return false;
}

// Codex cannot be kept off a folder inside one it may use, so a folder that
// holds a protected place is given as its other subfolders instead.
std::vector<fs::path> codex_outside_folders(const std::vector<fs::path>& folders, const std::vector<fs::path>& protect) {
  std::vector<fs::path> out;
  auto push = [&](fs::path folder) {
    if (out.empty() || out.back() != folder) out.push_back(std::move(folder));
  };
  for (const fs::path& folder : folders) {
    if (!path_covers_any(protect, folder)) {
      push(folder);
      continue;
    }
    std::vector<fs::path> subfolders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !path_covers_any(protect, it->path())) subfolders.push_back(it->path());
    }
    std::ranges::sort(subfolders);
    for (fs::path& sub : subfolders) push(std::move(sub));
  }
  return out;
}

std::string mcp_config_text(const RunStartRequest& req, browser_tools::ToolServerState& state, std::string_view gate_token,
                            const std::optional<std::string>& browser_token, const fs::path& data) {
  const std::uint16_t port = state.port.load();
  Json servers = Json::object();
  if (browser_token) {
    servers["tamlix_browser"] = Json{{"type", "http"},
                                     {"url", fmt::format("http://127.0.0.1:{}/mcp", port)},
                                     {"headers", Json{{"Authorization", fmt::format("Bearer {}", *browser_token)}}}};
  }
  servers["tamlix_gate"] = Json{{"type", "http"},
                                {"url", fmt::format("http://127.0.0.1:{}{}?turn={}", port, "/gate", req.turn_id)},
                                {"headers", Json{{"Authorization", fmt::format("Bearer {}", gate_token)}}}};
  if (browser_token && req.meta.signin) {
    if (const auto program = keeper::tessmoor_bin(req.home)) {
      if (const auto token_file = keeper::driver_token_file(data, req.turn_id)) {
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

bool stop_asked(const RunStartRequest& req) {
  return req.turn_id != 0 && req.stopped_turn && req.stopped_turn->load() == req.turn_id;
}

std::optional<std::string> note_for(const RunStartRequest& req) {
  return req.stop_note ? req.stop_note(req.turn_id) : std::nullopt;
}

// The Codex handoff ticket, 0600; the handoff value "{run folder name}:{ticket}".
std::optional<std::string> write_handoff_ticket(const fs::path& run_folder) {
  const auto ticket = core::random_hex(24);
  if (!ticket) return std::nullopt;
  const fs::path file = run_folder / "handoff.ticket";
  if (!core::write_private_file_atomic(file, *ticket)) return std::nullopt;
  return fmt::format("{}:{}", run_folder.filename().string(), *ticket);
}

Result<pid_t> start_adapter(const RunStartRequest& req, const fs::path& run_folder, const fs::path& system_prompt,
                            const std::vector<fs::path>& outside, const std::optional<fs::path>& settings,
                            const std::optional<fs::path>& mcp_config) {
  AdapterRequest request{.adapter = std::string(adapter_word(req.brain)),
                         .hq = req.hq,
                         .program = req.program,
                         .system_prompt_file = system_prompt,
                         .model = std::nullopt,
                         .base = std::nullopt,
                         .config = req.data,
                         .run = run_folder,
                         .tools = false,
                         .sandbox = false,
                         .mcp = false,
                         .grants = std::nullopt,
                         .gate = mcp_config,
                         .outside_folders = outside};
  const core::Settings settings_file = core::load_settings(req.data, req.home);
  const bool endpoint = req.brain == core::Brain::local || req.brain == core::Brain::remote;
  if (endpoint) {
    std::string base;
    std::string model;
    if (settings_file.brain_endpoint) {
      base = std::string(core::trim_text(settings_file.brain_endpoint->base_url));
      while (base.ends_with('/')) base.pop_back();
      model = std::string(core::trim_text(settings_file.brain_endpoint->model));
    }
    request.base = base;
    request.model = model;
    request.tools = true;
    request.grants = settings;
  } else {
    request.model = usable_rung_model(settings_file, std::string(core::brain_name(req.brain)));
  }
  if (req.policy.leave_hq)
    for (const fs::path& folder : hq::outside_folders_allowed(req.data, req.hq, req.home))
      if (std::ranges::find(request.outside_folders, folder) == request.outside_folders.end())
        request.outside_folders.push_back(folder);

  std::optional<std::string> handoff;
  if (req.brain == core::Brain::codex) {
    std::vector<fs::path> protect = {req.data};
    if (const auto bundle = guards::running_app_bundle()) protect.push_back(*bundle);
    request.outside_folders = codex_outside_folders(request.outside_folders, protect);
    request.mcp = (req.flags & FLAG_CONNECTORS) != 0;
    handoff = write_handoff_ticket(run_folder);
  }
  if (req.brain == core::Brain::gemini) request.sandbox = req.policy.source.has_value();

  std::vector<core::EnvEdit> extra;
  chain_depth_env(extra, req.meta.chain_depth);
  extra.push_back(core::EnvEdit{.name = "TAMLIX_HANDOFF", .value = std::nullopt});
  if (handoff) extra.push_back(core::EnvEdit{.name = "TAMLIX_HANDOFF", .value = *handoff});
  if (req.brain == core::Brain::gemini) extra.push_back(core::EnvEdit{.name = "HQ_ENGINE", .value = "agy"});
  return spawn_brain_adapter(request, run_folder, req.executable, extra, req.home);
}

}  // namespace

std::string_view adapter_word(core::Brain brain) {
  switch (brain) {
    case core::Brain::codex: return "codex";
    case core::Brain::gemini: return "agy";
    case core::Brain::local:
    case core::Brain::remote: return "openai";
    case core::Brain::viviro: break;
  }
  return "viviro";
}

std::string_view spoken_name(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return "Viviro";
    case core::Brain::codex: return "Codex";
    case core::Brain::gemini: return "Gemini";
    case core::Brain::local: return "local";
    case core::Brain::remote: return "remote";
  }
  return "Viviro";
}

std::vector<std::string> adapter_arguments(const AdapterRequest& r) {
  std::vector<std::string> args = {"--brain-adapter", r.adapter, "--cwd", r.hq.string()};
  auto option = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) args.insert(args.end(), {std::string(name), *value});
  };
  auto path_option = [&](std::string_view name, const std::optional<fs::path>& value) {
    option(name, value ? std::optional<std::string>(value->string()) : std::nullopt);
  };
  auto flag = [&](std::string_view name, bool on) { option(name, on ? std::optional<std::string>("1") : std::nullopt); };
  path_option("--bin", r.program);
  path_option("--system", r.system_prompt_file);
  option("--model", r.model);
  option("--base", r.base);
  path_option("--config", r.config);
  path_option("--run", r.run);
  flag("--tools", r.tools);
  flag("--sandbox", r.sandbox);
  flag("--mcp", r.mcp);
  path_option("--grants", r.grants);
  path_option("--gate", r.gate);
  for (const fs::path& folder : r.outside_folders) args.insert(args.end(), {"--add-dir", folder.string()});
  return args;
}

Result<pid_t> spawn_brain_adapter(const AdapterRequest& request, const fs::path& run_folder,
                                  const std::optional<fs::path>& executable, const std::vector<core::EnvEdit>& extra,
                                  const fs::path& home) {
  if (!executable) return fail("can't find Tamlix's own binary: the running program's file could not be read");
  std::vector<core::EnvEdit> edits = brain_base_environment(home);
  edits.insert(edits.end(), extra.begin(), extra.end());
  page_tools::write_open_shim(edits, run_folder);
  return core::spawn_session_child(core::SessionChild{.program = *executable,
                                                      .args = adapter_arguments(request),
                                                      .folder = request.hq,
                                                      .environment = core::child_environment(edits),
                                                      .input = run_folder / "prompt.txt",
                                                      .output = run_folder / "stream.jsonl",
                                                      .errors = run_folder / "stderr.log"});
}

std::string usage_crossed_note(core::Brain ran_out, core::Brain took_over) {
  return fmt::format("_{}'s usage ran out partway through this reply, so {} picked it up and kept going._",
                     spoken_name(ran_out), spoken_name(took_over));
}

std::string handoff_note(core::Brain stopped, std::string_view stream) {
  std::string text;
  std::deque<std::string> steps;
  for_each_stream_event(stream, [&](const StreamEvent& event) {
    if (const auto* delta = std::get_if<TextDelta>(&event)) text += delta->text;
    if (const auto* tool = std::get_if<ToolUse>(&event); tool && !tool->name.empty()) {
      steps.push_back(tool->detail.empty() ? tool->name : fmt::format("{}: {}", tool->name, tool->detail));
      if (steps.size() > 30) steps.pop_front();
    }
  });
  const std::string words = context::line_break_clip(core::trim_text(text), 1200);
  const std::string name(spoken_name(stopped));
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

void mark_run_cancelled(const fs::path& data, core::RunMeta& meta, const std::optional<std::string>& stop_note) {
  meta.cancelled = true;
  if (meta.cancelled_by) return;
  if (auto stored = core::read_run_meta(data, meta.run_id); stored && stored->cancelled_by)
    meta.cancelled_by = stored->cancelled_by;
  else
    meta.cancelled_by = stop_note.value_or("unknown");
}

std::expected<StartedRun, RunNotStarted> start_brain_run(RunStartRequest req) {
  browser_tools::ToolServerState& server = req.tool_server ? *req.tool_server : browser_tools::tool_server_state();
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

  std::vector<fs::path> outside = req.policy.leave_hq ? req.outside_folders : std::vector<fs::path>{};
  std::optional<fs::path> settings = write_hq_grants(run_folder, req.data, req.hq, req.home);

  // From here on every way out without a started child gives the turn's tokens back.
  std::optional<fs::path> mcp_config;
  if (server.up.load()) {
    const bool browser_on = req.policy.browser_agent && req.browser_wanted;
    // Each run gets a gate token of its own, good only for its turn and
    // revoked with it; a run with the browser also gets its browser token.
    auto gate_token = core::random_hex_token();
    auto browser_token = browser_on ? core::random_hex_token() : Result<std::string>(std::string());
    if (gate_token && browser_token) {
      browser_tools::add_gate_token(server, req.turn_id, *gate_token);
      std::optional<std::string> browser;
      if (browser_on) {
        browser = *browser_token;
        browser_tools::add_turn_token(server, req.turn_id, *browser_token);
      }
      const fs::path file = run_folder / "browser-mcp.json";
      if (core::write_private_file_atomic(file, mcp_config_text(req, server, *gate_token, browser, req.data)))
        mcp_config = file;
      if (browser_on && mcp_config) settings = add_tool_grants(run_folder, settings);
    }
  }

  fs::path system_prompt = req.system_prompt_file;
  std::vector<std::string> excludes;
  if (auto folded = fold_hq_instructions(req.brain, req.hq, req.system_prompt_file)) {
    system_prompt = folded->system_prompt_file;
    excludes = std::move(folded->exclude_paths);
  }

  std::optional<PromptCacheKey> cache;
  if (req.brain == core::Brain::viviro)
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

  // A Viviro run's tool calls go through the guard hook; a run without it
  // would act unchecked, so it does not start.
  if (req.brain == core::Brain::viviro && !(settings && settings_have_guard_hook(*settings))) {
    browser_tools::revoke_turn_tokens(server, req.turn_id);
    return died("its guard hook could not be put in place");
  }

  if (stop_asked(req)) {
    mark_run_cancelled(req.data, req.meta, note_for(req));
    (void)runs::write_run_meta(req.data, req.meta);
    browser_tools::revoke_turn_tokens(server, req.turn_id);
    return not_started(Outcome::cancelled, "stopped before her run started");
  }

  Result<pid_t> pid = req.brain == core::Brain::viviro
                          ? spawn_viviro_run(ViviroRun{.program = req.program,
                                                       .system_prompt_file = system_prompt,
                                                       .hq = req.hq,
                                                       .run_folder = run_folder,
                                                       .model = req.model,
                                                       .outside_folders = outside,
                                                       .settings = settings,
                                                       .mcp_config = mcp_config,
                                                       .chain_depth = req.meta.chain_depth,
                                                       .worker_model = req.worker_model,
                                                       .tier_words = req.tier_words,
                                                       .flags = req.flags,
                                                       .home = req.home})
                          : start_adapter(req, run_folder, system_prompt, outside, settings, mcp_config);
  if (!pid) {
    browser_tools::revoke_turn_tokens(server, req.turn_id);
    return died(pid.error());
  }

  req.meta.pid = static_cast<std::uint32_t>(*pid);
  req.meta.pid_started_at = runs::process_started_at(req.meta.pid);
  req.meta.resumed_from.reset();
  if (auto saved = runs::write_run_meta(req.data, req.meta); !saved)
    core::debug_line(fmt::format("could not write meta.json: {}", saved.error()));
  if (stop_asked(req)) {
    mark_run_cancelled(req.data, req.meta, note_for(req));
    (void)runs::write_run_meta(req.data, req.meta);
    runs::stop_run_process(req.meta.pid, req.meta.pid_started_at);
  }
  return StartedRun{.pid = *pid,
                    .run_id = req.meta.run_id,
                    .run_folder = run_folder,
                    .meta = std::move(req.meta),
                    .cache = cache,
                    .settings = settings,
                    .mcp_config = mcp_config};
}

}  // namespace tamlix::turn
