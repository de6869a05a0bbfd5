/*
 * Extracts the organisation chart from the JSON embedded in an HTML page. read_org loads and
 * checks the page text, then parse_org_page cuts out the script element and parses its contents.
 */
#include "org/org_chart.hpp"

#include <fmt/format.h>

#include "core/files.hpp"

namespace tamlix::org {

namespace fs = std::filesystem;

Result<OrgData> parse_org_page(std::string_view page) {
  constexpr std::string_view open_tag = "<script id=\"org-data\"";
  constexpr std::string_view close_tag = "</script>";
  const std::string not_found = "<script id=\"org-data\"> tag not found";
  const std::size_t at = page.find(open_tag);
  if (at == std::string_view::npos) return fail(not_found);
  // Searching on for the bracket lets other attributes, such as a type, follow the id.
  const std::size_t gt = page.find('>', at);
  if (gt == std::string_view::npos) return fail(not_found);
  const std::size_t end = page.find(close_tag, gt + 1);
  if (end == std::string_view::npos) return fail(not_found);
  // The writer escapes "</" as "<\/", which the JSON reader turns back.
  auto data = core::json::read_text<OrgData>(page.substr(gt + 1, end - gt - 1));
  if (!data) return fail(fmt::format("org-data JSON did not parse: {}", data.error()));
  return data;
}

Result<std::optional<OrgData>> read_org(const core::FileBelow& file) {
  auto text = core::read_regular(file);
  if (!text) return fail(fmt::format("could not read ORG.html: {}", text.error()));
  // A missing page is a success without a chart, whereas a page lacking the tag is an error.
  if (!*text) return std::optional<OrgData>{};
  // Checked before parsing, so a wrongly encoded page gets its own message.
  if (!core::is_valid_utf8(**text)) return fail("could not read ORG.html: stream did not contain valid UTF-8");
  return std::optional<OrgData>{TAMLIX_TRY(parse_org_page(**text))};
}

}  // namespace tamlix::org
