#include "guards/secret_guard.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/guard.hpp"
#include "guards/permissions.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string_view secret_hook_no_config =
    "Tamlix guard: this brain's secret guard was given no Tamlix data folder (TAMLIX_GUARD_CONFIG is not set), so it "
    "cannot tell what is secret and nothing ran. Tell him; opening Tamlix again and starting the run anew sets it.";

const std::string_view secret_hook_no_home =
    "Tamlix guard: this brain's secret guard cannot find the home folder (HOME is not set), so it cannot tell what is "
    "secret and nothing ran. Tell him.";

namespace {


std::string trimmed_text(const fs::path& p) {
  std::string s = core::lossy_utf8(p.string());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (!s.empty() && s.find_first_not_of('/') == std::string::npos) s = "/";
  return s;
}

fs::path lexical_normal(const fs::path& p) {
  std::vector<std::string> parts;
  const bool absolute = p.is_absolute();
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "/" || s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(s);
  }
  fs::path out = absolute ? fs::path("/") : fs::path();
  for (const auto& s : parts) out /= s;
  return out;
}

std::vector<std::string> variants_of(const fs::path& p) {
  std::vector<std::string> v{trimmed_text(p)};
  std::error_code ec;
  if (fs::exists(p, ec)) {
    fs::path canon = fs::canonical(p, ec);
    if (!ec) v.push_back(trimmed_text(canon));
  }
  return v;
}

bool equals_or_below(const std::string& candidate, const std::string& folder) {
  if (candidate == folder) return true;
  if (folder == "/") return candidate.starts_with('/');
  return candidate.size() > folder.size() && candidate.starts_with(folder) && candidate[folder.size()] == '/';
}

std::string file_name_of(const std::string& candidate) {
  auto slash = candidate.rfind('/');
  return slash == std::string::npos ? candidate : candidate.substr(slash + 1);
}

std::string parent_of(const std::string& candidate) {
  auto slash = candidate.rfind('/');
  if (slash == std::string::npos) return "";
  return trimmed_text(fs::path(candidate.substr(0, slash == 0 ? 1 : slash)));
}

// The character at or before a byte offset, decoded (0 when none or invalid).
gunichar char_before(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(at - start));
}

bool is_name_char(gunichar c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) return false;
  return core::is_unicode_alnum(c);
}

bool has_bounded_occurrence(std::string_view text, std::string_view needle, bool open_end) {
  if (needle.empty()) return false;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at > 0 && is_name_char(char_before(text, at))) continue;
    const std::size_t end = at + needle.size();
    if (!open_end && end < text.size()) {
      const gunichar after =
          g_utf8_get_char_validated(text.data() + end, static_cast<gssize>(text.size() - end));
      if (is_name_char(after)) continue;
    }
    return true;
  }
  return false;
}

std::vector<std::string> data_folder_tail(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) pieces.push_back(core::lower_text(path.substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = pieces.size(); i-- > 0;)
    if (pieces[i].starts_with("com.tamlix.")) return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.end()};
  return {};
}

std::string joined(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += pieces[i];
  }
  return out;
}

bool skipped_key(const std::string& key) {
  const std::string k = core::lower_text(key);
  return k.find("content") != std::string::npos || k.find("code") != std::string::npos || k == "instruction" ||
         k == "message" || k == "text" || k == "body";
}

void collect(const Json& value, const std::string& home, std::vector<std::string>& out) {
  if (value.is_string()) {
    std::string s(core::trim_text(value.get_ref<const std::string&>()));
    if (s.size() > 4096 || s.find('\n') != std::string::npos) return;
    if (s.starts_with("file://")) s.erase(0, 7);
    if (s.starts_with("~/")) s = (fs::path(home) / s.substr(2)).string();
    if (s.starts_with('/')) out.push_back(s);
  } else if (value.is_array()) {
    for (const Json& v : value) collect(v, home, out);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!skipped_key(it.key())) collect(it.value(), home, out);
  }
}

void collect_texts(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  else if (value.is_array() || value.is_object())
    for (const Json& v : value) collect_texts(v, out);
}

}  // namespace

std::vector<std::pair<fs::path, bool>> policy_protected_files(const fs::path& data, const fs::path& home) {
  return {
      {data / "phone.json", false},
      {data / "phone", true},
      {data / "apns", true},
      {data / "brain-keys.json", false},
      {data / "account.json", false},
      {data / "apps/developer.json", false},
      {data / "apps/purchase-account.json", false},
      {data / "apps/device.json", false},
      {data / "apps/signing-key.json", false},
      {data / "apps/developer-mode.json", false},
      {data / "tessmoor", true},
      {home / ".tessmoor", true},
      {data / "apps/stores.json", false},
      {data / "apps/reviewer", false},
      {data / "speech/key", false},
      {data / "apps/mail-account.json", false},
      // Company calendars' passwords an earlier build kept outside the keyring.
      {data / "caldav-passwords.json", false},
      {data / "protect", true},
      // The web views' website data (cookies, storage) and their HTTP cache.
      {data / "webkit/data", true},
      {data / "webkit/cache", true},
  };
}

