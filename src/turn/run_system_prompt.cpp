/*
 * Builds the system prompt file of a brain run and keeps the process's record of which prompts
 * were sent lately. The fold appends HQ's VIVIRO.md to the turn's prompt file, writes the result
 * beside it and returns the paths to exclude. Stamping hashes a prompt file's text into a key and
 * says whether that key is still warm. Once the run has left its stream.jsonl, the cache check may
 * erase the stamp again. Stamps live in one mutex-guarded map in memory, so a restart begins with
 * each key cold.
 */
#include "turn/run_system_prompt.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "brains/engines.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "turn/run_tools.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view FOLDED_NAME = "append-system-prompt-viviro.md";
// An exclude path holding one of these characters makes the whole fold give up.
constexpr std::string_view GLOB_CHARS = "*?[]{}()!+@";

// Guards the map from prompt_cache_stamps; hold it for as long as an iterator or reference into
// the map is in use.
std::mutex& stamps_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::int64_t>& prompt_cache_stamps() {
  static std::map<std::string, std::int64_t> stamps;
  return stamps;
}

// VIVIRO.md is HQ's, where an agent can put a pipe in its place: the one
// reader answers at once whatever stands there.
std::optional<std::string> read_text(const fs::path& file) {
  // The result has two layers, and an empty one at either level comes back as none.
  auto text = core::read_regular(file);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Only used inside this process, so any stable 64-bit hash serves (FNV-1a).
std::uint64_t text_hash(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (char c : bytes) mix(static_cast<unsigned char>(c));
  // One closing byte that valid UTF-8 text cannot contain is mixed in after the text.
  mix(0xFF);
  return h;
}

}  // namespace

// Each early return is none, so a fold happens completely or not at all. The exclude list is
// settled before the prompt is written, so a path that cannot be excluded leaves no folded file
// behind.
std::optional<FoldedPrompt> fold_hq_instructions(core::Brain brain, const fs::path& hq,
                                                 const fs::path& system_prompt_file) {
  std::error_code ec;
  const fs::path agents = hq / "AGENTS.md";
  // symlink_status does not follow links, so even a dangling AGENTS.md link counts as present and
  // stops the fold.
  if (brains::brain_engine(brain).reads_agents_md && fs::exists(fs::symlink_status(agents, ec)))
    return std::nullopt;

  const fs::path viviro_md = hq / "VIVIRO.md";
  // The size is asked first so that a huge file is not read. It is checked again after the read
  // because the file can grow in between. 65536 bytes still pass, 65537 do not.
  const auto size = fs::file_size(viviro_md, ec);
  if (ec || size > FOLD_LIMIT_BYTES) return std::nullopt;
  const std::optional<std::string> instructions = read_text(viviro_md);
  if (!instructions || instructions->size() > FOLD_LIMIT_BYTES) return std::nullopt;
  const std::string_view trimmed = core::trim_text(*instructions);
  if (trimmed.empty()) return std::nullopt;

  std::vector<std::string> excludes;
  add_once(excludes, viviro_md.string());
  // Through a symlink the real path differs from the plain one, and both are listed; otherwise
  // add_once drops the repeat. A failed canonical, as for a missing AGENTS.md, leaves just the
  // plain path.
  if (const fs::path real = fs::canonical(viviro_md, ec); !ec) add_once(excludes, real.string());
  add_once(excludes, agents.string());
  if (const fs::path real = fs::canonical(agents, ec); !ec) add_once(excludes, real.string());
  for (const std::string& path : excludes)
    if (path.find_first_of(GLOB_CHARS) != std::string::npos) return std::nullopt;

  const std::optional<std::string> base = read_text(system_prompt_file);
  if (!base) return std::nullopt;
  const std::string folded = fmt::format(
      "{}\n\n# viviroMd\nCodebase and user instructions are shown below. Be sure to adhere to these instructions. "
      "IMPORTANT: These instructions OVERRIDE any default behavior and you MUST follow them exactly as written.\n\n"
      "Contents of {} (project instructions, checked into the codebase):\n\n{}\n",
      *base, viviro_md.string(), trimmed);

  const fs::path out = system_prompt_file.parent_path() / FOLDED_NAME;
  // A missing or unreadable file compares unequal to the text and is written; one that already
  // matches is left alone.
  if (read_text(out) != folded && !core::write_file_atomic(out, folded)) return std::nullopt;
  return FoldedPrompt{.system_prompt_file = out, .exclude_paths = std::move(excludes)};
}

