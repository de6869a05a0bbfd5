#include "keeper/sign_in.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_settings.hpp"
#include "keeper/web_views.hpp"

namespace tamlix::keeper {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kFillLimit = 180;

// The drawer's kept keeper: tried, never waited for.
std::mutex sign_in_lock;
std::optional<KeeperConnection>& drawer_keeper() {
  static auto* held = new std::optional<KeeperConnection>();
  return *held;
}

struct Offer {
  std::uint32_t tab = 0;
  std::string host;
  std::vector<std::string> handles;
};
std::mutex offers_lock;
std::vector<Offer>& offers() {
  static auto* list = new std::vector<Offer>();
  return *list;
}

std::mutex recent_lock;
std::vector<std::pair<std::uint32_t, Clock::time_point>>& recent() {
  static auto* list = new std::vector<std::pair<std::uint32_t, Clock::time_point>>();
  return *list;
}

struct AutoEntry {
  std::string key;
  std::uint32_t tab = 0;
  Clock::time_point at;
};
std::mutex auto_lock;
std::vector<AutoEntry>& auto_list() {
  static auto* list = new std::vector<AutoEntry>();
  return *list;
}


const std::string* text_member(const core::json::Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string card_script() { return browser_tools::page_script("tessmoor-card"); }

struct Context {
  std::uint32_t tab = 0;
  std::string address;
  std::string label;
  bool by_itself = false;
};

void sign_in_card_stage(const Context& c, std::string_view stage, std::string_view note) {
  bool card = false;
  if (tab_offer(c.tab))
    card = run_in_keeper_world(c.tab, fmt::format("{}\n;window.__tamlixTmCard && window.__tamlixTmCard.stage({}, {});",
                                                  card_script(), core::json::Json(stage).dump(), core::json::Json(note).dump()));
  core::json::Json payload = core::json::Json::object();
  payload["tab"] = c.tab;
  payload["host"] = address_host(c.address);
  payload["label"] = c.label;
  payload["stage"] = stage;
  payload["note"] = note;
  payload["byItself"] = c.by_itself;
  payload["card"] = card;
  core::emit_or_log("dovrin://tessmoor", payload);
}

// The drawer's keeper, started with a fresh driver token when none runs.
Result<void> ensure_drawer_keeper(const fs::path& program, const fs::path& config) {
  auto& held = drawer_keeper();
  if (held && !held->running()) held.reset();
  if (held) return {};
  const std::uint16_t port = browser_tools::tool_server_state().port.load();
  if (!browser_tools::tool_server_state().up.load() || port == 0) return core::fail("the drawer's tools aren't up yet");
  revoke_owner(browser_tools::kDrawerDriver);
  const auto token_file = driver_token_file(config, browser_tools::kDrawerDriver);
  if (!token_file) return core::fail("tessmoor's key file couldn't be written");
  auto started = tessmoor_mcp_start(program, {"--driver-url", fmt::format("http://127.0.0.1:{}{}", port, "/tessmoor"),
                                              "--driver-token-file", token_file->string()});
  // The keeper read its token while it started; the file need not stay.
  std::error_code ec;
  fs::remove(*token_file, ec);
  if (!started) return core::fail(started.error());
  held.emplace(std::move(*started));
  return {};
}

}  // namespace

SignInResult sign_in_result(const Result<core::json::Json>& answer) {
  if (!answer) return {fmt::format("Not signed in: {}.", answer.error()), false};
  const core::json::Json& a = *answer;
  const bool ok = a.is_object() && a.contains("ok") && a["ok"] == core::json::Json(true);
  if (!ok) {
    const core::json::Json error = a.is_object() && a.contains("error") ? a["error"] : core::json::Json(nullptr);
    const std::string* code = text_member(error, "code");
    if (code && *code == "approval_denied") return {"Not signed in: you didn't approve it.", false};
    if (const std::string* message = text_member(error, "message"))
      return {fmt::format("Not signed in: {}.", *message), false};
    return {"Not signed in.", false};
  }
  const bool login_ok = a.contains("login_ok") && a["login_ok"].is_boolean() && a["login_ok"].get<bool>();
  const std::string* note_p = text_member(a, "note");
  const std::string note = note_p ? *note_p : "";
  const std::string* passkey_p = text_member(a, "passkey");
  const std::string passkey = passkey_p ? *passkey_p : "";
  if (login_ok && passkey == "signed") return {"Signed in with your passkey.", true};
  if (passkey == "created") return {"Passkey added.", true};
  if (login_ok && note.find("2FA") != std::string::npos) return {"Signed in (2FA code filled).", true};
  if (login_ok) return {"Signed in.", true};
  if (passkey == "signed") return {"Your passkey answered the page.", true};
  if (!note.empty()) return {fmt::format("The site didn't take it: {}.", note), false};
  return {"The site didn't take it.", false};
}

Result<SignInResult> sign_in_tab(std::uint32_t tab, const std::string& handle, bool by_itself) {
  const fs::path home = core::home_dir();
  const auto program = tessmoor_bin(home);
  if (!program) return core::fail("tessmoor isn't installed on this computer.");
  const fs::path config = TAMLIX_TRY(core::app_config_dir());
  // A protected tab (a bank, a password site) is never the keeper's to act in.
  {
    const browser::BrowserState state = browser::browser_snapshot();
    const browser::Tab* t = browser::find_tab(state, tab);
    if (t != nullptr && t->protected_tab) return core::fail("tessmoor doesn't sign in on a protected tab");
  }
  const auto address = tab_url(tab);
  if (!address) return core::fail("that tab is closed");
  Context context{tab, *address, handle, by_itself};
  if (auto logins = tessmoor_credentials(home))
    for (const Credential& c : *logins)
      if (c.handle == handle) {
        context.label = c.label;
        break;
      }
  std::unique_lock lock(sign_in_lock, std::try_to_lock);
  if (!lock.owns_lock()) return core::fail("tessmoor is already signing in");
  sign_in_card_stage(context, "filling", "");
  core::debug_linef("tessmoor drawer: signing in tab {} ({}){}", tab, address_host(*address),
                    by_itself ? " on its own" : "");
  note_signed_in_tab(tab);
  Result<core::json::Json> answer = [&]() -> Result<core::json::Json> {
    TAMLIX_TRY(ensure_drawer_keeper(*program, config));
    set_owner_tab(browser_tools::kDrawerDriver, tab);
    core::json::Json arguments{{"handle", handle}, {"target", *address}};
    auto filled = tessmoor_mcp_call(*drawer_keeper(), "fill_login", arguments, kFillLimit);
    note_signed_in_tab(tab);
    return filled;
  }();
  const SignInResult result = sign_in_result(answer);
  if (!answer) drawer_keeper().reset();
  lock.unlock();
  forget_tessmoor_cache();
  core::debug_linef("tessmoor drawer: tab {} {}", tab, result.ok ? "signed in" : "not signed in");
  sign_in_card_stage(context, result.ok ? "done" : "failed", result.note);
  return result;
}

void end_drawer_keeper() {
  // A sign-in under way ends its own keeper when its call fails as the run ends.
  std::unique_lock lock(sign_in_lock, std::try_to_lock);
  if (lock.owns_lock()) drawer_keeper().reset();
}

// ---- The card's offers ----

std::string sign_in_card(const std::string& host, const std::vector<CardLogin>& logins, bool auto_sign_in) {
  core::json::Json rows = core::json::Json::array();
  for (const CardLogin& l : logins) rows.push_back(core::json::Json{{"h", l.handle}, {"label", l.label}, {"hint", l.hint}});
  core::json::Json show = core::json::Json::object();
  show["host"] = host;
  show["logins"] = std::move(rows);
  show["auto"] = auto_sign_in;
  return card_script() + "\n;window.__tamlixTmCard && window.__tamlixTmCard.show(" + core::json::dump_compact(show) +
         ");";
}

void remember_tab_offer(std::uint32_t tab, const std::string& host, std::vector<std::string> handles) {
  std::lock_guard lock(offers_lock);
  std::erase_if(offers(), [tab](const Offer& o) { return o.tab == tab; });
  offers().push_back(Offer{tab, host, std::move(handles)});
}

void forget_tab_offer(std::uint32_t tab) {
  std::lock_guard lock(offers_lock);
  std::erase_if(offers(), [tab](const Offer& o) { return o.tab == tab; });
}

std::optional<std::pair<std::string, std::vector<std::string>>> tab_offer(std::uint32_t tab) {
  std::lock_guard lock(offers_lock);
  for (const Offer& o : offers())
    if (o.tab == tab) return std::pair{o.host, o.handles};
  return std::nullopt;
}

void note_signed_in_tab(std::uint32_t tab) {
  std::lock_guard lock(recent_lock);
  const auto now = Clock::now();
  std::erase_if(recent(), [&](const auto& e) { return e.first == tab || now - e.second >= 90s; });
  recent().emplace_back(tab, now);
}

bool signed_in_recently(std::uint32_t tab) {
  std::lock_guard lock(recent_lock);
  const auto now = Clock::now();
  for (const auto& [t, at] : recent())
    if (t == tab && now - at < 90s) return true;
  return false;
}

bool run_in_keeper_world(std::uint32_t tab, const std::string& script) {
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  if (t == nullptr || t->protected_tab || !core::tab_view_exists(tab)) return false;
  return static_cast<bool>(core::run_tab_keeper_script(tab, script));
}

// ---- Signing in on its own ----

bool first_auto_sign_in(std::uint32_t tab, const std::string& key) {
  std::lock_guard lock(auto_lock);
  const auto now = Clock::now();
  std::erase_if(auto_list(), [&](const AutoEntry& e) { return now - e.at >= 600s; });
  for (const AutoEntry& e : auto_list())
    if (e.tab == tab && e.key == key) return false;
  auto_list().push_back(AutoEntry{key, tab, now});
  return true;
}

std::optional<Credential> auto_sign_in_pick(const std::optional<Credential>& candidate, bool auto_on,
                                            std::uint32_t tab, const std::string& host) {
  if (!candidate || !auto_on || !first_auto_sign_in(tab, host)) return std::nullopt;
  return candidate;
}

void offer_sign_in(std::uint32_t tab) {
  const fs::path home = core::home_dir();
  if (!tessmoor_bin(home)) return;
  auto config = core::app_config_dir();
  if (!config) return;
  const bool auto_on = tessmoor_state(*config).auto_fill;
  forget_tab_offer(tab);
  const auto address = shown_page_url(tab);
  if (!address) return;
  auto all = tessmoor_credentials(home);
  const auto fitting = logins_for_page(all ? *all : std::vector<Credential>{}, *address);
  const auto rows = card_logins(fitting);
  if (rows.empty()) return;
  const auto candidate = only_login_for(fitting, "password");
  const std::string find = "(" + browser_tools::page_script("tessmoor-driver") + ")({\"op\":\"find_login\"})";
  bool found = false;
  for (int attempt = 0; attempt < 6 && !found; ++attempt) {
    std::this_thread::sleep_for(400ms);
    const auto now = tab_url(tab);
    if (!now || *now != *address) return;
    auto answer = browser_tools::agent_page_json(tab, find, 4s);
    found = answer && answer->is_object();
  }
  if (!found || !shown_page_url(tab)) return;
  const std::string host = address_host(*address);
  const auto pick = auto_sign_in_pick(candidate, auto_on, tab, host);
  std::vector<std::string> handles;
  for (const CardLogin& r : rows) handles.push_back(r.handle);
  remember_tab_offer(tab, host, handles);
  std::vector<CardLogin> shown = rows;
  if (pick) std::erase_if(shown, [&](const CardLogin& r) { return r.handle != pick->handle; });
  run_in_keeper_world(tab, sign_in_card(host, shown, pick.has_value()));
  if (pick) (void)sign_in_tab(tab, pick->handle, true);
}

void start_offer_sign_in(std::uint32_t tab) {
  if (auto started = core::start_detached("", [tab] { offer_sign_in(tab); }); !started)
    core::debug_linef("tessmoor drawer: could not look at tab {} ({})", tab, started.error());
}

}  // namespace tamlix::keeper
