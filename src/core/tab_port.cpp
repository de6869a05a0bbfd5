/*
 * Keeps the one TabViewPort of the process behind a mutex and forwards the free functions to it.
 * install_tab_view_port checks a port and publishes it as an immutable shared object. The
 * forwarding functions copy the shared_ptr under the lock and call the member after letting the
 * lock go, so a port removed meanwhile lives until the call returns. Without a port the Result
 * functions fail with kNoBrowser's words and the queries answer false or none. Members that may be
 * left out are tested before use, because calling an empty std::function throws.
 */
#include "core/tab_port.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::core {
namespace {

constexpr std::string_view kNoBrowser = "there is no browser in this run";

// Guards the pointer in the slot, not the port's members. It is not held while a member runs, so a
// member may call back into these functions.
std::mutex tab_port_mutex;
// Never destroyed: threads may still call while the program ends.
std::shared_ptr<const TabViewPort>& tab_port_slot() {
  // Initialised once even when threads race for the first call. The null shared_ptr inside means
  // that no port is installed.
  static auto* slot = new std::shared_ptr<const TabViewPort>();
  return *slot;
}

std::shared_ptr<const TabViewPort> tab_port() {
  std::lock_guard lock(tab_port_mutex);
  return tab_port_slot();
}

// `member` points to a std::function field, such as &TabViewPort::show. It fits only fields that
// return a Result, since the answer without a port is built from fail(); the bool and optional
// queries test for null themselves.
template <class Member, class... Args>
auto call(Member member, Args&&... args) {
  using Answer = std::invoke_result_t<decltype((std::declval<const TabViewPort&>().*member)), Args...>;
  auto p = tab_port();
  if (!p) return Answer(fail(std::string(kNoBrowser)));
  return ((*p).*member)(std::forward<Args>(args)...);
}

}  // namespace

Result<void> install_tab_view_port(TabViewPort p) {
  // Gathers all the empty members before refusing, so one message can read "the window layer does
  // not provide build, tls". Members that may be left out are not checked here.
  std::vector<std::string_view> missing;
  if (!p.build) missing.push_back("build");
  if (!p.exists) missing.push_back("exists");
  if (!p.place) missing.push_back("place");
  if (!p.show) missing.push_back("show");
  if (!p.hide) missing.push_back("hide");
  if (!p.run_script) missing.push_back("run_script");
  if (!p.script_answer) missing.push_back("script_answer");
  if (!p.navigate) missing.push_back("navigate");
  if (!p.reload) missing.push_back("reload");
  if (!p.focus) missing.push_back("focus");
  if (!p.close) missing.push_back("close");
  if (!p.current_url) missing.push_back("current_url");
  if (!p.tls) missing.push_back("tls");
  if (!missing.empty()) return fail(fmt::format("the window layer does not provide {}", fmt::join(missing, ", ")));
  // Made before the lock is taken, which keeps the allocation out of the locked part. A refused
  // port never gets this far, so the one installed before stays.
  auto made = std::make_shared<const TabViewPort>(std::move(p));
  std::lock_guard lock(tab_port_mutex);
  tab_port_slot() = std::move(made);
  return {};
}

void remove_tab_view_port() {
  std::lock_guard lock(tab_port_mutex);
  tab_port_slot().reset();
}

Result<void> build_tab_view(const TabViewBuild& build) { return call(&TabViewPort::build, build); }

bool tab_view_exists(std::uint32_t tab) {
  auto p = tab_port();
  return p && p->exists(tab);
}

