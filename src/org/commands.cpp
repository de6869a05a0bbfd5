#include "org/commands.hpp"

#include <optional>
#include <string>

#include "core/json.hpp"
#include "org/org_chart.hpp"
#include "org/share_sheet.hpp"

namespace tamlix::org {
namespace {

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct ShareSheetArgs {
  std::string url;
  std::optional<std::string> title;
  Rect rect;
};
TAMLIX_ARGS(ShareSheetArgs, (url, req), (title, opt), (rect, req));

}  // namespace

void register_org_commands(core::CommandTable& table) {
  table.add<PathArgs>("read_org", [](const PathArgs& a) { return read_org(a.path); }, core::Runs::pool);
  table.add<core::NoArgs>(
      "share_sheet_available", [](const core::NoArgs&) { return share_sheet_available(); }, core::Runs::main);
  table.add<ShareSheetArgs>(
      "share_sheet", [](const ShareSheetArgs& a) { return share_sheet(a.url); }, core::Runs::main);
}

}  // namespace tamlix::org
