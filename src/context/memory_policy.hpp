#pragma once
// The owner's say over Dovrin's memory: the `memory` block of settings.json,
// the one test every reader and writer of the ledger asks first, the notice
// that says what is kept and where it goes, and the commands the memory
// pages call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "upkeep/filevault.hpp"

namespace tamlix::context {

// The block as stored; the defaults when the file or the key is missing.
// A file that cannot be read or parsed is an error naming it.
Result<core::MemorySettings> read_memory_settings(const std::filesystem::path& config_dir);

// Enabled, and acknowledged or with a ledger already in HQ; any failure reads as off.
bool memory_is_on(const std::filesystem::path& config_dir, const std::filesystem::path& hq_root);
// The same test on a block already read.
bool ledger_open(const core::MemorySettings& block, const std::filesystem::path& hq_root);

using MemoryState = core::MemoryStateReply;
MemoryState memory_state_of(const core::MemorySettings& block, const std::filesystem::path& hq_root);

// "setup" or "sensitive", exactly; anything else is refused, quoted.
enum class DisclosureTrigger { setup, sensitive };
Result<DisclosureTrigger> disclosure_trigger(std::string_view text);

// "Viviro", "Codex" or "Gemini" for a command-line brain's key.
std::optional<std::string> provider_name(std::string_view brain);

using upkeep::disk_encryption_state;

// The notice in Markdown with its placeholders filled.
std::string disclosure_text(std::string_view provider, std::string_view encryption);

struct Disclosure {
  std::string trigger;
  std::string text;
  std::string brain;
  std::string provider;
  std::string disk_encryption;
  bool acknowledged = false;
};
TAMLIX_RECORD(Disclosure,
  (trigger, req),
  (text, req),
  (brain, req),
  (provider, req),
  (disk_encryption, "diskEncryption", req),
  (acknowledged, req));

// What every memory command works with: the folders and the settings as loaded.
struct MemoryCommandContext {
  std::filesystem::path home;
  std::filesystem::path config_dir;
  core::Settings settings;
};
// Fails on a settings.json that cannot be read, instead of taking defaults.
Result<MemoryCommandContext> memory_command_context(const std::filesystem::path& config_dir,
                                                    const std::filesystem::path& home);

// The switches: one field of the block set under the settings write lock,
// every other field of settings.json kept as it is on disk.
enum class MemorySwitch { thinking, web_lookups, enabled };
Result<MemoryState> memory_set_switch(const MemoryCommandContext& ctx, MemorySwitch which, bool on);

// Stamps the trigger's acknowledgement once (its first stamp stays); "setup"
// also turns memory on. `start_ingest` runs after the save, and only for the
// first "setup" acknowledgement.
using StartIngest = std::function<void(const std::filesystem::path& hq_root, const std::filesystem::path& config_dir)>;
Result<MemoryState> memory_acknowledge(const MemoryCommandContext& ctx, DisclosureTrigger trigger,
                                       const StartIngest& start_ingest);

Result<Disclosure> memory_disclosure(const MemoryCommandContext& ctx, DisclosureTrigger trigger,
                                     const std::filesystem::path& sys_root);


}  // namespace tamlix::context