Result<void> place_tab_view(std::uint32_t tab, double x, double y, double width, double height) {
  return call(&TabViewPort::place, tab, x, y, width, height);
}
Result<void> show_tab_view(std::uint32_t tab) { return call(&TabViewPort::show, tab); }
Result<void> hide_tab_view(std::uint32_t tab) { return call(&TabViewPort::hide, tab); }
Result<void> run_tab_script(std::uint32_t tab, const std::string& script) {
  return call(&TabViewPort::run_script, tab, script);
}
Result<std::string> tab_script_answer(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit) {
  return call(&TabViewPort::script_answer, tab, script, limit);
}
Result<void> navigate_tab_view(std::uint32_t tab, const std::string& url) {
  return call(&TabViewPort::navigate, tab, url);
}
Result<std::string> tab_agent_script_answer(std::uint32_t tab, const std::string& script,
                                            std::chrono::milliseconds limit) {
  auto p = tab_port();
  // Refuses only a port that lacks the member; with no port at all, call() below gives the same
  // words.
  if (p && !p->agent_script_answer) return fail("there is no browser in this run");
  return call(&TabViewPort::agent_script_answer, tab, script, limit);
}
Result<void> reload_tab_view(std::uint32_t tab) { return call(&TabViewPort::reload, tab); }
Result<void> run_tab_keeper_script(std::uint32_t tab, const std::string& script) {
  auto p = tab_port();
  if (p && !p->keeper_script) return fail(std::string(kNoBrowser));
  return call(&TabViewPort::keeper_script, tab, script);
}
Result<std::string> tab_main_resource(std::uint32_t tab, std::chrono::milliseconds limit) {
  auto p = tab_port();
  if (p && !p->main_resource) return fail(std::string(kNoBrowser));
  return call(&TabViewPort::main_resource, tab, limit);
}
Result<void> focus_tab_view(std::uint32_t tab) { return call(&TabViewPort::focus, tab); }
Result<void> close_tab_view(std::uint32_t tab) { return call(&TabViewPort::close, tab); }

std::optional<std::string> tab_view_url(std::uint32_t tab, std::chrono::milliseconds limit) {
  auto p = tab_port();
  return p ? p->current_url(tab, limit) : std::nullopt;
}

std::optional<TabTls> tab_view_tls(std::uint32_t tab, std::chrono::milliseconds limit) {
  auto p = tab_port();
  return p ? p->tls(tab, limit) : std::nullopt;
}

bool clear_tab_google_cookies(std::uint32_t tab, std::function<void(std::uint64_t deleted)> answer) {
  auto p = tab_port();
  // On false, `answer` is dropped uncalled. True means only that the request was handed over, not
  // that cookies went.
  if (!p || !p->clear_google_cookies || !p->exists(tab)) return false;
  p->clear_google_cookies(tab, std::move(answer));
  return true;
}

namespace {

// The port when it has the member, for the calls a port may leave out.
template <class Member>
std::shared_ptr<const TabViewPort> port_with(Member member) {
  // Gives back the very copy it tested, so the caller's test and call see the same port. Null
  // stands for both no port and a missing member.
  auto p = tab_port();
  return p && (*p).*member ? p : nullptr;
}

}  // namespace

Result<void> open_hidden_view(const HiddenViewBuild& build) {
  auto p = port_with(&TabViewPort::open_hidden);
  if (!p) return fail(std::string(kNoBrowser));
  return p->open_hidden(build);
}

bool hidden_view_exists(const std::string& label) {
  auto p = port_with(&TabViewPort::hidden_exists);
  return p && p->hidden_exists(label);
}

Result<std::string> hidden_view_script(const std::string& label, const std::string& script,
                                       std::chrono::milliseconds limit) {
  auto p = port_with(&TabViewPort::hidden_script);
  if (!p) return fail(std::string(kNoBrowser));
  return p->hidden_script(label, script, limit);
}

Result<void> close_hidden_view(const std::string& label) {
  auto p = port_with(&TabViewPort::close_hidden);
  if (!p) return fail(std::string(kNoBrowser));
  return p->close_hidden(label);
}

// "browser-7", "browser-+7" and "browser-007" all give 7; "browser-", "browser-++7" and
// "browser-7x" give none.
std::optional<std::uint32_t> tab_id_of_label(std::string_view label) {
  if (!label.starts_with("browser-")) return std::nullopt;
  std::string_view digits = label.substr(8);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), core::is_ascii_digit)) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // A number too big for 32 bits, such as 4294967296, is refused here instead of wrapping to
  // another tab's id.
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string tab_label(std::uint32_t id) { return fmt::format("browser-{}", id); }

}  // namespace tamlix::core
