/*
 * Waits a while after a page load, asks the page for its collected script errors and writes one
 * log line about them. The probe drops its work when the tab no longer shows the loaded address;
 * otherwise it writes either the read failure or the line that page_health_line makes of the
 * answer.
 */
#include "window/page_health.hpp"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "window/pages.hpp"

namespace tamlix::window {
namespace {

// The message as it may stand in the log: no control characters, 160 at most.
std::string clean_message(const std::string& msg) {
  // Control characters out, 300 characters at most, then 160.
  return core::first_chars(clean_portrait_line(msg), 160);
}

}  // namespace

std::string page_health_line(std::uint32_t tab, const std::string& url, const std::string& answer_text) {
  std::string prefix = fmt::format("browser: tab {} {}: ", tab, url);
  auto any = core::json::parse_text(answer_text).value_or(core::json::Json());
  // The errors key tells a real answer from the '{}' the probe's script gives when the page has no
  // health function.
  if (!any.is_object() || !any.contains("errors"))
    return prefix + "the page's health script did not run";
  PageHealth health = core::json::read_text<PageHealth>(answer_text).value_or(PageHealth{});
  // The count includes errors the page did not keep: 2 records with more = 3 read as "5 script
  // error(s)", followed by two records.
  std::uint64_t n = health.errors.size() + static_cast<std::uint64_t>(health.more);
  std::string line = prefix;
  if (n == 0) {
    line += "no script errors";
  } else {
    std::string records;
    for (const auto& e : health.errors) {
      if (!records.empty()) records += " | ";
      records += e.from.empty() ? fmt::format("{}: {}", e.kind, clean_message(e.msg))
                                : fmt::format("{}: {} ({})", e.kind, clean_message(e.msg), e.from);
    }
    line += fmt::format("{} script error(s): {}", n, records);
  }
  if (health.ipc) line += "; the web view's fixed window.ipc was on the page";
  return line;
}

void probe_page_health(std::uint32_t tab, const std::string& loaded_url, const HealthProbe& probe) {
  // This blocks the calling thread for the whole delay, so it must not be the one that runs the
  // window.
  std::this_thread::sleep_for(probe.delay);
  // The address is asked for after the wait, since the tab may have closed or moved on meanwhile.
  auto now = probe.tab_url(tab);
  if (!now || *now != loaded_url) return;  // the tab is gone or has moved on
  auto answer = probe.page_json(tab, "(window.__tamlixHealth ? window.__tamlixHealth() : '{}')");
  if (!answer) {
    probe.write_line(fmt::format("browser: tab {} {}: no health read ({})", tab, loaded_url, answer.error()));
    return;
  }
  probe.write_line(page_health_line(tab, loaded_url, *answer));
}

}  // namespace tamlix::window
