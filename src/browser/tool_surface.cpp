/*
 * Connects the browser tools to the drawer. drawer_ops fills a table of callbacks that read state
 * snapshots, run page commands, open and close tabs and ask the guards; start_tool_server hands it
 * to the server's routes, and call_drawer_tool uses the same table for calls from inside the
 * program. A page command passes its checks before its script runs in the tab. The installed tools
 * and the keeper route are shared by the whole process, each under its own lock, and are looked up
 * at call time.
 */
#include "browser/page_reading.hpp"
#include "browser/pdf_tab_text.hpp"
#include "browser/tool_surface.hpp"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_state.hpp"
#include "browser/navigation.hpp"
#include "browser/tab_views.hpp"
#include "browser_tools/browser_confirm.hpp"
#include "browser_tools/dispatcher.hpp"
#include "browser_tools/mcp_endpoint.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "browser_tools/tab_lines.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/data_dir.hpp"
#include "text_send/text_send.hpp"
#include "core/handoff.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "design_docs/design_mcp.hpp"
#include "guards/guard_verdict.hpp"
#include "guards/permission_gate.hpp"
#include "guards/permissions.hpp"
#include "hq/leave_hq.hpp"

namespace tamlix::browser {
namespace {

namespace fs = std::filesystem;
using browser_tools::ConfirmAnswer;
using browser_tools::DrawerOps;
using browser_tools::TabLabel;
using browser_tools::TabsNow;
using browser_tools::ToolTab;
using core::json::Json;

}  // namespace

ToolTab tool_tab(const Tab& t) {
  // A tab that went to a protected site after it opened is as hidden as one opened there.
  const auto url = core::parse_web_url(t.url);
  // The current address is judged as well as the record's flag. One that does not parse leaves the
  // decision to the flag alone.
  const bool on_protected = t.protected_tab || (url && is_protected_url(*url));
  return ToolTab{t.id, t.url, t.title, t.name, t.loading, t.byHer, t.her, on_protected, t.pane, t.front,
                 t.sign_in_allowed};
}

namespace {

// The list and the active id come from one snapshot, so they fit together even if a tab closes
// meanwhile.
TabsNow tabs_now() {
  const BrowserState state = browser_snapshot();
  TabsNow now;
  for (const Tab& t : state.tabs) now.tabs.push_back(tool_tab(t));
  now.active = state.active;
  return now;
}

const Tab* tab_in(const BrowserState& state, std::uint32_t id) { return find_tab(state, id); }

// A tab that is gone gives an empty label, not an error.
TabLabel label_of(const BrowserState& state, std::uint32_t id) {
  const Tab* t = tab_in(state, id);
  return t ? browser_tools::tab_label_text(tool_tab(*t)) : TabLabel{};
}

// Handed to sign_in_page_note as its callback. The record holds one host, so a new permission
// replaces the one before.
void allow_sign_in(std::uint32_t id, const std::string& host) {
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (Tab* t = find_tab(s, id)) t->sign_in_allowed = host;
    tidy_browser_state(s);
    return {};
  });
}

