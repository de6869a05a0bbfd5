#include "app_runtime/app_views.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app_runtime/runtime_script.hpp"
#include "app_runtime/scheme.hpp"
#include "apps/app_list.hpp"
#include "apps/screens.hpp"
#include "apps/trust_text.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/records_apps.hpp"
#include "core/window_port.hpp"

namespace tamlix::app_runtime {
namespace {

constexpr auto ending_wait = std::chrono::seconds(5);
constexpr auto ending_poll = std::chrono::milliseconds(50);

std::mutex port_mutex;
std::shared_ptr<const AppViewPort>& port_slot() {
  static auto* p = new std::shared_ptr<const AppViewPort>();
  return *p;
}

std::shared_ptr<const AppViewPort> port() {
  std::lock_guard lock(port_mutex);
  return port_slot();
}

std::mutex open_mutex;
std::vector<std::string>& open_list() {
  static auto* l = new std::vector<std::string>();
  return *l;
}

struct Marks {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> suspended;  // label: suspended
  std::set<std::string, std::less<>> ending;
};
Marks& marks() {
  static auto* m = new Marks();
  return *m;
}

void on_main_void(std::function<void()> step) {
  (void)on_main_now<bool>([step = std::move(step)] {
    step();
    return true;
  });
}

using Port = AppViewPortHandle;

void note_open_apps_now(const Port& p) { note_open_apps(labels_now(p)); }

bool page_in_front(const Port& p) {
  return on_main_now<bool>([p] { return p->other_page_in_front(); }).value_or(false);
}

void mark_view(const std::string& label, bool suspended) {
  std::lock_guard lock(marks().mutex);
  marks().suspended[label] = suspended;
}

std::string two_hex(std::uint8_t v) { return fmt::format("{:02x}", v); }

AppViewInfo view_info(const std::filesystem::path& data_dir, const apps::Installed& app, bool dark) {
  (void)data_dir;
  AppViewInfo info;
  info.id = app.id;
  info.name = app.name;
  info.icon_url = apps::app_base(app.id) + app.icon;
  info.background = window_background(app.window, dark);
  info.has_docs = !app.docs.empty();
  return info;
}

Result<apps::Installed> launchable(const std::filesystem::path& data_dir, std::string_view id) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  TAMLIX_TRY(apps::check_app_may_launch(data_dir, *app));
  return std::move(*app);
}

void wait_while_ending(const std::string& label) {
  const auto until = std::chrono::steady_clock::now() + ending_wait;
  while (is_view_ending(label) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(ending_poll);
}

void quiet(const AppViewPort& p, const std::string& label, bool on) {
  p.set_muted(label, on);
  p.run_script(label, quiet_script(on));
}

Result<AppViewInfo> create_view(const std::filesystem::path& data_dir, const Port& p, std::string_view id,
                                const Rect& rect, const std::string& page, bool dark) {
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  const std::string base = apps::app_base(id);
  const Json manifest = apps::read_app_manifest(data_dir, app);
  AppViewSpec spec;
  spec.label = app_view_label(id);
  spec.id = std::string(id);
  spec.init_script = build_runtime_script(manifest, base);
  spec.background = window_background(app.window, dark);
  spec.url = TAMLIX_TRY(app_page_address(id, page));
  spec.rect = rect;
  register_page_requests(spec.label);
  auto made = on_main_now<Result<void>>([p, spec]() -> Result<void> {
    if (!p->exists("main")) return fail("the main window is not open");
    if (auto added = p->create(spec); !added) return fail(fmt::format("the app did not open: {}", added.error()));
    return {};
  });
  if (!made) return fail("the app did not open: the window did not answer");
  if (!*made) {
    remove_page_requests(spec.label);
    return fail(made->error());
  }
  note_open_apps_now(p);
  if (page_in_front(p)) {
    suspend_views(std::nullopt);
    core::debug_linef("apps: {} opened while her page was in front; put away", id);
  } else {
    on_main_void([p, label = spec.label] { p->focus(label); });
    core::debug_linef("apps: {} opened as its own page", id);
  }
  return view_info(data_dir, app, dark);
}

}  // namespace

bool valid_rect(const Rect& r) {
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || std::fabs(v) >= 100000) return false;
  return r.width >= 1 && r.height >= 1;
}

std::string app_view_label(std::string_view id) { return fmt::format("{}{}", app_view_prefix, id); }

Result<std::string> app_page_address(std::string_view id, std::string_view page) {
  const std::string text = fmt::format("{}{}", apps::app_base(id), page);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    std::string words = error ? error->message : "the address does not read";
    g_clear_error(&error);
    return fail(words);
  }
  char* whole = g_uri_to_string(uri);
  std::string out = whole;
  g_free(whole);
  g_uri_unref(uri);
  return out;
}

