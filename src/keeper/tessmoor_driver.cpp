#include "keeper/tessmoor_driver.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "browser/tab_views.hpp"
#include "browser/tool_surface.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "keeper/passkey_handoff.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/web_views.hpp"

namespace tamlix::keeper {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kScriptWait = 8s;

browser_tools::ToolServerState& registry() { return browser_tools::tool_server_state(); }

std::optional<std::string> param_str(const core::json::Json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> address_without_fragment(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  url->fragment.reset();
  return url->text();
}

bool same_page(std::string_view a, std::string_view b) {
  const auto x = address_without_fragment(a), y = address_without_fragment(b);
  return x && y && *x == *y;
}

core::json::Json command(std::string_view op) { return core::json::Json{{"op", op}}; }

// A script run whose answer names an error fails with it.
Result<core::json::Json> checked(const DriverHost& host, std::uint32_t tab, const core::json::Json& cmd) {
  core::json::Json answer = TAMLIX_TRY(host.inject_driver_script(tab, cmd, true));
  if (answer.is_object())
    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
      return core::fail(error->get<std::string>());
  return answer;
}

void wait_page_ready(const DriverHost& host, std::uint32_t tab) {
  const auto started = Clock::now();
  while (Clock::now() - started < 10s) {
    auto ready = host.inject_driver_script(tab, command("ready"), false);
    if (ready && ready->is_object() && ready->value("ready", "") == "complete") return;
    host.pause(250ms);
  }
}

void wait_new_page(const DriverHost& host, std::uint32_t tab, std::chrono::seconds limit) {
  const auto started = Clock::now();
  host.pause(300ms);
  while (Clock::now() - started < limit) {
    auto ready = host.inject_driver_script(tab, command("ready"), false);
    if (ready && ready->is_object() && ready->value("mark", true) == false && ready->value("ready", "") == "complete") {
      host.pause(300ms);
      return;
    }
    host.pause(250ms);
  }
}

Result<core::json::Json> go_to(const core::json::Json& params, std::uint64_t owner, const DriverHost& host) {
  const auto address = param_str(params, "url");
  if (!address) return core::fail("goto needs url");
  auto url = core::parse_web_url(*address);
  if (!url) return core::fail("not a web address");
  if (url->scheme != "https" && url->scheme != "http") return core::fail("only http and https pages");
  // Plain http only on this computer: a keeper never types into a page sent in the clear.
  if (!page_origin_check(*address)) return core::fail("only https pages, or http on this computer");
  if (owner == browser_tools::kDrawerDriver) {
    const std::uint32_t tab = TAMLIX_TRY(require_owner_tab(owner));
    const std::string now = TAMLIX_TRY(host.current_address(tab));
    if (!same_page(now, *address)) return core::fail("the page changed before tessmoor could sign in");
    wait_page_ready(host, tab);
    return core::json::Json(nullptr);
  }
  const auto had = owner_tab(owner);
  bool marked = false;
  if (had) marked = static_cast<bool>(host.inject_driver_script(*had, command("mark"), false));
  const std::uint32_t tab = TAMLIX_TRY(host.navigate(had, *address));
  set_owner_tab(owner, tab);
  if (marked && had && *had == tab) wait_new_page(host, tab, 15s);
  else wait_page_ready(host, tab);
  return core::json::Json(nullptr);
}

Result<core::json::Json> passkey_request(const core::json::Json& params, std::uint32_t tab, const DriverHost& host) {
  const bool start = !(params.is_object() && params.contains("start") && params["start"].is_boolean() &&
                       !params["start"].get<bool>());
  TAMLIX_TRY(host.inject_passkey_prompt(tab, command("install")));
  core::json::Json pending = TAMLIX_TRY(host.inject_passkey_prompt(tab, command("pending")));
  if (pending.is_null() && start) {
    core::json::Json pressed = TAMLIX_TRY(checked(host, tab, command("passkey_button")));
    if (pressed != core::json::Json(true)) return core::json::Json(nullptr);
    const auto at = Clock::now();
    while (pending.is_null()) {
      if (Clock::now() - at >= 6s) return core::json::Json(nullptr);
      host.pause(200ms);
      pending = TAMLIX_TRY(host.inject_passkey_prompt(tab, command("pending")));
    }
  }
  if (!pending.is_object()) return core::json::Json(nullptr);
  const std::string address = TAMLIX_TRY(host.current_address(tab));
  const auto origin = core::web_origin(address);
  if (!origin) return core::fail("the page has no web origin");
  core::json::Json out = core::json::Json::object();
  out["id"] = pending.value("id", core::json::Json(nullptr));
  out["type"] = pending.value("type", core::json::Json(nullptr));
  out["origin"] = *origin;
  out["options"] = pending.value("options", core::json::Json(nullptr));
  return out;
}

Result<core::json::Json> passkey_respond(const core::json::Json& params, std::uint32_t tab, const DriverHost& host) {
  const auto id = param_str(params, "id");
  if (!id) return core::fail("passkey_respond needs id");
  const core::json::Json credential = params.is_object() && params.contains("credential") ? params["credential"] : core::json::Json(nullptr);
  const auto error = param_str(params, "error");
  TAMLIX_TRY(checked(host, tab, command("mark")));
  core::json::Json respond = command("respond");
  respond["id"] = *id;
  respond["credential"] = credential;
  respond["error"] = error ? core::json::Json(*error) : core::json::Json(nullptr);
  core::json::Json answered = TAMLIX_TRY(host.inject_passkey_prompt(tab, respond));
  const bool yes = answered == core::json::Json(true);
  if (yes && !error) wait_new_page(host, tab, 10s);
  return core::json::Json(yes);
}

std::string run_text(const std::string& script_name, const core::json::Json& cmd) {
  return "(" + browser_tools::page_script(script_name) + ")(" + core::json::dump_compact(cmd) + ")";
}

Result<std::string> live_address(std::uint32_t tab) {
  auto address = tab_url(tab);
  if (!address) return core::fail("that tab is closed");
  return *address;
}

}  // namespace

// ---- Tokens ----

std::optional<fs::path> driver_token_file(const fs::path& data, std::uint64_t owner) {
  auto token = core::random_hex_token();
  if (!token) return std::nullopt;
  const fs::path folder = data / "tessmoor";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  (void)core::sys::chmod(folder, 0700);
  const fs::path file = folder / fmt::format("driver-{}.token", owner);
  if (!core::write_private_file(file, *token)) return std::nullopt;
  browser_tools::add_driver_token(registry(), browser_tools::DriverToken{std::move(*token), file, std::nullopt, owner});
  return file;
}

void revoke_owner(std::uint64_t owner) { browser_tools::revoke_driver_tokens(registry(), owner); }

void set_owner_tab(std::uint64_t owner, std::uint32_t tab) {
  auto& state = registry();
  std::lock_guard lock(state.lock);
  for (browser_tools::DriverToken& t : state.drivers)
    if (t.owner == owner) {
      t.tab = tab;
      return;
    }
}

std::optional<std::uint32_t> owner_tab(std::uint64_t owner) {
  auto& state = registry();
  std::lock_guard lock(state.lock);
  for (const browser_tools::DriverToken& t : state.drivers)
    if (t.owner == owner) return t.tab;
  return std::nullopt;
}

Result<std::uint32_t> require_owner_tab(std::uint64_t owner) {
  if (auto tab = owner_tab(owner)) return *tab;
  return core::fail("no page is open yet (goto first)");
}

bool keeper_drives_tab(std::uint32_t tab) {
  auto& state = registry();
  std::lock_guard lock(state.lock);
  for (const browser_tools::DriverToken& t : state.drivers)
    if (t.owner != browser_tools::kDrawerDriver && t.tab == tab) return true;
  return false;
}

bool page_origin_check(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return false;
  std::string host = url->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  host = core::ascii_lower(host);
  if (url->scheme == "https") return !host.empty();
  if (url->scheme == "http") return host == "localhost" || host == "127.0.0.1" || host == "::1";
  return false;
}

// ---- Hosts ----

DriverHost drawer_driver_host() {
  DriverHost host;
  host.navigate = [](std::optional<std::uint32_t>, const std::string&) -> Result<std::uint32_t> {
    return core::fail("the drawer's sign-in does not load pages");
  };
  host.current_address = live_address;
  host.inject_driver_script = [](std::uint32_t tab, const core::json::Json& cmd, bool) {
    return browser_tools::agent_page_json(tab, run_text("tessmoor-driver", cmd), kScriptWait);
  };
  host.inject_passkey_prompt = [](std::uint32_t tab, const core::json::Json& cmd) {
    return browser_tools::page_json(tab, run_text("tessmoor-passkey", cmd), kScriptWait);
  };
  host.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return host;
}

DriverHost turn_driver_host() {
  DriverHost host = drawer_driver_host();
  host.navigate = browser::keeper_open_tab;
  host.inject_driver_script = [](std::uint32_t tab, const core::json::Json& cmd, bool page_check) -> Result<core::json::Json> {
    if (page_check) {
      const std::string address = tab_url(tab).value_or("");
      if (auto note = browser::keeper_page_note(tab, address)) return core::fail(*note);
    }
    return browser_tools::agent_page_json(tab, run_text("tessmoor-driver", cmd), kScriptWait);
  };
  return host;
}

// ---- Requests ----

Result<core::json::Json> driver_page_op(std::string_view method, const core::json::Json& params, std::uint64_t owner, const DriverHost& host) {
  if (method == "goto") return go_to(params, owner, host);
  static constexpr std::string_view known[] = {"find_login_form", "find_otp_field", "type_into",        "submit",
                                               "has_password_field", "page_title", "page_text",     "current_url",
                                               "passkey_request",    "passkey_respond"};
  if (std::find(std::begin(known), std::end(known), method) == std::end(known)) return core::fail("unknown method");
  const std::uint32_t tab = TAMLIX_TRY(require_owner_tab(owner));
  if (method == "find_login_form") {
    core::json::Json cmd = command("find_login");
    const auto user = param_str(params, "username_hint"), pass = param_str(params, "password_hint");
    cmd["username_hint"] = user ? core::json::Json(*user) : core::json::Json(nullptr);
    cmd["password_hint"] = pass ? core::json::Json(*pass) : core::json::Json(nullptr);
    return checked(host, tab, cmd);
  }
  if (method == "find_otp_field") return checked(host, tab, command("find_otp"));
  if (method == "type_into") {
    const auto ref = param_str(params, "ref");
    if (!ref) return core::fail("type_into needs ref");
    // Typed only into a page the keeper may act on: never into plain http elsewhere.
    const std::string address = TAMLIX_TRY(host.current_address(tab));
    if (!page_origin_check(address)) return core::fail("could not type into that field");
    core::json::Json cmd = command("type");
    cmd["ref"] = *ref;
    cmd["text"] = param_str(params, "text").value_or("");
    auto typed = host.inject_driver_script(tab, cmd, true);
    if (!typed || *typed != core::json::Json(true)) return core::fail("could not type into that field");
    return core::json::Json(nullptr);
  }
  if (method == "submit") {
    const auto form = param_str(params, "form_ref");
    if (!form) return core::fail("submit needs form_ref");
    TAMLIX_TRY(checked(host, tab, command("mark")));
    core::json::Json cmd = command("submit");
    cmd["ref"] = *form;
    TAMLIX_TRY(checked(host, tab, cmd));
    wait_new_page(host, tab, 15s);
    return core::json::Json(nullptr);
  }
  if (method == "has_password_field") return checked(host, tab, command("has_password"));
  if (method == "page_title") return checked(host, tab, command("title"));
  if (method == "page_text") return checked(host, tab, command("text"));
  if (method == "current_url") return core::json::Json(TAMLIX_TRY(host.current_address(tab)));
  if (method == "passkey_request") return passkey_request(params, tab, host);
  return passkey_respond(params, tab, host);
}

core::json::Json driver_request(const core::json::Json& request, std::uint64_t owner, const DriverHost& host) {
  std::string method;
  if (request.is_object())
    if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();
  core::json::Json params = core::json::Json::object();
  if (request.is_object())
    if (auto p = request.find("params"); p != request.end()) params = *p;
  const auto started = Clock::now();
  auto answer = driver_page_op(method, params, owner, host);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  core::debug_linef("tessmoor driver {} {} in {} ms", method, answer ? "ok" : "failed", ms);
  if (answer) return core::json::Json{{"result", std::move(*answer)}};
  return core::json::Json{{"error", answer.error()}};
}

core::json::Json tessmoor_route(const core::json::Json& request, std::uint64_t owner) {
  return driver_request(request, owner, owner == browser_tools::kDrawerDriver ? drawer_driver_host() : turn_driver_host());
}

void install_keeper_driver() {
  browser::set_keeper_route(tessmoor_route);
  core::on_quit("tessmoor drawer", end_drawer_keeper);
  browser::on_tab_closed(passkey_forget_tab);
}

}  // namespace tamlix::keeper
