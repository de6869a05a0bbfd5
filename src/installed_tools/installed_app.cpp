/*
 * Lets an agent's tool call list, install, open, test and photograph installed apps.
 * installed_app_call supplies the way to the main window, and installed_app_tool checks the live
 * turn, the app id and the launch permission before it picks the action. Page actions go through
 * the browser tools with operations aimed at the app's view, while configure and reset change a
 * per-app test setting and then call back into installed_app_tool to reopen the app. Opening waits
 * until the app's own page has loaded, so an answer of success means there is a page to work with.
 */
#include "installed_tools/installed_app.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>

#include "app_runtime/app_views.hpp"
#include "apps/install.hpp"
#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "apps/app_list.hpp"
#include "apps/screens.hpp"
#include "browser_tools/upload_check.hpp"
#include "apps/trust_text.hpp"
#include "browser_tools/dispatcher.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/host_methods.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "core/records_apps.hpp"

namespace tamlix::installed_tools {
namespace {

using browser_tools::DrawerOps;
using core::json::Json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kPageActions = {"read_page", "click", "type_text", "press_key", "scroll"};

// The script is an expression that evaluates to a function; it is wrapped in parentheses and
// called with the command, whose JSON text serves as the argument literal.
Result<Json> page_answer(const std::string& id, const Json& command, std::chrono::milliseconds limit) {
  const std::string script =
      "(" + browser_tools::page_script("browser-agent") + ")(" + core::json::dump_compact(command) + ")";
  return browser_tools::parse_page_answer(TAMLIX_TRY(app_runtime::app_view_agent_answer(id, script, limit)));
}

// Polls every 100 ms until places.ready_wait has passed. A missing view, a script that fails and a
// page still loading are all treated as not ready yet; only the end of the owner's turn stops the
// wait early.
Result<std::string> wait_ready(const std::string& id, const std::string& name, const AppToolPlaces& places) {
  const auto until = std::chrono::steady_clock::now() + places.ready_wait;
  Json probe = Json::object();
  probe["op"] = "read";
  probe["controls"] = 0;
  probe["size"] = 1000;
  while (std::chrono::steady_clock::now() < until) {
    if (!browser_tools::request_token_live()) return fail("the live owner turn ended");
    if (app_runtime::app_view_page(id)) {
      const auto ready = app_runtime::app_view_agent_answer(
          id, "JSON.stringify({ready: document.readyState, url: location.href, width: innerWidth, height: innerHeight})",
          std::chrono::seconds(2));
      // A new view holds a finished blank document before the app's page
      // begins to load: only the app's own page, loaded, is open.
      if (ready)
        if (auto state = core::json::parse_text(*ready);
            state && state->is_object() && core::json::text_of(*state, "ready") == "complete" &&
            core::json::text_of(*state, "url").starts_with(apps::app_base(id)))
          return fmt::format("Opened installed app {} ({}), {}x{}. read_page shows its page.", name, id,
                             core::json::dump_compact((*state)["width"]), core::json::dump_compact((*state)["height"]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("installed app did not finish opening; no QA result");
}

}  // namespace

// Builds the operations that make the browser tools act on an app's view. It starts from the set
// without a drawer, points page commands at the app, and borrows just the confirmation and gate
// callbacks from the real drawer, so questions still reach the owner the same way. The lambdas
// hold copies of id and places and don't depend on the caller's variables.
DrawerOps app_view_ops(const DrawerOps& drawer, const std::string& id, const AppToolPlaces& places) {
  DrawerOps ops = browser_tools::surface_without_drawer();
  ops.run_page_command = [id, places](std::optional<std::uint32_t>, const Json& command,
                                      std::chrono::milliseconds limit) -> Result<Json> {
    // The turn is checked for each command, not only when the tool starts, because the operations
    // may be used after it has ended.
    if (!browser_tools::request_token_live()) return fail("the live owner turn ended");
    const fs::path data = TAMLIX_TRY(core::app_config_dir());
    // The app is opened and its view looked up before each command; if either fails, no script is
    // run.
    TAMLIX_TRY(app_runtime::open_app(data, id, places.raise_main_at));
    TAMLIX_TRY(app_runtime::app_view_page(id));
    // The command is const and belongs to the caller, so the extra flag goes on a copy.
    Json with_keys = command;
    with_keys["appKeys"] = true;
    return page_answer(id, with_keys, limit);
  };
  // The tab number is ignored: these operations serve one app, and its id stands beside its
  // address.
  ops.page_now = [id](std::optional<std::uint32_t>) { return std::pair(core::installed_app_address(id), id); };
  ops.confirm_step = drawer.confirm_step;
  ops.ask_gate = drawer.ask_gate;
  return ops;
}

namespace {

constexpr std::size_t kScreenshotMax = 16777216;

// The app's view as a PNG, kept as a new file under "app-qa" and answered with its bytes.
Result<std::string> save_screenshot(const fs::path& data, const std::string& id) {
  const std::string png = TAMLIX_TRY(core::view_snapshot_png(app_runtime::app_view_label(id)));
  if (png.size() > kScreenshotMax) return fail("screenshot exceeds 16 MiB");
  const fs::path folder = data / "app-qa";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is raised to 0 so the file name has no
  // second minus sign.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const fs::path file = folder / fmt::format("{}-{}.png", id, ns);
  // Two outcomes are told apart: an error from the write returns at once, while a false result
  // means the name is taken, and the older picture is left alone.
  if (!TAMLIX_TRY(core::create_private_file_once(file, png))) return fail(fmt::format("{} is there already", file.string()));
  core::json::Json answer = core::json::Json::object();
  answer["screenshot"] = true;
  answer["path"] = core::path_text(file);
  answer["mimeType"] = "image/png";
  answer["data"] = core::base64_encode(png);
  return core::json::dump_compact(answer);
}

// 200 times 1,048,576 bytes; a package of exactly this size is accepted.
constexpr std::uint64_t kPackageMax = 209715200;

Json action_for(const char* action, const std::string& id) {
  Json args = Json::object();
  args["action"] = action;
  args["id"] = id;
  return args;
}

// Applies a test setting and reports what the page then sees. The setting is parsed first, so bad
// arguments change nothing; it is then stored, the app reopened, and the appearance set on the new
// view, since reopening closes the old one.
Result<std::string> configure(const DrawerOps& drawer, const Json& arguments, const std::string& id,
                              const AppToolPlaces& places) {
  const apps::QaOverride setting = TAMLIX_TRY(qa_setting_of(arguments));
  // Stored before the reopen, so it is in place when the new page opens. If a later step fails it
  // stays stored, until another configure replaces it or reset clears it.
  apps::set_qa_override(id, setting);
  TAMLIX_TRY(installed_app_tool(drawer, action_for("reopen", id), places));
  TAMLIX_TRY(app_runtime::app_view_page(id));
  TAMLIX_TRY(core::set_view_appearance(app_runtime::app_view_label(id), setting.theme == "dark"));
  // Measured in the page's own world: what the app itself sees. The theme reaches the page a moment after it
  // is set, so the page is asked again until it shows the setting or the wait ends; then it says what it sees.
  Json measured;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::string probe = TAMLIX_TRY(app_runtime::app_view_page_answer(
        id,
        "JSON.stringify({width:innerWidth,height:innerHeight,dark:matchMedia('(prefers-color-scheme: "
        "dark)').matches,online:navigator.onLine})",
        std::chrono::seconds(5)));
    measured = TAMLIX_TRY(core::json::parse_text(probe));
    // The page's online flag is the opposite of the offline setting: with theme dark and offline
    // true, it settles on dark true and online false.
    const bool settled = measured.is_object() && measured.contains("dark") && measured.contains("online") &&
                         measured["dark"] == Json(setting.theme == "dark") && measured["online"] == Json(!setting.offline);
    // Running out of time is not an error: the loop ends with the last measurement, which goes
    // into the answer even if it doesn't match the setting. At least one measurement is always
    // taken.
    if (settled || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The same default as in qa_setting_of, which has already refused other strings by this point.
  const std::string viewport = arguments.contains("viewport") && arguments["viewport"].is_string()
                                   ? arguments["viewport"].get<std::string>()
                                   : "desktop";
  return fmt::format(
      "{}; viewport {} (desktop engine, not a physical phone); offline={} (external network blocked; local Tamlix "
      "storage remains available)",
      core::json::dump_compact(measured), viewport, apps::qa_offline(id) ? "true" : "false");
}

}  // namespace

// Turns loose arguments into a checked setting. A viewport, theme or offline of the wrong type
// falls back to desktop, dark or false, but an unknown word for viewport or theme is an error, and
// so is a width that isn't a whole number.
Result<apps::QaOverride> qa_setting_of(const Json& arguments) {
  const std::string viewport = arguments.contains("viewport") && arguments["viewport"].is_string()
                                   ? arguments["viewport"].get<std::string>()
                                   : "desktop";
  const std::string theme =
      arguments.contains("theme") && arguments["theme"].is_string() ? arguments["theme"].get<std::string>() : "dark";
  if ((viewport != "desktop" && viewport != "phone") || (theme != "dark" && theme != "light"))
    return fail("viewport must be phone/desktop and theme light/dark");
  apps::QaOverride setting;
  if (arguments.contains("width")) {
    const Json& width = arguments["width"];
    // The type is tested first so that get is reached only for an integer. Both ends are allowed:
    // 320 and 1920 pass, 319 and 1921 fail. The range also makes the cast to int lossless.
    if (!width.is_number_integer() || width.get<std::int64_t>() < 320 || width.get<std::int64_t>() > 1920)
      return fail("width must be 320..1920 pixels");
    setting.width = static_cast<int>(width.get<std::int64_t>());
  }
  // An explicit width counts as narrow whatever the viewport, so desktop with width 1200 gives
  // narrow = true.
  setting.narrow = arguments.contains("width") || viewport == "phone";
  setting.theme = theme;
  setting.offline = arguments.contains("offline") && arguments["offline"].is_boolean() && arguments["offline"].get<bool>();
  return setting;
}

// Takes a package from a path to an installed app in stages: the file check, the preparation that
// yields a listing and token, the owner's consent, then the install by that token. After
// preparation, a refusal has to cancel the token, or the prepared package would be left pending.
Result<apps::Installed> installed_app_qa(const fs::path& data, const fs::path& home, const DrawerOps& drawer,
                                         const Json& arguments) {
  if (!arguments.contains("path") || !arguments["path"].is_string())
    return fail("install needs path to a .vapp under home");
  const browser_tools::UploadFile file =
      TAMLIX_TRY(browser_tools::check_upload_file(arguments["path"].get<std::string>(), home, data));
  if (file.path.extension() != ".vapp" || file.size > kPackageMax) return fail("needs a .vapp no larger than 200 MiB");
  const apps::StoreListing listing =
      TAMLIX_TRY(apps::prepare_package_path(data, home, file.path, std::nullopt, "file", {}));
  // The name, version, permissions and trust shown to the owner come from the prepared package; of
  // the caller's arguments, only the free-text reason reaches the card.
  browser_tools::ConfirmRequest card;
  card.action = "install";
  card.control = fmt::format("{} {} (build {}); permissions: {}; trust: {}", listing.name, listing.version,
                             listing.build, core::json::dump_compact(core::json::to_value(listing.permissions)),
                             listing.trust);
  card.site = "Installed apps";
  card.why = arguments.contains("why") && arguments["why"].is_string() ? arguments["why"].get<std::string>()
                                                                      : "installed app QA";
  card.reason = "install a local package using the normal package checks";
  // A drawer without a confirm_step counts as a refusal, so with nobody to ask nothing is
  // installed.
  const bool allowed = drawer.confirm_step && drawer.confirm_step(card) == browser_tools::ConfirmAnswer::allowed;
  // A turn that ended while the card was up installs nothing.
  if (!allowed || !browser_tools::request_token_live()) {
    apps::cancel_prepared(listing.token);
    return fail("installation was not allowed");
  }
  return apps::install_prepared(data, home, listing.token);
}

// The single entry for the tool's actions, also called again by configure and reset for their
// reopen, which repeats the checks at the top. The order of the branches carries meaning: list and
// install come before the id check as they need no installed app, and those that follow it can
// rely on a valid, installed app that may launch.
Result<std::string> installed_app_tool(const DrawerOps& drawer, const Json& arguments, const AppToolPlaces& places) {
  if (!browser_tools::request_token_live()) return fail("the live owner turn ended");
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  if (!arguments.is_object() || !arguments.contains("action") || !arguments["action"].is_string())
    return fail("installed_app needs action");
  const std::string action = arguments["action"].get<std::string>();
  if (action == "list") {
    Json list = Json::array();
    for (const apps::Installed& app : apps::read_installed_apps(data)) list.push_back(core::json::to_value(app));
    return core::json::dump_compact(list);
  }
  if (action == "install") {
    const apps::Installed installed =
        TAMLIX_TRY(installed_app_qa(data, core::home_dir(), drawer, arguments));
    apps::emit_apps_changed(data);
    return core::json::dump_compact(core::json::to_value(installed));
  }
  const std::string id = core::json::text_of(arguments, "id");
  if (!core::is_valid_app_id(id)) return fail("needs an installed app id");
  const auto app = apps::find_installed_app(data, id);
  if (!app) return fail("app is not installed");
  TAMLIX_TRY(apps::check_app_may_launch(data, *app));
  if (action == "open") {
    TAMLIX_TRY(app_runtime::open_app(data, id, places.raise_main_at));
    return wait_ready(id, app->name, places);
  }
  if (action == "reopen") {
    // A fresh page: the app's view closed, the Apps screen shown, then the app opened again.
    app_runtime::app_view_hide(id, true);
    // Reopened over a page that had not gone yet, the old page would be measured as the new one.
    if (!app_runtime::app_view_gone_within(id, std::chrono::seconds(15)))
      return fail("the app's page did not close, so it was not opened again; no QA result");
    // The main window is moved to the Apps screen first, and a failure to do so ends the reopen
    // before the app is opened.
    TAMLIX_TRY(places.raise_main_at("#/apps"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    TAMLIX_TRY(app_runtime::open_app(data, id, places.raise_main_at));
    return wait_ready(id, app->name, places);
  }
  if (action == "reset") {
    // Cleared before the reopen, so the new page opens without the test setting.
    apps::clear_qa_override(id);
    return installed_app_tool(drawer, action_for("reopen", id), places);
  }
  // The remaining actions work on a view that is already open and don't open one first: without a
  // view, the lookup below returns its error. So configure needs an earlier open, even though it
  // reopens the app itself.
  if (!browser_tools::request_token_live()) return fail("the live owner turn ended");
  TAMLIX_TRY(app_runtime::app_view_page(id));
  if (action == "configure") return configure(drawer, arguments, id, places);
  if (std::ranges::find(kPageActions, action) != kPageActions.end()) {
    // Refused outright, because app_view_ops ignores tab numbers and the command would act on this
    // app whatever tab was named.
    if (arguments.contains("tab") || arguments.contains("tabs")) return fail("installed apps do not take browser tab ids");
    return browser_tools::call_browser_tool(action, arguments, app_view_ops(drawer, id, places));
  }
  if (action == "screenshot") return save_screenshot(data, id);
  return fail("unsupported installed_app action");
}

// Runs the tool with a raise_main_at that crosses threads: the work is posted to the main thread
// and this thread blocks for its answer, at most five seconds. A failure to post, a timeout and an
// error from the window itself each come back as a failed result.
Result<std::string> installed_app_call(const DrawerOps& drawer, const Json& arguments) {
  AppToolPlaces places;
  places.raise_main_at = [](const std::string& route) -> Result<void> {
    auto channel = core::make_answer_channel<Result<void>>();
    // The posted lambda holds its own copies of the channel and the route, so it can still run
    // after the wait below has given up.
    TAMLIX_TRY(core::post_to_main_thread([channel, route] { channel->send(core::raise_main_at(route)); }));
    auto answer = channel->wait_for(std::chrono::seconds(5));
    if (!answer) return fail("the main window is not open");
    return std::move(*answer);
  };
  return installed_app_tool(drawer, arguments, places);
}

}  // namespace tamlix::installed_tools
