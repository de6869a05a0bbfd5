#include "keeper/passkey_handoff.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser/tab_views.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_logins.hpp"
#include "keeper/tessmoor_settings.hpp"
#include "keeper/web_views.hpp"

namespace tamlix::keeper {

namespace {

std::mutex bar_lock;
core::PasskeyBar& current_bar() {
  static auto* bar = new core::PasskeyBar();
  return *bar;
}

bool is_ip(std::string_view host) {
  std::string h(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, h.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, h.c_str(), buffer) == 1;
}

void run_detached(std::function<void()> job) {
  if (auto started = core::start_detached("", std::move(job)); !started)
    core::debug_linef("passkey: could not start a worker ({})", started.error());
}

// The one login the keeper would answer the page's request with.
std::optional<Credential> passkey_login(std::uint32_t tab, const std::string& op) {
  const auto address = shown_page_url(tab);
  if (!address) return std::nullopt;
  auto logins = tessmoor_credentials(core::home_dir());
  if (!logins) return std::nullopt;
  return only_login_for(logins_for_page(*logins, *address), op);
}

void cancel_in_page(std::uint32_t tab) {
  (void)core::run_tab_script(tab, "window.__tamlixPasskeyCancel && window.__tamlixPasskeyCancel()");
}

}  // namespace

std::optional<std::string> normalize_host(std::string_view text) {
  std::string host = core::ascii_lower(core::trim_text(text));
  if (host.empty() || host.size() > 253 || host.find('.') == std::string::npos || host.front() == '.') return std::nullopt;
  const bool ok = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  return ok ? std::optional(host) : std::nullopt;
}

std::string site_of_host(std::string_view host) {
  if (is_ip(host)) return std::string(host);
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= host.size()) {
    const auto dot = host.find('.', start);
    const auto label = host.substr(start, dot - start);
    if (!label.empty()) labels.push_back(label);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::size_t keep = labels.size();
  if (labels.size() > 2) keep = labels.back().size() == 2 && labels[labels.size() - 2].size() < 4 ? 3 : 2;
  std::string site;
  for (std::size_t i = labels.size() - std::min(keep, labels.size()); i < labels.size(); ++i) {
    if (!site.empty()) site += '.';
    site += labels[i];
  }
  return site;
}

std::string handoff_return_address(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::string(address);
  const std::string path = core::ascii_lower(url->path);
  for (std::string_view word : {"login", "log-in", "signin", "sign-in", "two-factor", "2fa", "mfa"})
    if (path.find(word) != std::string::npos) {
      url->path = "/";
      url->query.reset();
      url->fragment.reset();
      return url->text();
    }
  return std::string(address);
}

void passkey_signal(std::uint32_t tab, std::string op) {
  run_detached([tab, op = op == "create" ? std::string("create") : std::string("get")] { passkey_auto_answer(tab, op); });
}

void passkey_auto_answer(std::uint32_t tab, const std::string& op) {
  auto config = core::app_config_dir();
  if (!tessmoor_bin(core::home_dir()) || !config || !tessmoor_state(*config).auto_fill) return passkey_prompt(tab, op);
  const auto address = shown_page_url(tab);
  const auto login = passkey_login(tab, op);
  if (!address || !login || !first_auto_sign_in(tab, fmt::format("{}#passkey", address_host(*address))))
    return passkey_prompt(tab, op);
  run_detached([tab, op, handle = login->handle] {
    auto signed_in = sign_in_tab(tab, handle, true);
    if (!signed_in || !signed_in->ok) passkey_prompt(tab, op);
  });
}

void passkey_prompt(std::uint32_t tab, const std::string& op) {
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  if (t == nullptr) return;
  auto url = core::parse_web_url(t->url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return;
  const std::string host = url->host;
  const core::PasskeyBar now = passkey_state();
  std::string note;
  if (now.tab == tab && now.host == host && now.stage != "wanted" && now.stage != "signed" && now.stage != "made" &&
      now.stage != "done" && now.stage != "setup")
    return;
  core::debug_linef("passkey: tab {} ({}) asked for a passkey ({})", tab, host, op);
  core::PasskeyBar bar;
  bar.tab = tab;
  bar.host = host;
  bar.url = t->url;
  bar.op = op == "create" ? "create" : "get";
  bar.stage = "wanted";
  bar.note = note;
  bar.platform = "linux";
  bar.tessmoor = tessmoor_passkey_offer(core::home_dir(), t->url, bar.op);
  const std::string site = site_of_host(core::ascii_lower(host));
  if (site == "cloudflare.com") bar.setup = "https://dash.cloudflare.com/profile/authentication";
  else if (site == "stripe.com") bar.setup = "https://dashboard.stripe.com/settings/user";
  passkey_bar_event(bar);
}

void passkey_bar_event(const core::PasskeyBar& bar) {
  {
    std::lock_guard lock(bar_lock);
    current_bar() = bar;
  }
  (void)core::emit_json("dovrin://browser-passkey", core::json::write_compact(bar));
}

core::PasskeyBar passkey_state() {
  std::lock_guard lock(bar_lock);
  return current_bar();
}

void passkey_forget_tab(std::uint32_t tab) {
  if (passkey_state().tab == tab) passkey_bar_event(core::PasskeyBar{});
}

Result<core::PasskeyBar> browser_passkey_dismiss() {
  const core::PasskeyBar bar = passkey_state();
  if (bar.tab != 0) cancel_in_page(bar.tab);
  passkey_bar_event(core::PasskeyBar{});
  return core::PasskeyBar{};
}

Result<core::PasskeyBar> browser_passkey_tessmoor() {
  core::PasskeyBar bar = passkey_state();
  if (bar.tab == 0) return core::fail("no page is asking for a passkey");
  if (bar.tessmoor != "use" && bar.tessmoor != "ready")
    return core::fail("tessmoor has no passkey for this site yet");
  const auto login = passkey_login(bar.tab, bar.op);
  if (!login) return core::fail("tessmoor has no passkey for this site yet");
  const SignInResult result = TAMLIX_TRY(sign_in_tab(bar.tab, login->handle, false));
  if (result.ok) bar.stage = bar.op == "create" ? "made" : "signed";
  bar.note = result.ok ? "" : result.note;
  passkey_bar_event(bar);
  return bar;
}

}  // namespace tamlix::keeper
