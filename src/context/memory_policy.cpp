#include "context/memory_policy.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/files.hpp"
#include "core/json.hpp"

namespace tamlix::context {

namespace fs = std::filesystem;

Result<core::MemorySettings> read_memory_settings(const fs::path& config_dir) {
  const fs::path file = core::settings_path(config_dir);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return core::MemorySettings{};
  auto text = core::read_settings_file(config_dir);
  if (!text) return fail(text.error());
  auto doc = core::json::parse_text(*text);
  if (!doc) return fail(fmt::format("{}: {}", file.string(), doc.error()));
  if (!doc->is_object()) return fail(fmt::format("{}: the settings are not a JSON object", file.string()));
  auto it = doc->find("memory");
  if (it == doc->end()) return core::MemorySettings{};
  auto block = core::json::read_value<core::MemorySettings>(*it);
  if (!block) return fail(fmt::format("{}: {}", file.string(), block.error()));
  return block;
}

bool ledger_open(const core::MemorySettings& block, const fs::path& hq_root) {
  if (!block.enabled) return false;
  if (block.setup_ack) return true;
  if (hq_root.empty()) return false;
  struct stat st {};
  return ::stat((hq_root / "Team" / "Memory" / "ledger.sqlite").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool memory_is_on(const fs::path& config_dir, const fs::path& hq_root) {
  auto block = read_memory_settings(config_dir);
  return block && ledger_open(*block, hq_root);
}

}  // namespace tamlix::context