std::vector<std::pair<fs::path, std::string>> protected_name_prefixes(const fs::path& data) {
  return {{data / "submit", "auth-"}};
}

std::vector<ProtectedItem> protected_items(const fs::path& data, const fs::path& home) {
  std::vector<ProtectedItem> items;
  for (auto& [path, folder] : policy_protected_files(data, home))
    items.push_back({folder ? ProtectedItem::Kind::folder : ProtectedItem::Kind::file, path, ""});
  for (auto& [folder, prefix] : protected_name_prefixes(data))
    items.push_back({ProtectedItem::Kind::name_prefix, folder, prefix});
  items.push_back({ProtectedItem::Kind::named_file, data / "runs", "browser-mcp.json"});
  // Each turn's hand-off ticket proves a dispatch as the turn's own.
  items.push_back({ProtectedItem::Kind::named_file, data / "runs", "handoff.ticket"});
  return items;
}

bool mentions_protected(std::string_view text, const std::vector<ProtectedItem>& items) {
  for (std::string_view f : PROTECTED_FRAGMENTS)
    if (text.find(f) != std::string_view::npos) return true;
  for (const ProtectedItem& item : items) {
    std::string needle;
    if (item.kind == ProtectedItem::Kind::file || item.kind == ProtectedItem::Kind::folder)
      needle = core::lossy_utf8(item.path.string());
    else if (item.kind == ProtectedItem::Kind::name_prefix)
      needle = core::lossy_utf8((item.path / item.name).string());
    if (!needle.empty() && text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// Each item's path as written and as it resolves.
std::vector<std::vector<std::string>> item_variants(const std::vector<ProtectedItem>& items) {
  std::vector<std::vector<std::string>> out;
  out.reserve(items.size());
  for (const ProtectedItem& item : items) out.push_back(variants_of(item.path));
  return out;
}

std::vector<ProtectedIndex::Tail> item_tails(const std::vector<ProtectedItem>& items) {
  std::vector<ProtectedIndex::Tail> out;
  out.reserve(items.size());
  for (const ProtectedItem& item : items) {
    std::vector<std::string> pieces = data_folder_tail(core::lossy_utf8(item.path.string()));
    ProtectedIndex::Tail tail;
    if (item.kind == ProtectedItem::Kind::name_prefix) {
      pieces.push_back(core::lower_text(item.name));
      tail.open_end = true;
    } else if (item.kind == ProtectedItem::Kind::named_file) {
      pieces.push_back(core::lower_text(item.name));
    }
    if (pieces.size() >= 2) {
      tail.whole = joined(pieces, 0, pieces.size());
      for (std::size_t j = 1; j < pieces.size(); ++j) {
        std::string rest = joined(pieces, j, pieces.size());
        if (j == 1 && rest.find_first_of("./") == std::string::npos) continue;
        tail.splits.emplace_back(joined(pieces, 0, j), std::move(rest));
      }
    }
    out.push_back(std::move(tail));
  }
  return out;
}

bool path_inside_items(const fs::path& path, const std::vector<ProtectedItem>& items,
                       const std::vector<std::vector<std::string>>& variants) {
  std::vector<std::string> candidates{trimmed_text(lexical_normal(path))};
  std::error_code ec;
  if (fs::exists(path, ec)) {
    fs::path canon = fs::canonical(path, ec);
    if (!ec) candidates.push_back(trimmed_text(canon));
  }
  for (const std::string& c : candidates) {
    for (std::size_t n = 0; n < items.size(); ++n) {
      const ProtectedItem& item = items[n];
      for (const std::string& v : variants[n]) {
        switch (item.kind) {
          case ProtectedItem::Kind::file:
            if (c == v) return true;
            break;
          case ProtectedItem::Kind::folder:
            if (equals_or_below(c, v)) return true;
            break;
          case ProtectedItem::Kind::name_prefix:
            if (file_name_of(c).starts_with(item.name) && parent_of(c) == v) return true;
            break;
          case ProtectedItem::Kind::named_file:
            if (file_name_of(c) == item.name && equals_or_below(c, v)) return true;
            break;
        }
      }
    }
  }
  return false;
}

bool mentions_relocated_tail(std::string_view text_in, const std::vector<ProtectedIndex::Tail>& tails) {
  const std::string text = core::lower_text(text_in);
  for (const ProtectedIndex::Tail& tail : tails) {
    if (tail.whole.empty()) continue;
    if (has_bounded_occurrence(text, tail.whole, tail.open_end)) return true;
    for (const auto& [head, rest] : tail.splits)
      if (has_bounded_occurrence(text, head, false) && has_bounded_occurrence(text, rest, tail.open_end)) return true;
  }
  return false;
}

}  // namespace

ProtectedIndex index_protected(const std::vector<ProtectedItem>& items) {
  return {&items, item_variants(items), item_tails(items)};
}

bool path_inside(const fs::path& path, const std::vector<ProtectedItem>& items) {
  return path_inside_items(path, items, item_variants(items));
}

bool path_inside(const fs::path& path, const ProtectedIndex& index) {
  return path_inside_items(path, *index.items, index.variants);
}

bool mentions_relocated_path(std::string_view text, const std::vector<ProtectedItem>& items) {
  return mentions_relocated_tail(text, item_tails(items));
}

bool mentions_relocated_path(std::string_view text, const ProtectedIndex& index) {
  return mentions_relocated_tail(text, index.tails);
}

std::vector<std::string> collect_hook_paths(const Json& value, const std::string& home) {
  std::vector<std::string> out;
  collect(value, home, out);
  return out;
}

std::vector<std::string> tool_input_texts(const Json& value) {
  std::vector<std::string> out;
  collect_texts(value, out);
  return out;
}

bool touches_protected_path(const Json& tool_input, const std::optional<std::string>& command,
                            const std::vector<ProtectedItem>& items, const std::string& home) {
  if (command && mentions_protected(*command, items)) return true;
  const std::vector<std::string> paths = collect_hook_paths(tool_input, home);
  const auto variants = item_variants(items);
  for (const std::string& p : paths)
    if (path_inside_items(p, items, variants) || mentions_protected(p, items)) return true;
  std::string text = command.value_or("");
  for (const std::string& p : paths) text += " " + p;
  return mentions_relocated_path(text, items);
}

std::string join_quoted_pieces(std::string_view command) {
  std::string out;
  std::size_t i = 0;
  while (i < command.size()) {
    const char c = command[i];
    if (c == '\'' || c == '"') {
      std::size_t k = i + 1;
      while (k < command.size() && command[k] == ' ') ++k;
      if (k < command.size() && command[k] == '+') {
        ++k;
        while (k < command.size() && command[k] == ' ') ++k;
        if (k < command.size() && (command[k] == '\'' || command[k] == '"')) {
          i = k + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::vector<std::string> command_path_words(std::string_view joined_command, const std::string& cwd) {
  static constexpr std::string_view separators = " \t\n;|&()<>,='\"`{}";
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= joined_command.size()) {
    std::size_t end = joined_command.find_first_of(separators, start);
    if (end == std::string_view::npos) end = joined_command.size();
    const std::string_view w = joined_command.substr(start, end - start);
    start = end + 1;
    if (w.empty() || w.front() == '$' || w.front() == '-' || w.front() == '%') continue;
    paths.push_back(w.front() == '/' ? std::string(w) : (fs::path(cwd) / std::string(w)).string());
  }
  return paths;
}

std::string secret_hook_deny(std::string_view reason) { return pretooluse_answer("deny", reason); }

std::string agy_hook_answer(std::string_view decision, std::string_view reason) {
  Json answer = {{"decision", std::string(decision)}};
  if (!reason.empty()) answer["reason"] = std::string(reason);
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> guard_send_check(const fs::path& run_folder, const Json& input) {
  const fs::path data = data_folder_of_run(run_folder).value_or(fs::path());
  const Permissions perms = read_permissions_json(data);
  const ToolCallJudgement judgement = describe_tool_call(input, perms);
  if (std::holds_alternative<AllowCall>(judgement)) return std::nullopt;
  if (const auto* deny = std::get_if<DenyCall>(&judgement)) return deny->reason;
  auto answer = ask_gate_server(run_folder, std::get<OutwardAction>(judgement));
  if (!answer)
    return fmt::format(
        "Tamlix's guard could not check this send ({}), so nothing was sent. Tell him what you wanted to send.",
        answer.error());
  switch (answer->verdict) {
    case Verdict::block:
      return fmt::format(
          "Tamlix's guard stopped this: {}. Nothing was sent. Tell him what you wanted to do; he can do it himself "
          "or ask you again more plainly.",
          answer->reason);
    case Verdict::ask:
      return fmt::format(
          "Tamlix's guard wants his yes first: {}. This brain cannot ask him, so nothing was sent: tell him what you "
          "wanted to send and to whom.",
          answer->reason);
    case Verdict::allow:
      break;
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