// Refuses in a fixed order: drawer closed, no such tab, empty tab, sign-in page, site turned off.
// Only then is the tab marked and the script run, so a refused command leaves no mark on the tab.
// All checks use the one snapshot taken at the start. A read that meets a PDF goes on to the page
// archive for its text.
Result<Json> run_page_command(const DrawerOps& ops, std::optional<std::uint32_t> given, const Json& command,
                              std::chrono::milliseconds limit) {
  const BrowserState state = browser_snapshot();
  if (!state.open) return fail("the browser drawer is closed; call open_page with no url to show it again");
  if (!given && !state.active) return fail("nothing is open in the browser drawer; open a page first (open_page)");
  const std::uint32_t id = given ? *given : *state.active;
  const Tab* tab = tab_in(state, id);
  if (tab == nullptr) return fail(fmt::format("there is no tab {}; list_tabs shows the open ones", id));
  if (!core::tab_view_exists(id) || tab->url.empty() || tab->url == "about:blank")
    return fail(fmt::format("tab {} is empty; open a page in it first (open_page)", id));
  if (auto refused = browser_tools::sign_in_page_note(ops, id, tab->url, allow_sign_in)) return fail(*refused);
  const auto url = core::parse_web_url(tab->url);
  const std::string host = url ? url->host : "";
  // Permissions are read from disk at each command, so a change in Settings holds from the next
  // one on.
  if (auto data = core::app_config_dir(); data && !host.empty()) {
    const guards::Permissions perms = guards::read_permissions_json(*data);
    if (!guards::site_permission(perms.sites, host).read)
      return fail(fmt::format(
          "He turned off Dovrin on {} in Settings → Permissions. Nothing on it was read or touched. Tell him; he can "
          "turn it back on there.",
          host));
  }
  // An owner of 0 stands for no turn, and nothing is recorded for it.
  if (const std::uint64_t turn = browser_tools::token_owner(); turn != 0) browser_tools::record_turn_tab(turn, id);
  mark_her_tab(id);
  const std::string op = core::json::text_of(command, "op");
  // Noted before the script runs, because the click may start a navigation before the script has
  // answered.
  if (op == "click" || op == "press") note_click(id);
  // The script's source has to be a single function expression: it is put in parentheses and
  // called with the command's JSON as its argument.
  const std::string script =
      "(" + browser_tools::page_script("browser-agent") + ")(" + core::json::dump_compact(command) + ")";
  Result<Json> answer = browser_tools::agent_page_json(id, script, limit);
  if (op != "read") return answer;
  // A PDF is drawn by WebKit's viewer, where the page script finds no text.
  const bool pdf_shown = answer && answer->is_object() && core::json::text_of(*answer, "contentType") == "application/pdf";
  // The PDF path is for two cases: the script reported a PDF, or it failed altogether, as it may
  // inside the viewer. Any other answer is final.
  if (answer && !pdf_shown) return answer;
  auto pdf = page_archive_text(id, tab->url, std::chrono::seconds(30));
  // If the script had failed too, its own error is answered, since nothing shows that the tab
  // holds a PDF.
  if (!pdf) {
    if (!answer) return answer;
    return fail(fmt::format("tab {} shows a PDF (it is on his screen) whose text could not be read: {}", id, pdf.error()));
  }
  // An archive read without an error but with no PDF text leaves the script's answer or error
  // standing.
  if (!*pdf) return answer;
  // Whole numbers may be stored signed or unsigned, so both kinds are read. Missing, negative or
  // fractional values become 0: 40 gives 40, while -5 and 2.5 give 0.
  auto number = [&](const char* key) -> std::uint64_t {
    auto it = command.find(key);
    return it != command.end() && it->is_number_unsigned() ? it->get<std::uint64_t>()
           : it != command.end() && it->is_number_integer() && it->get<std::int64_t>() > 0 ? static_cast<std::uint64_t>(it->get<std::int64_t>())
                                                                                         : 0;
  };
  // A size that is missing, zero or negative becomes 12000, and 500 stays 500. The offset needs no
  // such step, as 0 already means the start.
  const std::uint64_t size = command.contains("size") && number("size") > 0 ? number("size") : 12000;
  return pdf_page_text(tab->url, tab->title, (*pdf)->text, (*pdf)->pages, number("offset"), size);
}