PromptCacheKey stamp_prompt_cache(const std::string& model, const fs::path& system_prompt_file, bool has_mcp_config,
                                  std::uint32_t flags, bool signin) {
  return stamp_prompt_cache(model, system_prompt_file, has_mcp_config, flags, signin, core::unix_now_secs());
}

PromptCacheKey stamp_prompt_cache(const std::string& model, const fs::path& system_prompt_file, bool has_mcp_config,
                                  std::uint32_t flags, bool signin, std::int64_t now) {
  // An unreadable prompt file is hashed as empty text, so the run still gets a key.
  const std::string text = read_text(system_prompt_file).value_or("");
  // Whatever varies here gives a run its own stamp. The bools print as words, so a signed-in run
  // with an MCP config and skills ends in "|btrue|mfalse|strue|k1".
  const std::string key =
      fmt::format("{}|{:016x}|b{}|m{}|s{}{}{}", model, text_hash(text), has_mcp_config,
                  (flags & brains::FLAG_CONNECTORS) != 0, (flags & brains::FLAG_SKILLS) != 0, signin ? "|k1" : "",
                  (flags & brains::FLAG_PAGE_MAKER) != 0 ? "|p1" : "");
  // Lookup and stamping share one lock, so of two runs starting together with a new key just one
  // is told it is cold.
  std::lock_guard lock(stamps_lock());
  auto& stamps = prompt_cache_stamps();
  // A warm hit does not renew the stamp: one made at 1000 is warm through 3999, and at 4000 the
  // key is cold and stamped afresh. A stamp later than `now`, after the clock went back, also
  // counts as cold.
  if (const auto it = stamps.find(key); it != stamps.end() && it->second <= now && now - it->second <= CACHE_WARM_SECS)
    return PromptCacheKey{.key = key, .warm = true};
  stamps[key] = now;
  return PromptCacheKey{.key = key, .warm = false};
}

void check_cache_reads(const fs::path& run_folder, const std::string& key, bool warm) {
  std::ifstream in(run_folder / "stream.jsonl", std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // A cheap text test that spares parsing most other lines; the parsed type below decides.
    if (line.find("\"assistant\"") == std::string::npos) continue;
    const auto value = core::json::parse_text(line).value_or(core::json::Json());
    if (!value.is_object() || value.value("type", core::json::Json()) != "assistant") continue;
    if (!warm) return;
    const auto message = value.find("message");
    if (message == value.end() || !message->is_object()) return;
    const auto usage = message->find("usage");
    if (usage == message->end() || !usage->is_object()) return;
    const auto reads = usage->find("cache_read_input_tokens");
    if (reads == usage->end() || !reads->is_number_integer()) return;
    const auto count = reads->get<std::int64_t>();
    // Tested unsigned first, because a count beyond the signed range could turn negative in
    // `count` and look like a low one.
    if (reads->is_number_unsigned() && reads->get<std::uint64_t>() >= static_cast<std::uint64_t>(CACHE_READ_FLOOR))
      return;
    // 9999 withdraws the key and 10000 keeps it; a negative count proves nothing and leaves the
    // stamp.
    if (count >= 0 && count < CACHE_READ_FLOOR) {
      std::lock_guard lock(stamps_lock());
      prompt_cache_stamps().erase(key);
    }
    return;
  }
}

void forget_prompt_cache_stamps() {
  std::lock_guard lock(stamps_lock());
  prompt_cache_stamps().clear();
}

}  // namespace tamlix::turn
