#include "app_runtime/commands.hpp"

#include <optional>
#include <string>

#include "app_runtime/app_views.hpp"
#include "app_runtime/app_windows.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/window_port.hpp"

namespace tamlix::app_runtime {
namespace {

struct OpenArgs {
  std::string id;
};
TAMLIX_ARGS(OpenArgs, (id, req));

struct ShowArgs {
  std::string id;
  Rect rect;
  std::optional<std::string> path;
};
TAMLIX_ARGS(ShowArgs, (id, req), (rect, req), (path, opt));

struct BoundsArgs {
  std::string id;
  Rect rect;
};
TAMLIX_ARGS(BoundsArgs, (id, req), (rect, req));

struct HideArgs {
  std::optional<std::string> id;
  bool close = false;
};
TAMLIX_ARGS(HideArgs, (id, opt), (close, req));

// The main window comes to the front and takes the route.
Result<void> navigate_main(const std::string& route) {
  auto sent = core::make_answer_channel<Result<void>>();
  auto posted = core::post_to_main_thread([sent, route] { sent->send(core::raise_main_at(route)); });
  if (!posted) return fail(posted.error());
  auto answer = sent->wait_for(std::chrono::seconds(5));
  if (!answer) return fail("the main window is not open");
  return *answer;
}

Result<void> apps_open(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  TAMLIX_TRY(open_app(data, a.id, navigate_main));
  return {};
}

Result<AppViewInfo> apps_view_show(const ShowArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_view_show(data, a.id, a.rect, a.path);
}

Result<void> apps_view_bounds(const BoundsArgs& a) { return app_view_bounds(a.id, a.rect); }

Result<void> apps_view_hide(const HideArgs& a) {
  app_view_hide(a.id, a.close);
  return {};
}

Result<void> apps_pop_out(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_pop_out(data, a.id);
}

Result<void> apps_docs(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_docs(data, a.id, navigate_main);
}

// The page engine can't be started afresh from inside the run.
Result<void> apps_restart_engine() {
  core::debug_linef("apps: restarting Tamlix (his click: the page engine loaded no app page)");
  return fail("quit Tamlix and open it again");
}

}  // namespace

Result<void> raise_main_route(const std::string& route) { return navigate_main(route); }

void register_app_runtime_commands(core::CommandTable& table) {
  table.add<OpenArgs>("apps_open", apps_open, core::Runs::pool);
  table.add<ShowArgs>("apps_view_show", apps_view_show, core::Runs::pool);
  table.add<BoundsArgs>("apps_view_bounds", apps_view_bounds, core::Runs::pool);
  table.add<HideArgs>("apps_view_hide", apps_view_hide, core::Runs::pool);
  table.add<OpenArgs>("apps_pop_out", apps_pop_out, core::Runs::pool);
  table.add<OpenArgs>("apps_docs", apps_docs, core::Runs::pool);
  table.add<core::NoArgs>("apps_restart_engine", apps_restart_engine, core::Runs::pool);
}

}  // namespace tamlix::app_runtime
