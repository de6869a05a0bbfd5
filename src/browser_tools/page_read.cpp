/*
 * Runs a script in a drawer tab and turns its answer into JSON or a typed snapshot, with each
 * failure returned as readable text. The two JSON readers differ only in the core call that runs
 * the script: both first check that the tab has a view, then hand the answer text to
 * parse_page_answer. page_snapshot builds on the agents' reader. sign_in_host runs no script and
 * judges a tab by its flag and address alone.
 */
#include "browser_tools/page_read.hpp"

#include <fmt/format.h>

#include "browser_tools/page_scripts.hpp"
#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser_tools {

Result<core::json::Json> parse_page_answer(const std::string& text) {
  auto parsed = core::json::parse_text(text);
  if (!parsed) return fail(fmt::format("the page's answer is not JSON: {}", parsed.error()));
  return std::move(*parsed);
}

Result<core::json::Json> page_json(std::uint32_t tab, const std::string& script, std::chrono::milliseconds wait) {
  if (!core::tab_view_exists(tab)) return fail("nothing is open in that tab");
  return parse_page_answer(TAMLIX_TRY(core::tab_script_answer(tab, script, wait)));
}

Result<core::json::Json> agent_page_json(std::uint32_t tab, const std::string& script, std::chrono::milliseconds wait) {
  if (!core::tab_view_exists(tab)) return fail("nothing is open in that tab");
  return parse_page_answer(TAMLIX_TRY(core::tab_agent_script_answer(tab, script, wait)));
}

Result<PageSnapshot> page_snapshot() {
  auto tab = core::drawer_screen_tab();
  if (!tab) return fail("nothing is open in the browser");
  // In the agents' own script world, so the page's scripts cannot dress up what a turn is told.
  const core::json::Json answer = TAMLIX_TRY(agent_page_json(*tab, page_script("snapshot"), std::chrono::milliseconds(1500)));
  auto snapshot = core::json::read_value<PageSnapshot>(answer);
  if (!snapshot) return fail(fmt::format("the page's answer is not a snapshot: {}", snapshot.error()));
  return std::move(*snapshot);
}

// The protected flag wins before the address is looked at, so a protected tab counts even with an
// unreadable address. A null protected_host skips that check and leaves the flag and kSignInHosts
// to decide.
bool sign_in_host(bool protected_tab, std::string_view url, bool (*protected_host)(std::string_view host)) {
  if (protected_tab) return true;
  auto parsed = core::parse_web_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return false;
  if (protected_host != nullptr && protected_host(parsed->host)) return true;
  for (std::string_view host : kSignInHosts)
    if (core::host_in_domain(parsed->host, host)) return true;
  return false;
}

}  // namespace tamlix::browser_tools
