#include "upkeep/commands.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/web_url.hpp"
#include "upkeep/filevault.hpp"
#include "upkeep/uploads.hpp"
#include "upkeep/plan_limits.hpp"
#include "upkeep/usage.hpp"

namespace tamlix::upkeep {
namespace {

struct StorageFreeArgs {
  std::vector<std::string> ids;
};
TAMLIX_ARGS(StorageFreeArgs, (ids, req));

// A header value with anything but tabs and printable ASCII counts as absent.
std::string plain_header(const core::Call& call, std::string_view name) {
  const std::string value = call.header(name).value_or("");
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
  return plain ? value : std::string();
}

}  // namespace

Result<AttachedFile> attach_file(const core::Call& call) {
  const auto* body = std::get_if<core::Bytes>(&call.args);
  if (!body) return fail("no file came with that drop.");
  const std::string name = core::lossy_utf8(core::percent_decoded_bytes(plain_header(call, "x-file-name")));
  const std::string type = plain_header(call, "x-file-type");
  const auto data_dir = TAMLIX_TRY(core::app_config_dir());
  const StoredUpload kept = TAMLIX_TRY(keep_upload(data_dir, name, type, body->data, upload_date()));
  core::debug_linef("attach_file: saved {} ({} bytes, {})", kept.id, kept.size, kept.kind);
  return AttachedFile{kept.name, kept.size, kept.kind, line_for(kept.name, kept.path, kept.size)};
}

using core::Runs;

void register_upkeep_commands(core::CommandTable& table, ProjectFolders project_folders) {
  // Both read run records and streams, the plan limits Codex's logs too.
  table.add<ReadUsageArgs>("read_usage", read_usage, Runs::pool);
  table.add<core::NoArgs>("read_plan_limits", [](const core::NoArgs&) { return read_plan_limits(); }, Runs::pool);
  // Walking HQ and measuring folders can take a minute; removing them too.
  table.add<core::NoArgs>(
      "storage_scan", [folders = std::move(project_folders)](const core::NoArgs&) { return storage_scan(folders); },
      Runs::pool);
  // Reads sysfs for the disk that holds HQ.
  table.add<core::NoArgs>(
      "filevault_status", [](const core::NoArgs&) -> Result<std::string> { return read_filevault_state(); },
      Runs::pool);
  // Writes up to 50 MiB and may turn a picture into a JPEG.
  table.add<core::NoArgs>(
      "attach_file", [](const core::NoArgs&, const core::Call& call) { return attach_file(call); }, Runs::pool);
  table.add<StorageFreeArgs>(
      "storage_free", [](const StorageFreeArgs& a) -> Result<FreeAnswer> { return free_storage(a.ids); }, Runs::pool);
}

}  // namespace tamlix::upkeep
