/*
 * Keeps one small JSON record of the state per design tool. Reading turns a missing or unparsable
 * file into an empty map, and writing builds on that reading: it takes the file lock, reads again,
 * changes one entry and replaces the file whole.
 */
#include "guards/design_mcp_state.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"
#include "design_docs/design_files.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

constexpr const char* state_file = "design-mcp.json";

struct DesignMcpFile {
  std::map<std::string, std::string> asked;
};
TAMLIX_RECORD(DesignMcpFile, (asked));

}  // namespace

std::optional<std::string> read_design_file(const fs::path& path) { return design_docs::read_config_text(path); }

std::map<std::string, std::string> read_design_mcp_state(const fs::path& folder) {
  auto text = read_design_file(folder / state_file);
  if (!text) return {};
  auto file = core::json::read_text<DesignMcpFile>(*text);
  if (!file) return {};
  return std::move(file->asked);
}

void write_design_mcp_state(const fs::path& folder, core::DesignTool tool, std::string_view state) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path file = folder / state_file;
  auto lock = core::with_file_lock(file);
  if (!lock) return;
  // Read under the lock, so two writers at once do not drop each other's entry. An unusable file
  // reads as empty and is replaced by this one entry.
  DesignMcpFile content{read_design_mcp_state(folder)};
  content.asked[std::string(core::json::word_of(tool))] = std::string(state);
  [[maybe_unused]] auto written = core::write_file_atomic(file, core::json::write_pretty(content));
}

}  // namespace tamlix::guards