std::string choose_app_page(const apps::Installed& app, const std::optional<std::string>& path) {
  const std::string entry = app.entry.value_or("");
  if (!path || path->find("..") != std::string::npos) return entry;
  if (path->starts_with("app/")) return *path;
  for (const Json& doc : app.docs)
    if (apps::text_at(doc, {"path"}) == *path) return *path;
  return entry;
}

std::optional<std::string> window_background(const Json& window, bool dark) {
  if (!window.is_object()) return std::nullopt;
  auto colour_of = [](const Json* v) -> std::optional<apps::Colour> {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return apps::parse_hex_colour(v->get<std::string>());
  };
  std::optional<apps::Colour> colour;
  if (const Json* both = apps::json_at(window, {"backgrounds"}); both && both->is_object())
    colour = colour_of(apps::json_at(*both, {dark ? "dark" : "light"}));
  if (!colour) colour = colour_of(apps::json_at(window, {"background"}));
  if (!colour) return std::nullopt;
  return "#" + two_hex(colour->red) + two_hex(colour->green) + two_hex(colour->blue);
}

AppNavigation app_navigation(std::string_view id, std::string_view url, bool offline) {
  if (url.starts_with(apps::app_base(id))) return AppNavigation::allow;
  if (!offline && is_https_address(url) && !app_id_of_url(url)) return AppNavigation::open_in_drawer;
  return AppNavigation::drop;
}

void note_open_apps(const std::vector<std::string>& labels) {
  std::vector<std::string> ids;
  for (const std::string& label : labels)
    for (std::string_view prefix : {app_view_prefix, app_window_prefix})
      if (label.starts_with(prefix)) ids.push_back(label.substr(prefix.size()));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::lock_guard lock(open_mutex);
  open_list() = std::move(ids);
}

std::vector<std::string> open_apps() {
  std::lock_guard lock(open_mutex);
  return open_list();
}

bool app_is_open(std::string_view id) {
  std::lock_guard lock(open_mutex);
  return std::binary_search(open_list().begin(), open_list().end(), id);
}

Result<AppViewPortHandle> app_view_port_now() {
  auto p = port();
  if (!p) return fail("the main window is not open");
  return p;
}

// The steps handed to the main thread hold their own copies: a step that
// runs after its caller gave up waiting must not reach the caller's stack.
std::vector<std::string> labels_now(const AppViewPortHandle& p) {
  return on_main_now<std::vector<std::string>>([p] { return p->labels(); }).value_or(std::vector<std::string>{});
}

void install_app_view_port(AppViewPort p) {
  std::lock_guard lock(port_mutex);
  port_slot() = std::make_shared<const AppViewPort>(std::move(p));
}

void remove_app_view_port() {
  std::lock_guard lock(port_mutex);
  port_slot().reset();
}

std::string quiet_script(bool on) {
  return fmt::format("{}window.__tamlixAway&&window.__tamlixAway({})",
                     on ? "window.__tamlixLetGo&&window.__tamlixLetGo();" : "", on ? "true" : "false");
}

bool is_view_suspended(std::string_view label) {
  std::lock_guard lock(marks().mutex);
  auto it = marks().suspended.find(label);
  return it != marks().suspended.end() && it->second;
}

bool is_view_ending(std::string_view label) {
  std::lock_guard lock(marks().mutex);
  return marks().ending.contains(label);
}

void suspend_views(const std::optional<std::string>& kept) {
  auto p = port();
  if (!p) return;
  for (const std::string& label : labels_now(p)) {
    if (!label.starts_with(app_view_prefix) || (kept && label == *kept)) continue;
    bool changed = false;
    {
      std::lock_guard lock(marks().mutex);
      bool& mark = marks().suspended[label];
      changed = !mark;
      mark = true;
    }
    on_main_void([p, label, changed] {
      p->set_shown(label, false);
      if (!changed) return;
      quiet(*p, label, true);
      p->run_script(label, std::string(suspend_script));
    });
    if (changed) core::debug_linef("apps: {} suspended", label.substr(app_view_prefix.size()));
  }
}

