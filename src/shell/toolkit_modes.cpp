#include "shell/toolkit_modes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app_runtime/make_app.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "context/personality.hpp"
#include "demo/demo_launch.hpp"
#include "demo/demo_team.hpp"
#include "packages/app_guide.hpp"
#include "packages/local_apps.hpp"
#include "packages/packer_script.hpp"
#include "guards/design_mcp_state.hpp"
#include "lists/transcript.hpp"
#include "reports/landed.hpp"
#include "reports/owner_steps.hpp"
#include "reports/report_file.hpp"
#include "shell/design_steps.hpp"
#include "shell/modes.hpp"
#include "turn/announcement.hpp"
#include "turn/transcript_view.hpp"

namespace tamlix::shell {
namespace fs = std::filesystem;

namespace {

bool home_known() {
  const char* home = std::getenv("HOME");
  return home != nullptr;
}

}  // namespace

int pack_app_main(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    say(fmt::format("usage: tamlix {} <app folder>\n(the folder with manifest.json; {} prints the guide)\n",
                    "--pack-app", "--app-guide"));
    return 2;
  }
  if (!core::config_dir() || !home_known()) {
    say(fmt::format("tamlix {}: can't tell where this computer's home folder is\n", "--pack-app"));
    return 2;
  }
  const fs::path data = *core::config_dir();
  const fs::path home = core::home_dir();
  std::error_code ec;
  fs::path folder = fs::canonical(fs::absolute(args[1], ec), ec);
  if (ec) folder = args[1];
  const app_runtime::MadeApp made = app_runtime::run_make_app(data, home, core::json::Json(core::path_text(folder)));
  if (!made.package) {
    print(fmt::format("✗ {}\n", made.message));
    return 1;
  }
  print(fmt::format("✓ {}\n", made.message));
  if (made.folder) {
    if (auto added = packages::add_local_app(data, home, *made.folder, "terminal"))
      print("  It is in Tamlix → Apps → Local, on this computer: Open runs it there, no install step, and each Open picks "
            "up your changes.\n");
    else
      print(fmt::format("  (It isn't in Apps → Local: {}.)\n", added.error()));
  }
  return 0;
}

int app_guide_main(const std::vector<std::string>&) {
  const auto data = core::config_dir();
  const std::string text = data ? packages::publisher_guide_text(*data) : packages::app_guide_text();
  print(text);
  if (data)
    if (auto file = packages::write_app_guide(*data))
      say(fmt::format("\n(This guide is also at {}.)\n", core::path_text(*file)));
  return 0;
}

int report_notice_main(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    say(fmt::format("usage: tamlix {} <report.md> [<path it will land at under <HQ>/Log/Reports/>]\n",
                    "--report-notice"));
    return 2;
  }
  const auto text = core::read_text_or_error(args[1]);
  if (!text || !std::filesystem::is_regular_file(args[1])) {
    say(fmt::format("can't read {}\n", args[1]));
    return 1;
  }
  // The notice is worded as for the file where it will land, which names the
  // team and the HQ it belongs to.
  const fs::path landing = args.size() > 2 ? fs::path(args[2]) : fs::path(args[1]);
  if (!reports::report_name_parts(core::path_file_name(landing))) {
    say("not a report name: it must be YYYYMMDD-HHMM-<team>-<slug>.md\n");
    return 1;
  }
  reports::LandedReport landed = reports::landed_report(landing, *text, core::unix_now_secs());
  landed.display = turn::team_display_name(landed.team, *text, landing.parent_path().parent_path().parent_path());
  std::vector<std::string> recent;
  context::Tone tone = context::tone_of("");
  if (const auto data = core::config_dir()) {
    tone = context::tone_of(context::read_personality(*data));
    recent = turn::scan_recent_turns(*data);
    const auto transcript = lists::read_every_transcript_line(*data / "transcript.jsonl");
    reports::apply_declines(landed, *text, transcript ? *transcript : std::vector<core::Turn>{});
  }
  print(turn::report_announcement(landed, recent, tone) + "\n");
  return 0;
}

int demo_main(const std::vector<std::string>& args) { return demo::demo_main(args); }

int demo_agent_main(const std::vector<std::string>& args) { return demo::demo_agent_main(args); }

int setup_mcp_main(const std::vector<std::string>& args) {
  const auto tool = args.size() >= 2 ? core::parse_design_tool(args[1]) : std::nullopt;
  if (!tool) {
    say(fmt::format("usage: tamlix {} <blender|unity|unreal> [--project <folder>]\n", "--setup-mcp"));
    return 2;
  }
  std::optional<fs::path> project;
  if (const auto at = std::find(args.begin(), args.end(), "--project"); at != args.end() && at + 1 != args.end())
    project = fs::path(*(at + 1));
  const auto data = core::config_dir();
  if (!data) {
    say(fmt::format("tamlix {}: can't tell where this computer keeps Tamlix's settings\n", "--setup-mcp"));
    return 2;
  }
  const auto done =
      design_docs::setup_design_tools(*data, core::home_dir(), *tool, project, "", design_bridge_steps(*data));
  guards::write_design_mcp_state(*data, *tool, done.ok ? "installed" : "tried");
  std::string out;
  for (const auto& line : done.lines) out += line + "\n";
  const auto label = design_docs::design_tool_label(*tool);
  out += done.ok ? fmt::format("{} connector set up: its MCP server `{}` reaches a new session of every brain here.\n",
                               label, design_docs::design_server_name(*tool))
                 : fmt::format("{} connector: not all of it went (above).\n", label);
  print(out);
  return done.ok ? 0 : 1;
}

}  // namespace tamlix::shell