// Asks for the page, then polls every 200 ms until the tab has an address, a view and no load
// under way. It sleeps on the calling thread, so it must not run on the main thread.
Result<TabLabel> open_and_wait(std::optional<std::string> address, bool new_tab) {
  const core::DrawerOpen opened = TAMLIX_TRY(core::open_in_drawer(address.value_or(""), new_tab));
  const auto started = std::chrono::steady_clock::now();
  // Gives the drawer time to take up the request, so a page that was there before is less likely
  // to pass for the finished one.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // With an address, the tab is found by this request's own sequence number, so one opened by
  // somebody else meanwhile is not mistaken for it. Without one, the active tab of the open drawer
  // counts.
  auto candidate = [&](const BrowserState& s) -> std::optional<std::uint32_t> {
    if (address) {
      const auto [ours, tab] = ticket_tab(opened.sequence);
      return ours ? std::optional(tab) : std::nullopt;
    }
    return s.open ? s.active : std::nullopt;
  };
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    const BrowserState s = browser_snapshot();
    if (const auto id = candidate(s)) {
      const Tab* t = tab_in(s, *id);
      if (t && !t->loading && !t->url.empty() && core::tab_view_exists(*id)) {
        mark_her_tab(*id);
        // Titles can arrive after the load ends, so the label is read from a new snapshot after a
        // short wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return label_of(browser_snapshot(), *id);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Running out of time is not yet a failure: a tab that is still loading is answered with what is
  // known of it, and only having no tab at all is an error.
  const BrowserState s = browser_snapshot();
  auto id = candidate(s);
  if (!id) id = s.active;
  if (!id) return fail("the drawer did not open (is her page showing?)");
  const Tab* t = tab_in(s, *id);
  if (t && !t->url.empty()) return browser_tools::tab_label_text(tool_tab(*t));
  return TabLabel{opened.url, *id, t ? t->title : ""};
}

guards::GuardAnswer judge(std::uint64_t turn, const guards::OutwardAction& request) {
  return guards::guard_verdict_request(guards::app_guard_place(), turn, request);
}

std::string ask_gate(const Json& arguments, std::uint64_t turn) {
  guards::GateCallContext context;
  context.home = core::home_dir();
  if (context.home.empty()) context.home = "/";
  if (auto data = core::app_config_dir()) {
    const core::Settings settings = core::load_settings(*data, context.home);
    context.data_folder = *data;
    // Without an HQ root no folder is listed as allowed, not even the outside ones, which are
    // looked up by that root.
    if (!settings.hq_root.empty()) {
      context.allowed_folders.push_back(settings.hq_root);
      for (const fs::path& folder : hq::outside_folders_allowed(*data, settings.hq_root, context.home))
        context.allowed_folders.push_back(folder);
    }
  }
  return guards::describe_gate_request(arguments, turn, context, guards::ask_owner_at_gate);
}

std::mutex drawer_tools_lock;
DrawerTools& drawer_tools() {
  static auto* tools = new DrawerTools();
  return *tools;
}

std::mutex keeper_route_lock;
std::function<Json(const Json&, std::uint64_t)>& keeper_route() {
  static auto* route = new std::function<Json(const Json&, std::uint64_t)>();
  return *route;
}

}  // namespace

// Replaces the route for later requests; one already under way goes on with the copy it took.
void set_keeper_route(std::function<Json(const Json& request, std::uint64_t owner)> route) {
  std::lock_guard lock(keeper_route_lock);
  keeper_route() = std::move(route);
}

std::optional<std::string> keeper_page_note(std::uint32_t tab, std::string_view address) {
  return browser_tools::sign_in_page_note(drawer_ops(), tab, address, allow_sign_in);
}

Result<std::uint32_t> keeper_open_tab(std::optional<std::uint32_t> tab, const std::string& address) {
  const auto parsed = core::parse_web_url(address);
  const std::string host = parsed ? parsed->host : "";
  std::uint32_t waited = 0;
  // A known tab is navigated in place; no id, or one whose tab is gone, opens a new tab.
  if (tab && tab_in(browser_snapshot(), *tab) != nullptr) {
    const core::WebUrl url = TAMLIX_TRY(address_to_url(address));
    if (!core::tab_view_exists(*tab)) return fail("that tab is closed");
    (void)with_state([&](BrowserState& s) -> Result<void> {
      if (Tab* t = find_tab(s, *tab)) {
        // Address and loading mark are set before the navigation starts, so the waiting loop below
        // does not take the old page for the new one.
        t->url = url.text();
        t->loading = true;
      }
      tidy_browser_state(s);
      return {};
    });
    TAMLIX_TRY(core::navigate_tab_view(*tab, url.text()));
    emit_browser_state();
    waited = *tab;
  } else {
    waited = TAMLIX_TRY(open_and_wait(address, true)).tab;
  }
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    const BrowserState s = browser_snapshot();
    const Tab* t = tab_in(s, waited);
    // The awaited tab can vanish when its address moves to another tab, as move_to_protected_tab
    // does. The tab on the same host with the highest id is then taken: of 4 and 9, it is 9.
    if (t == nullptr && !host.empty())
      for (const Tab& other : s.tabs) {
        if (design_docs::url_host_is(other.url, host) && (t == nullptr || other.id > t->id)) t = &other;
      }
    if (t != nullptr && !t->loading && core::tab_view_exists(t->id)) {
      mark_her_tab(t->id);
      return t->id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return fail("the page did not load");
}

// Puts the mark on one tab and takes it off the others, so at most one has it; an unknown id
// clears it everywhere. The state is emitted only if the mark moved, so repeated commands in the
// same tab stay quiet.
void mark_her_tab(std::uint32_t id) {
  const auto moved = with_state([&](BrowserState& s) -> Result<bool> {
    bool changed = false;
    for (Tab& t : s.tabs) {
      const bool hers = t.id == id;
      changed |= t.her != hers && (hers || t.her);
      t.her = hers;
    }
    tidy_browser_state(s);
    return changed;
  });
  if (moved && *moved) emit_browser_state();
}

// Starts from the table that works without a drawer, so a callback not replaced below keeps that
// behaviour. The callbacks that need the table build a new one when they run; capturing this local
// by reference would leave them with a dangling one.
DrawerOps drawer_ops() {
  DrawerOps ops = browser_tools::surface_without_drawer();
  ops.run_page_command = [](std::optional<std::uint32_t> tab, const Json& command, std::chrono::milliseconds limit) {
    return run_page_command(drawer_ops(), tab, command, limit);
  };
  ops.open_and_wait = open_and_wait;
  ops.history_step = [](std::optional<std::uint32_t> tab, const std::string& action) -> Result<std::string> {
    const BrowserState s = browser_snapshot();
    // With neither a given nor an active tab there is no page to check, and tab_history_step
    // answers with its own error.
    if (const auto id = tab ? tab : s.active)
      if (const Tab* t = tab_in(s, *id))
        if (auto refused = browser_tools::sign_in_page_note(drawer_ops(), *id, t->url, allow_sign_in))
          return fail(*refused);
    TAMLIX_TRY(tab_history_step(tab, action));
    return std::string();
  };
  ops.page_now = [](std::optional<std::uint32_t> tab) {
    const BrowserState s = browser_snapshot();
    const auto id = tab ? tab : s.active;
    // An unknown tab gives two empty strings, so the caller has no error to handle.
    if (!id || tab_in(s, *id) == nullptr) return std::pair<std::string, std::string>();
    const TabLabel label = label_of(s, *id);
    return std::pair(label.url, label.title);
  };
  ops.tabs_and_active = tabs_now;
  ops.bring_tab_on_screen = [](std::uint32_t tab) -> Result<void> {
    TAMLIX_TRY(core::show_tab(tab));
    mark_her_tab(tab);
    return {};
  };
  // The close runs on the main thread while the caller waits up to five seconds. Called on the
  // main thread itself, the wait would hold up the very job it waits for. Running out of time does
  // not withdraw the job, so the tab may still close afterwards; the lambda holds its own copy of
  // the channel for that late answer.
  ops.close_tab_now = [](std::uint32_t tab) -> Result<void> {
    auto channel = core::make_answer_channel<Result<void>>();
    TAMLIX_TRY(core::post_to_main_thread([channel, tab] { channel->send(close_drawer_tab(tab)); }));
    auto answer = channel->wait_for(std::chrono::seconds(5));
    if (!answer) return fail("the drawer did not answer in time");
    return std::move(*answer);
  };
  ops.drawer_is_open = drawer_is_open;
  ops.confirm_step = [](const browser_tools::ConfirmRequest& r) { return browser_tools::browser_confirm(r); };
  ops.ask_gate = ask_gate;
  ops.owner_folders = []() -> std::optional<std::pair<fs::path, fs::path>> {
    auto data = core::app_config_dir();
    if (!data) return std::nullopt;
    return std::pair(core::home_dir(), *data);
  };
  // The old callback is captured before this assignment replaces it, and serves as the answer
  // while no tool is installed. The tool is copied under the lock and run outside it, so a long
  // call does not hold up others.
  ops.installed_app_call = [unavailable = ops.installed_app_call](const Json& arguments) {
    decltype(DrawerTools::installed_app) tool;
    {
      std::lock_guard lock(drawer_tools_lock);
      tool = drawer_tools().installed_app;
    }
    return tool ? tool(drawer_ops(), arguments) : unavailable(arguments);
  };
  // No action of a store agent is carried out here: its sentence says why.
  ops.agent_action = [unavailable = ops.agent_action](const std::string& agent, const std::string& action,
                                                      const Json& arguments) -> Result<std::string> {
    decltype(DrawerTools::store_agent_action) tool;
    {
      std::lock_guard lock(drawer_tools_lock);
      tool = drawer_tools().store_agent_action;
    }
    if (!tool) return unavailable(agent, action, arguments);
    return fail(tool(agent, action));
  };
  ops.send_text_call = [](const Json& arguments) { return text_send::send_text_tool(drawer_ops(), arguments); };
  // The route is looked up at each request, so one set after the server started is still found.
  ops.keeper_request = [](const Json& request, std::uint64_t owner) {
    std::function<Json(const Json&, std::uint64_t)> route;
    {
      std::lock_guard lock(keeper_route_lock);
      route = keeper_route();
    }
    if (!route) return Json{{"error", "the password keeper's driver isn't part of this version"}};
    return route(request, owner);
  };
  // Takes the turn from the owner of the current call's token, where guard_verdict below is told
  // the turn by its caller.
  ops.guard_for_turn = [](const guards::OutwardAction& request) -> Result<guards::GuardAnswer> {
    return judge(browser_tools::token_owner(), request);
  };
  ops.guard_verdict = [](std::uint64_t turn, const guards::OutwardAction& request) -> Result<guards::GuardAnswer> {
    return judge(turn, request);
  };
  return ops;
}

void start_tool_server(DrawerTools tools) {
  {
    std::lock_guard lock(drawer_tools_lock);
    // The tools are stored before the server starts, so the first request already finds them.
    drawer_tools() = std::move(tools);
  }
  browser_tools::ToolRoutes routes;
  // A table is built for each message, so no callback state is shared between requests.
  routes.mcp = [](const Json& message) { return browser_tools::handle_browser_rpc(message, drawer_ops()); };
  routes.gate = [](const Json& message, std::uint64_t turn) {
    return browser_tools::handle_gate_rpc(message, drawer_ops(), turn);
  };
  routes.guard = judge;
  routes.tessmoor = [](const Json& message, std::uint64_t turn) { return drawer_ops().keeper_request(message, turn); };
  browser_tools::start_browser_tools(browser_tools::tool_server_state(), std::move(routes));
}

Result<std::string> call_drawer_tool(const std::string& name, const Json& arguments) {
  return browser_tools::call_browser_tool(name, arguments, drawer_ops());
}

}  // namespace tamlix::browser
