#include "turn/holds.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "brain_setup/auth_code.hpp"
#include "core/app_log.hpp"
#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/events_records.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "turn/composer.hpp"

namespace tamlix::turn {

const std::string_view sign_in_code_sentence =
    "That looks like a sign-in code, so it was not sent to her or kept. Paste it in the Google sign-in box "
    "(Settings → Brains → Gemini).";

namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Ids of one process count from 1; add_hold skips those already in the file.
std::atomic<std::uint64_t> hold_id_counter{1};

bool is_dropped_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f; }

// One entry of the holds array that is not a hold, with why.
struct BadEntry {
  Json entry;
  std::string reason;
  bool secret = false;
};

struct ReadHolds {
  std::vector<core::StoredHold> holds;
  std::vector<BadEntry> bad;
};

std::string unreadable(const fs::path& path, std::string_view why) {
  return fmt::format("{} could not be read as held messages: {}", core::lossy_utf8(path.native()), why);
}

Result<ReadHolds> read_holds(const fs::path& path) {
  const std::string text = TAMLIX_TRY(core::read_text_or_error(path));
  ReadHolds out;
  if (core::trim_text(text).empty()) return out;
  auto doc = core::json::parse_text(text);
  if (!doc) return fail(unreadable(path, doc.error()));
  if (!doc->is_object()) return fail(unreadable(path, "the document is not an object"));
  auto list = doc->find("holds");
  if (list == doc->end()) return fail(unreadable(path, "missing field `holds`"));
  if (!list->is_array()) return fail(unreadable(path, "`holds` is not an array"));
  for (const Json& entry : *list) {
    auto hold = core::json::read_value<core::StoredHold>(entry);
    if (!hold) {
      out.bad.push_back(BadEntry{entry, hold.error(), false});
      continue;
    }
    if (hold->ts < 0) {
      out.bad.push_back(BadEntry{entry, "`ts` is not an unsigned integer", false});
      continue;
    }
    auto owner_text = refuse_sign_in_code(hold->text);
    if (!owner_text) {
      out.bad.push_back(BadEntry{entry, owner_text.error(), true});
      continue;
    }
    hold->text = std::move(*owner_text);
    out.holds.push_back(std::move(*hold));
  }
  return out;
}

// Appends the entries to the set-aside file, one JSON line each. A sign-in
// code is never kept: only the entry's id survives.
Result<void> set_aside(const fs::path& path, const std::vector<BadEntry>& bad) {
  const fs::path side = set_aside_path(path.parent_path());
  std::string text = TAMLIX_TRY(core::read_file_or_empty(side));
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (const BadEntry& b : bad) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["at"] = core::unix_now_secs();
    line["reason"] = b.reason;
    if (b.secret) {
      const auto id = b.entry.is_object() ? b.entry.find("id") : b.entry.end();
      line["id"] = (b.entry.is_object() && id != b.entry.end()) ? *id : Json();
    } else {
      line["entry"] = b.entry;
    }
    text += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '\n';
  }
  return core::write_file_atomic(side, text);
}

void log_passed_over(const fs::path& path, const std::vector<BadEntry>& bad) {
  for (const BadEntry& b : bad)
    core::debug_line(fmt::format("holds: passed over an entry of {} ({})", core::lossy_utf8(path.native()), b.reason));
}

// An owner text argument: a sign-in code fails the command as a bad argument.
Result<std::string> owner_text_arg(std::string_view command, std::string_view key, const std::string& text) {
  auto clean = refuse_sign_in_code(text);
  if (!clean) return fail(core::invalid_args(command, key, clean.error()));
  return clean;
}

Result<fs::path> data_folder_of(const HoldDeps& deps) {
  if (deps.data_folder) return deps.data_folder();
  return core::app_config_dir();
}

}  // namespace

std::string strip_control_chars(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return is_dropped_control(static_cast<unsigned char>(c)); }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_dropped_control(static_cast<unsigned char>(c))) out += c;
  return out;
}


Result<std::string> refuse_sign_in_code(std::string_view text) {
  std::string clean = strip_control_chars(text);
  // While a sign-in waits for a code, one word shaped like that code is refused too.
  if (brain_setup::contains_auth_code(clean) || brain_setup::looks_like_waiting_code(clean))
    return fail(std::string(sign_in_code_sentence));
  return clean;
}

bool is_blank_prompt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = core::next_utf8_char(text, i);
    if (!core::is_unicode_space(c) && !(c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))) return false;
  }
  return true;
}

fs::path holds_path(const fs::path& data_folder) { return data_folder / "holds.json"; }
fs::path set_aside_path(const fs::path& data_folder) { return data_folder / "holds-set-aside.jsonl"; }

Result<void> check_hold_text(std::string_view text) {
  if (is_blank_prompt(text)) return fail("nothing to hold.");
  if (text.size() > kHoldTextMaxBytes) return fail(fmt::format("that's over {} KiB, too long to hold.", kHoldTextMaxBytes / 1024));
  return {};
}

Result<std::vector<core::StoredHold>> read_holds_file(const fs::path& path) {
  ReadHolds read = TAMLIX_TRY(read_holds(path));
  log_passed_over(path, read.bad);
  return std::move(read.holds);
}

