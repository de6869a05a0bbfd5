/*
 * Searches the page of one drawer tab by running a script in it and reading back the result.
 * browser_find picks the tab from a state snapshot, has find_script fill in the script's
 * placeholders, and turns the JSON answer into a Found. Between calls it keeps just whether the
 * last request had words.
 */
#include "browser/browser_find.hpp"

#include <atomic>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "core/text.hpp"

namespace tamlix::browser {

namespace {
std::atomic<bool> has_query{false};
}  // namespace

std::string find_script(const std::optional<std::string>& query, std::int64_t step) {
  // JSON quoting makes the words a single script literal, and invalid UTF-8 is replaced where dump
  // would otherwise throw.
  const std::string literal = query ? core::json::Json(core::first_chars(*query, 500)).dump(
                                          -1, ' ', false, core::json::Json::error_handler_t::replace)
                                    : std::string("null");
  std::string script = browser_tools::page_script("find");
  script = core::replace_all(std::move(script), "__CAP__", "1000");
  script = core::replace_all(std::move(script), "__STEP__", fmt::format("{}", step > 0 ? 1 : step < 0 ? -1 : 0));
  // The words go in last, so nothing in them is taken for a placeholder.
  return core::replace_all(std::move(script), "__Q__", literal);
}

Result<Found> browser_find(const std::optional<std::string>& query, std::int64_t step,
                           const std::optional<std::uint8_t>& pane) {
  // Stored before the checks below, so a search that then fails still counts as the last one.
  has_query.store(query && !query->empty());
  const BrowserState s = browser_snapshot();
  std::optional<std::uint32_t> tab = s.active;
  // The pane matters only in a split drawer; otherwise the active tab is searched.
  if (pane && s.split) tab = *pane == s.focus ? s.active : s.other;
  if (!tab || !find_tab(s, *tab)) return fail("nothing is open in the drawer");
  const auto answer = TAMLIX_TRY(browser_tools::page_json(*tab, find_script(query, step), std::chrono::seconds(3)));
  auto found = core::json::read_value<Found>(answer);
  if (!found) return fail(fmt::format("the page's answer is not a find result: {}", found.error()));
  return *found;
}

bool find_has_query() { return has_query.load(); }

}  // namespace tamlix::browser
