#include "org/org_chart.hpp"

#include <system_error>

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
  const std::size_t gt = page.find('>', at);
  if (gt == std::string_view::npos) return fail(not_found);
  const std::size_t end = page.find(close_tag, gt + 1);
  if (end == std::string_view::npos) return fail(not_found);
  // The writer escapes "</" as "<\/", which the JSON reader turns back.
  auto data = core::json::read_text<OrgData>(page.substr(gt + 1, end - gt - 1));
  if (!data) return fail(fmt::format("org-data JSON did not parse: {}", data.error()));
  return data;
}

Result<std::optional<OrgData>> read_org(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return std::optional<OrgData>{};
  auto text = core::read_text_or_error(path);
  if (!text) return fail(fmt::format("could not read ORG.html: {}", text.error()));
  return std::optional<OrgData>{TAMLIX_TRY(parse_org_page(*text))};
}

}  // namespace tamlix::org
