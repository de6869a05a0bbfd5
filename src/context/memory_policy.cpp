/*
 * Reads the `memory` block of settings.json, decides from it and from the ledger file whether
 * memory may be used, and carries out the commands that change or explain it. The commands that
 * change something take the settings write lock, read the block afresh from disk, alter it, save,
 * and answer with a state built from what was just saved. The disclosure path writes nothing: it
 * picks a provider name, asks for the disk encryption state and fills both into a fixed notice.
 * The strict block reader sits under both paths, so a settings file it refuses stops a command
 * before anything is saved.
 */
#include "context/memory_policy.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/state_words.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/report_bodies.hpp"

namespace tamlix::context {

namespace fs = std::filesystem;

Result<core::MemorySettings> read_memory_settings(const fs::path& config_dir) {
  const fs::path file = core::settings_path(config_dir);
  // A missing file is the one stat failure that means defaults. Other stat errors fall through to
  // the read below, so that a file which exists but can't be used comes back as an error and not
  // as a fresh block.
  if (core::sys::stat_quietly(file, true).err == ENOENT) return core::MemorySettings{};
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

// The order of the tests is the rule. Switched off wins over everything, even an existing ledger;
// a setup stamp is then enough without touching the disk; and with no stamp a regular file at the
// ledger's path stands in for it. An empty `hq_root` is turned away before a path is built from
// it.
bool ledger_open(const core::MemorySettings& block, const fs::path& hq_root) {
  if (!block.enabled) return false;
  if (block.setup_ack) return true;
  if (hq_root.empty()) return false;
  auto st = core::sys::stat(lists::ledger_sqlite_path(hq_root), true);
  return st && S_ISREG(st->st_mode);
}

bool memory_is_on(const fs::path& config_dir, const fs::path& hq_root) {
  auto block = read_memory_settings(config_dir);
  return block && ledger_open(*block, hq_root);
}

MemoryState memory_state_of(const core::MemorySettings& block, const fs::path& hq_root) {
  return core::memory_state_reply(block, ledger_open(block, hq_root));
}

Result<DisclosureTrigger> disclosure_trigger(std::string_view text) {
  if (text == "setup") return DisclosureTrigger::setup;
  if (text == "sensitive") return DisclosureTrigger::sensitive;
  return fail(fmt::format("not a disclosure trigger: {}", core::quoted_state_text(text)));
}

std::optional<std::string> provider_name(std::string_view brain) {
  if (brain == "viviro") return "Viviro";
  if (brain == "codex") return "Codex";
  if (brain == "gemini") return "Gemini";
  return std::nullopt;
}

namespace {

// Mutable under the settings write lock: the block as on disk goes into the
// loaded settings, so a file the settings reader refuses cannot reset it.
Result<core::Settings> load_for_change(const MemoryCommandContext& ctx) {
  core::MemorySettings block = TAMLIX_TRY(read_memory_settings(ctx.config_dir));
  core::Settings settings = core::load_settings(ctx.config_dir, ctx.home);
  settings.memory = std::move(block);
  return settings;
}

// The bracketed placeholders are matched letter for letter in `disclosure_text`. Reword one here
// without changing it there and it stays in the notice the owner reads.
constexpr std::string_view kNotice =
    "**What I keep, and where it goes.**\n"
    "- I keep a searchable record of everything your teams do (requests, decisions, reports) and of our "
    "conversations, in one file on this computer, `Team/Memory/ledger.sqlite`. It isn't uploaded anywhere, and it "
    "isn't in any backup I control.\n"
    "- **When something in it is relevant, I include a few lines of it in what I send to <Viviro / Codex / "
    "Gemini>.** That's the only place it goes, and it's covered by your agreement with <provider>. If you handle "
    "other people's information (tenants, clients, staff), check that your plan with them allows it.\n"
    "- **Your teams' own reports aren't filtered.** When one of your teams writes a report, <provider> reads it in "
    "full, and so do I. The filtering applies only to what I keep in memory.\n"
    "- Before anything goes into memory I try to remove account numbers, balances, SSNs and tax IDs, addresses, and "
    "names and contact details of anyone who isn't you. **I'll miss some.** You can see what was removed, search "
    "what was kept, and delete any of it.\n"
    "- By default I keep only the title, date and team of your teams' reports; their full contents can be turned on "
    "per team in Settings → Memory. You can switch memory off, and off means nothing is read, written or kept.\n"
    "- Disk encryption is **<on / off>** on this computer. <If off: \"Without it, anyone with your disk can read "
    "your files, including this one. Encrypt the disk (LUKS) when you next install your system.\">\n";

// The search goes on after the inserted text, so a replacement that contains `from` isn't replaced
// again: "a" to "aa" ends instead of growing for ever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string disclosure_text(std::string_view provider, std::string_view encryption) {
  std::string text(kNotice);
  constexpr std::string_view open = "<If off: \"";
  constexpr std::string_view close = "\">";
  if (auto a = text.find(open); a != std::string::npos) {
    if (auto b = text.find(close, a + open.size()); b != std::string::npos) {
      // "on" drops the whole passage, markers and advice together. Other values, an unknown state
      // included, keep the advice and lose just the markers around it.
      if (encryption == "on") text.erase(a, b + close.size() - a);
      else {
        // The closing marker goes first because erasing at `b` leaves `a` where it was. Erasing
        // the 10-character opening first would move the closing one and make `b` wrong.
        text.erase(b, close.size());
        text.erase(a, open.size());
      }
    }
  }
  replace_all(text, "<Viviro / Codex / Gemini>", provider);
  replace_all(text, "<provider>", provider);
  // Whatever is neither "on" nor "off" is shown as "unconfirmed", so an undetermined state isn't
  // passed off as an answer.
  replace_all(text, "<on / off>", encryption == "on" ? "on" : encryption == "off" ? "off" : "unconfirmed");
  std::string out;
  // Trims the end of each line and joins the lines with newlines between them. This takes away the
  // space left before the dropped advice when the disk is encrypted, and also the notice's final
  // newline.
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

Result<MemoryCommandContext> memory_command_context(const fs::path& config_dir, const fs::path& home) {
  core::MemorySettings block = TAMLIX_TRY(read_memory_settings(config_dir));
  MemoryCommandContext ctx{home, config_dir, core::load_settings(config_dir, home)};
  ctx.settings.memory = std::move(block);
  return ctx;
}

Result<MemoryState> memory_set_switch(const MemoryCommandContext& ctx, MemorySwitch which, bool on) {
  // Held from the read to the save, so that two changes can't both start from the same file and
  // one undo the other. The settings come from disk again because the copy in `ctx` may be older
  // by now.
  std::lock_guard guard(core::settings_write_lock());
  core::Settings settings = TAMLIX_TRY(load_for_change(ctx));
  switch (which) {
    case MemorySwitch::thinking: settings.memory.thinking = on; break;
    case MemorySwitch::web_lookups: settings.memory.web_lookups = on; break;
    case MemorySwitch::enabled: settings.memory.enabled = on; break;
  }
  TAMLIX_TRY(core::save_settings(ctx.config_dir, settings));
  // Switching `enabled` on doesn't by itself open the ledger: with no setup stamp and no ledger
  // file, `ledger_open` still answers false in this reply.
  return memory_state_of(settings.memory, settings.hq_root);
}

Result<MemoryState> memory_acknowledge(const MemoryCommandContext& ctx, DisclosureTrigger trigger,
                                       const StartIngest& start_ingest) {
  bool first_setup = false;
  core::Settings settings;
  {
    // The inner scope frees the lock before `start_ingest` runs. `settings` is declared outside it
    // because the callback and the reply need the saved values afterwards.
    std::lock_guard guard(core::settings_write_lock());
    settings = TAMLIX_TRY(load_for_change(ctx));
    auto& block = settings.memory;
    const std::string now = core::utc_stamp(core::unix_now_secs());
    if (trigger == DisclosureTrigger::setup) {
      // Must be worked out before the stamp is written, or it would come out false even the first
      // time. A repeated setup keeps the old stamp but still turns memory back on.
      first_setup = !block.setup_ack;
      if (first_setup) block.setup_ack = now;
      block.enabled = true;
    } else if (!block.sensitive_ack) {
      block.sensitive_ack = now;
    }
    TAMLIX_TRY(core::save_settings(ctx.config_dir, settings));
  }
  // Until now every ingest kick found memory off: this is the first one.
  if (first_setup && start_ingest) start_ingest(settings.hq_root, ctx.config_dir);
  return memory_state_of(settings.memory, settings.hq_root);
}

Result<Disclosure> memory_disclosure(const MemoryCommandContext& ctx, DisclosureTrigger trigger,
                                     const fs::path& sys_root) {
  const auto& s = ctx.settings;
  // Encryption is asked about the folder that holds HQ, or about the home folder while no HQ is
  // set.
  const fs::path folder = s.hq_root.empty() ? ctx.home : fs::path(s.hq_root);
  Disclosure d;
  d.trigger = trigger == DisclosureTrigger::setup ? "setup" : "sensitive";
  d.disk_encryption = disk_encryption_state(sys_root, folder);
  std::optional<std::string> provider;
  // The assignment inside the condition is meant: the first brain in the order with a known
  // display name wins and nameless ones are passed over. An order of "other", "codex" gives
  // "Codex". If none has a name, the configured brain is tried, then "Viviro".
  for (const auto& brain : core::current_providers(s).order) {
    if ((provider = provider_name(brain))) break;
  }
  if (!provider) provider = provider_name(s.brain);
  d.provider = provider.value_or("Viviro");
  d.brain = d.provider;
  d.acknowledged = trigger == DisclosureTrigger::setup ? s.memory.setup_ack.has_value()
                                                       : s.memory.sensitive_ack.has_value();
  d.text = disclosure_text(d.provider, d.disk_encryption);
  return d;
}

}  // namespace tamlix::context
