/*
 * Turns an app's window settings into an AppWindowSpec, opens or presents the window on the main
 * thread, and sends the main window to an app's help pages. app_pop_out runs its checks first,
 * then ends the app's background page and view, opens the window and takes the open-apps list
 * again. The help functions touch no window: they compare a path with the app's docs and hand a
 * route to the caller's function.
 */
#include "app_runtime/app_windows.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app_runtime/background_pages.hpp"
#include "app_runtime/runtime_script.hpp"
#include "apps/installed.hpp"
#include "apps/screens.hpp"
#include "apps/trust_text.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/window_port.hpp"

namespace tamlix::app_runtime {
namespace {

// Anything but a JSON number gives the fallback, so a width written as the text "500" counts as
// absent.
double number_or(const core::json::Json& window, const char* key, double fallback) {
  const core::json::Json* v = window.is_object() ? apps::json_at(window, {key}) : nullptr;
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

}  // namespace

AppWindowSize app_window_size(const core::json::Json& window) {
  AppWindowSize size;
  // A width of 100 becomes 200 and one of 9000 becomes 4096.
  size.width = std::clamp(number_or(window, "width", 900), 200.0, 4096.0);
  size.height = std::clamp(number_or(window, "height", 640), 200.0, 4096.0);
  const core::json::Json* resizable = window.is_object() ? apps::json_at(window, {"resizable"}) : nullptr;
  // Only an explicit false fixes the size.
  size.resizable = resizable == nullptr || !resizable->is_boolean() || resizable->get<bool>();
  return size;
}

bool window_is_dark(const core::json::Json& window, bool dark) {
  if (!window.is_object()) return dark;
  // A colour for each appearance settles it at once; a single colour beside them is not looked at.
  if (const core::json::Json* both = apps::json_at(window, {"backgrounds"}); both && both->is_object()) return dark;
  const core::json::Json* one = apps::json_at(window, {"background"});
  if (one == nullptr || !one->is_string()) return dark;
  auto colour = apps::parse_hex_colour(one->get<std::string>());
  if (!colour) return dark;
  // Weighted brightness, dark below 128: components of 51, 102 and 153 give 10.8 + 73.0 + 11.0,
  // about 94.8, so dark.
  return 0.2126 * colour->red + 0.7152 * colour->green + 0.0722 * colour->blue < 128;
}

void let_app_window_save(std::string_view id) {
  auto p = app_view_port_now();
  if (!p) return;
  const std::string label = std::string(app_window_prefix) + std::string(id);
  const bool told = on_main_now<bool>([p = *p, label] {
                      if (!p->exists(label)) return false;
                      p->run_script(label, std::string(end_script));
                      return true;
                    }).value_or(false);
  // The wait comes after the main-thread step has returned, so it holds up this thread and not the
  // main one. It is left out when the window doesn't exist or gave no answer.
  if (told) wait_for_calls_to_settle(id, std::chrono::steady_clock::now());
}

std::vector<core::AppLook> app_looks(bool dark) {
  std::vector<core::AppLook> looks;
  const auto data = core::app_config_dir();
  if (!data) return looks;
  for (const apps::Installed& app : apps::read_installed_apps(*data))
    looks.push_back({app.id, window_background(app.window, dark)});
  return looks;
}

Result<void> app_pop_out(const std::filesystem::path& data_dir, std::string_view id) {
  auto p = TAMLIX_TRY(app_view_port_now());
  note_open_apps_now(p);
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  TAMLIX_TRY(apps::check_app_may_launch(data_dir, *app));
  if (!app->entry) return fail("this app has no page");
  // The checks above come first, so an app refused there keeps its view and background page.
  stop_background_page(id);
  end_view(id, "popped out");
  AppWindowSpec spec;
  spec.label = fmt::format("{}{}", app_window_prefix, id);
  spec.id = std::string(id);
  spec.title = app->name;
  spec.url = TAMLIX_TRY(app_page_address(id, *app->entry));
  const AppWindowSize size = app_window_size(app->window);
  spec.width = size.width;
  spec.height = size.height;
  spec.resizable = size.resizable;
  // Without an answer from the main thread the owner's appearance counts as light.
  const bool owner_dark = on_main_now<bool>([p] { return p->dark(); }).value_or(false);
  spec.background = window_background(app->window, owner_dark);
  spec.dark = window_is_dark(app->window, owner_dark);
  spec.init_script = build_runtime_script(apps::read_app_manifest(data_dir, *app), apps::app_base(id));
  auto opened = on_main_now<Result<void>>([p, spec]() -> Result<void> {
    // An app already in its window is only brought forward; of the new spec just the label is used
    // then.
    if (p->exists(spec.label)) return p->present_window(spec.label);
    if (auto made = p->open_window(spec); !made) return fail(fmt::format("its window didn't open: {}", made.error()));
    return {};
  });
  // An empty optional means no answer in time. The posted step is not withdrawn, so the window may
  // still open later.
  if (!opened) return fail("its window didn't open: the window did not answer");
  TAMLIX_TRY(*opened);
  note_open_apps_now(p);
  return {};
}

Result<void> open_app_help(const std::filesystem::path& data_dir, std::string_view id, std::string_view path,
                           const RouteFunction& route) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  // The path must equal a listed one exactly, so the route carries nothing the app's docs don't
  // name.
  const bool known = std::ranges::any_of(app->docs, [&](const core::json::Json& doc) {
    const core::json::Json* p = apps::json_at(doc, {"path"});
    return p != nullptr && p->is_string() && p->get<std::string>() == path;
  });
  if (!known) return fail("not one of its help pages");
  return route(fmt::format("#/app/{}/{}", id, path));
}

Result<void> app_docs(const std::filesystem::path& data_dir, std::string_view id, const RouteFunction& route) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail("not installed");
  // The first entry alone decides; later ones are not tried when it has no text path.
  const core::json::Json* first = app->docs.empty() ? nullptr : apps::json_at(app->docs.front(), {"path"});
  if (first == nullptr || !first->is_string()) return fail("this app has no help pages");
  return open_app_help(data_dir, id, first->get<std::string>(), route);
}

}  // namespace tamlix::app_runtime