Result<std::vector<core::StoredHold>> read_holds_for_change(const fs::path& path) {
  ReadHolds read = TAMLIX_TRY(read_holds(path));
  if (read.bad.empty()) return std::move(read.holds);
  // Kept aside before the queue file is written without them; when that
  // cannot be done the change is refused and the file stays as it is.
  if (auto kept = set_aside(path, read.bad); !kept)
    return fail(unreadable(path, fmt::format("an entry could not be set aside: {}", kept.error())));
  for (const BadEntry& b : read.bad)
    core::debug_line(fmt::format("holds: set aside an entry of {} in {} ({})", core::lossy_utf8(path.native()),
                                 core::lossy_utf8(set_aside_path(path.parent_path()).native()), b.reason));
  TAMLIX_TRY(write_holds_file(path, read.holds));
  return std::move(read.holds);
}

Result<void> write_holds_file(const fs::path& path, const std::vector<core::StoredHold>& holds) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("{}: {}", core::lossy_utf8(folder.native()), ec.message()));
  }
  std::string text = core::json::write_pretty(core::StoredFile{holds});
  text += '\n';
  return core::write_file_atomic(path, text);
}

Result<std::vector<HoldView>> list_holds(const fs::path& path) {
  std::vector<core::StoredHold> holds = TAMLIX_TRY(read_holds_file(path));
  std::vector<HoldView> views;
  views.reserve(holds.size());
  for (const core::StoredHold& h : holds) views.push_back(hold_view(h));
  return views;
}

HoldView hold_view(const core::StoredHold& hold) { return hold; }

Result<std::string> add_hold(const HoldDeps& deps, const std::string& text, const std::optional<std::string>& ask_id) {
  if (deps.quick_lane_try) {
    if (auto quick = deps.quick_lane_try(text, ask_id)) return fmt::format("turn-{}", *quick);
  }
  const fs::path data = TAMLIX_TRY(data_folder_of(deps));
  const std::int64_t ts = core::unix_now_secs();
  TAMLIX_TRY(check_hold_text(text));
  const fs::path path = holds_path(data);
  std::string id;
  {
    core::FileLock lock = TAMLIX_TRY(core::with_file_lock(path));
    std::vector<core::StoredHold> holds = TAMLIX_TRY(read_holds_for_change(path));
    do {
      id = fmt::format("h-{}-{}", ts, hold_id_counter.fetch_add(1));
    } while (std::any_of(holds.begin(), holds.end(), [&](const core::StoredHold& h) { return h.id == id; }));
    holds.push_back(core::StoredHold{id, text, ts, ask_id});
    TAMLIX_TRY(write_holds_file(path, holds));
  }
  core::emit_holds_changed(data);
  if (deps.drain) deps.drain();
  return id;
}

Result<bool> edit_hold(const HoldDeps& deps, const std::string& id, const std::string& text) {
  const fs::path data = TAMLIX_TRY(data_folder_of(deps));
  if (is_blank_prompt(text)) return false;
  TAMLIX_TRY(check_hold_text(text));
  const fs::path path = holds_path(data);
  {
    core::FileLock lock = TAMLIX_TRY(core::with_file_lock(path));
    std::vector<core::StoredHold> holds = TAMLIX_TRY(read_holds_for_change(path));
    auto it = std::find_if(holds.begin(), holds.end(), [&](const core::StoredHold& h) { return h.id == id; });
    if (it == holds.end()) return false;
    it->text = text;
    TAMLIX_TRY(write_holds_file(path, holds));
  }
  core::emit_holds_changed(data);
  return true;
}

Result<bool> withdraw_hold(const HoldDeps& deps, const std::string& id) {
  const fs::path data = TAMLIX_TRY(data_folder_of(deps));
  const fs::path path = holds_path(data);
  {
    core::FileLock lock = TAMLIX_TRY(core::with_file_lock(path));
    std::vector<core::StoredHold> holds = TAMLIX_TRY(read_holds_for_change(path));
    const auto gone = std::erase_if(holds, [&](const core::StoredHold& h) { return h.id == id; });
    if (gone == 0) return false;
    TAMLIX_TRY(write_holds_file(path, holds));
  }
  core::emit_holds_changed(data);
  return true;
}

Result<std::string> dovrin_hold(const HoldDeps& deps, const std::string& prompt, const std::optional<std::string>& ask_id) {
  const std::string text = TAMLIX_TRY(owner_text_arg("dovrin_hold", "prompt", prompt));
  std::optional<std::string> ask;
  if (ask_id) {
    ask = lists::clean_id(*ask_id);
    if (!ask) return fail(fmt::format("not an ask id: {}", *ask_id));
  }
  // A report turn no longer waits for him.
  clear_composer_draft();
  return add_hold(deps, text, ask);
}

Result<bool> dovrin_hold_edit(const HoldDeps& deps, const std::string& id, const std::string& text) {
  return edit_hold(deps, id, TAMLIX_TRY(owner_text_arg("dovrin_hold_edit", "text", text)));
}

}  // namespace tamlix::turn