void end_view(std::string_view id, std::string_view reason) {
  const std::string label = app_view_label(id);
  auto p = port();
  if (!p) return;
  {
    std::lock_guard lock(marks().mutex);
    marks().ending.insert(label);
  }
  const auto began = std::chrono::steady_clock::now();
  const bool had = on_main_now<bool>([p, label] {
                     if (!p->exists(label)) return false;
                     p->set_shown(label, false);
                     quiet(*p, label, true);
                     p->run_script(label, std::string(end_script));
                     p->close(label);
                     return true;
                   }).value_or(false);
  {
    std::lock_guard lock(marks().mutex);
    marks().ending.erase(label);
    marks().suspended.erase(label);
  }
  remove_page_requests(label);
  note_open_apps_now(p);
  if (!had) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  core::debug_linef("apps: {} ended ({}, saved in {} ms)", id, reason, ms.count());
  (void)core::emit_to_pages("dovrin://app-view-ended", Json({{"id", std::string(id)}}).dump(),
                            core::EventTarget::every_window);
}

Result<std::string> open_app(const std::filesystem::path& data_dir, std::string_view id, const RouteFunction& route) {
  if (auto p = port()) note_open_apps_now(p);
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  if (app.native) return fail(fmt::format("{} isn't a native app this computer can run", app.name));
  TAMLIX_TRY(route(app.entry ? fmt::format("#/app/{}", app.id) : std::string("#/apps/agents")));
  return app.name;
}

Result<AppViewInfo> app_view_show(const std::filesystem::path& data_dir, std::string_view id, const Rect& given,
                                  const std::optional<std::string>& path) {
  if (!core::is_valid_app_id(id)) return fail("not an app id");
  if (!valid_rect(given)) return fail("the app's space has no size");
  const Rect rect = given;
  const auto p = TAMLIX_TRY(app_view_port_now());
  note_open_apps_now(p);
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  if (!app.entry) return fail("this app has no page; it works through Dovrin");
  const std::string page = choose_app_page(app, path);
  const std::string label = app_view_label(id);
  wait_while_ending(label);
  if (page_in_front(p)) {
    suspend_views(std::nullopt);
    return fail("her page is in front; the app waits");
  }
  suspend_views(label);
  mark_view(label, false);
  const bool dark = on_main_now<bool>([p] { return p->dark(); }).value_or(false);
  const bool exists = on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false);
  if (!exists) return create_view(data_dir, p, id, rect, page, dark);
  std::optional<std::string> address;
  if (path) address = TAMLIX_TRY(app_page_address(id, page));
  auto placed = on_main_now<Result<void>>([p, label, rect, address]() -> Result<void> {
    TAMLIX_TRY(p->place(label, rect));
    if (address) p->navigate(label, *address);
    p->run_script(label, std::string(resume_script));
    quiet(*p, label, false);
    p->set_shown(label, true);
    return {};
  });
  if (!placed) return fail("the app did not open: the window did not answer");
  TAMLIX_TRY(*placed);
  return view_info(data_dir, app, dark);
}

Result<void> app_view_bounds(std::string_view id, const Rect& rect) {
  auto p = port();
  const std::string label = app_view_label(id);
  if (!p || !valid_rect(rect) || is_view_suspended(label) || is_view_ending(label)) return {};
  auto placed = on_main_now<Result<void>>([p, label, rect]() -> Result<void> {
    // A late rectangle never brings a put-away view back on screen.
    if (!p->exists(label) || p->other_page_in_front()) return {};
    return p->place(label, rect);
  });
  if (!placed) return {};
  return *placed;
}

void app_view_hide(const std::optional<std::string>& id, bool close) {
  if (id && close) {
    end_view(*id, "closed");
    return;
  }
  suspend_views(std::nullopt);
}

Result<std::string> app_view_page(std::string_view id) {
  const auto p = TAMLIX_TRY(app_view_port_now());
  const std::string label = app_view_label(id);
  auto read = on_main_now<std::optional<std::optional<std::string>>>(
      [p, label]() -> std::optional<std::optional<std::string>> {
        if (!p->exists(label)) return std::nullopt;
        return p->address(label);
      });
  if (!read || !*read) return fail("open the installed app first");
  if (!**read) return fail("the view has no page");
  const std::string& url = ***read;
  if (app_id_of_url(url) != std::optional<std::string>(std::string(id))) return fail("the view is not this installed app");
  return url;
}

Result<std::string> app_view_agent_answer(std::string_view id, const std::string& script,
                                          std::chrono::milliseconds limit) {
  const auto p = TAMLIX_TRY(app_view_port_now());
  if (!p->agent_script) return fail("installed page did not answer");
  auto channel = core::make_answer_channel<Result<std::string>>();
  TAMLIX_TRY(core::post_to_main_thread([p, label = app_view_label(id), script, channel] {
    p->agent_script(label, script, [channel](Result<std::string> answer) { channel->send(std::move(answer)); });
  }));
  auto answer = channel->wait_for(limit);
  if (!answer) return fail("the page did not answer in time (it may be loading)");
  return std::move(*answer);
}

}  // namespace tamlix::app_runtime
