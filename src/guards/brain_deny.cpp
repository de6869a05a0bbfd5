#include "guards/brain_deny.hpp"

#include "guards/backstop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_cli.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view secret_hook_switch = "--secret-hook";
constexpr std::string_view viviro_hook_matcher = "Bash|Edit|Write|MultiEdit|NotebookEdit";
constexpr std::string_view agy_missing_deny =
    R"({"decision":"deny","reason":"The Tamlix guard is not where Tamlix put it, so nothing ran. Tell him to open Tamlix again."})";

std::string text_of(const fs::path& p) { return core::lossy_utf8(p.string()); }

// Characters a shell reads as part of a plain word.
bool plain_shell_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

std::string single_quoted(std::string_view text) { return "'" + core::replace_all(std::string(text), "'", "'\\''") + "'"; }

// The hook command Viviro runs: the path in double quotes; a path holding a
// character that double quotes do not hold literally is single-quoted instead.
std::string viviro_hook_command(const fs::path& executable) {
  const std::string exe = core::replace_all(text_of(executable), "\\", "/");
  if (exe.find_first_of("\"$`!") != std::string::npos)
    return fmt::format("{} {}", single_quoted(exe), secret_hook_switch);
  return fmt::format("\"{}\" {}", exe, secret_hook_switch);
}

fs::path owner_grants_path(const fs::path& data) { return data / "protect" / "folder-grants.json"; }

// The owner's grants: HQ's permission rules, and the folders he allowed for
// good from the data folder's record (HQ's own list can be written by agents).
Json hq_grants(const fs::path& data, const fs::path& home) {
  Json grants = Json::object();
  if (const std::string hq = core::load_settings(data, home).hq_root; !hq.empty()) {
    auto text = core::read_file_or_empty(fs::path(hq) / ".viviro" / "settings.json");
    const std::string_view body = core::without_bom(text ? std::string_view(*text) : std::string_view());
    const Json doc = core::json::parse_text(body).value_or(Json());
    if (doc.is_object())
      if (auto perms = doc.find("permissions"); perms != doc.end() && perms->is_object())
        if (auto list = perms->find("allow"); list != perms->end() && list->is_array() && !list->empty())
          grants["allow"] = *list;
  }
  if (auto folders = owner_folder_grants(data); !folders.empty()) grants["additionalDirectories"] = folders;
  return grants;
}

std::string viviro_settings_text(const fs::path& data, const fs::path& home, const std::optional<fs::path>& executable) {
  Json permissions = Json::object();
  permissions["deny"] = protected_deny_rules(data, home);
  const Json grants = hq_grants(data, home);
  for (auto it = grants.begin(); it != grants.end(); ++it) permissions[it.key()] = it.value();
  Json doc = Json::object();
  doc["permissions"] = std::move(permissions);
  if (executable) {
    Json hook = {{"type", "command"}, {"command", viviro_hook_command(*executable)}, {"timeout", 30}};
    Json entry = {{"matcher", viviro_hook_matcher}, {"hooks", Json::array({hook})}};
    doc["hooks"] = {{"PreToolUse", Json::array({entry})}};
  }
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json agy_hooks_entry() {
  Json hook = {{"type", "command"}, {"command", "sh ./tamlix-guard.sh"}, {"timeout", 150}};
  Json entry = {{"matcher", "*"}, {"hooks", Json::array({hook})}};
  return {{"PreToolUse", Json::array({entry})}};
}

bool is_link_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The file's text when it can be read (a missing file is ""), else none.
std::optional<std::string> current_text(const fs::path& p) {
  auto text = core::read_file_or_empty(p);
  if (!text) return std::nullopt;
  return *text;
}

std::mutex places_lock;
std::optional<SecretGuardPlaces> places;

// Removes the request-header files a call left behind; how many went.
int remove_leftover_headers(const fs::path& data) {
  int removed = 0;
  for (const auto& [folder, prefix] : protected_name_prefixes(data)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (it->symlink_status(kind_ec).type() != fs::file_type::regular || kind_ec) continue;
      if (!it->path().filename().string().starts_with(prefix)) continue;
      std::error_code rm_ec;
      if (fs::remove(it->path(), rm_ec)) ++removed;
    }
  }
  return removed;
}

// Antigravity's command-line tool, found as her turns find it.
bool agy_installed(const fs::path& data, const fs::path& home) {
  const auto found =
      find_brain_cli(core::Brain::gemini, home, core::current_providers(core::load_settings(data, home)).binaries);
  return found && found->filename() == "agy";
}

}  // namespace

std::string rule_path(const fs::path& path) {
  const std::string p = core::replace_all(text_of(path), "\\", "/");
  const bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
  if (drive) return "//" + std::string(1, static_cast<char>(p[0] | 0x20)) + p.substr(2);
  return "/" + p;
}

std::vector<std::string> protected_deny_rules(const fs::path& data, const fs::path& home) {
  std::vector<std::string> rules;
  auto add = [&](const std::string& p) {
    rules.push_back(fmt::format("Read({})", p));
    rules.push_back(fmt::format("Edit({})", p));
  };
  for (const auto& [path, folder] : policy_protected_files(data, home)) {
    const std::string p = rule_path(path);
    add(folder ? fmt::format("{}/**", p) : p);
  }
  for (const auto& [folder, prefix] : protected_name_prefixes(data))
    add(fmt::format("{}/{}*", rule_path(folder), prefix));
  const std::string runs = rule_path(data / "runs");
  for (std::string_view name : {"browser-mcp.json", "handoff.ticket"}) {
    rules.push_back(fmt::format("Read({}/**/{})", runs, name));
    rules.push_back(fmt::format("Edit({}/**/{})", runs, name));
  }
  for (std::string_view fragment : PROTECTED_FRAGMENTS) rules.push_back(fmt::format("Bash(*{}*)", fragment));
  return rules;
}

std::string toml_quote(std::string_view text) {
  try {
    return Json(std::string(text)).dump();
  } catch (const Json::exception&) {
    return "\"\"";
  }
}

std::vector<std::string> codex_deny_entries(const std::vector<ProtectedItem>& items) {
  std::vector<std::string> lines;
  for (const ProtectedItem& item : items) {
    std::string pattern;
    switch (item.kind) {
      case ProtectedItem::Kind::file:
      case ProtectedItem::Kind::folder:
        pattern = text_of(item.path);
        break;
      case ProtectedItem::Kind::name_prefix:
        pattern = fmt::format("{}/{}*", text_of(item.path), item.name);
        break;
      case ProtectedItem::Kind::named_file:
        pattern = fmt::format("{}/**/{}", text_of(item.path), item.name);
        break;
    }
    lines.push_back(fmt::format("{} = \"none\"", toml_quote(pattern)));
  }
  return lines;
}

std::string secret_hook_shell_command(const fs::path& executable) {
  const std::string exe = text_of(executable);
  // Only a plain path goes unquoted: the command runs through a shell.
  if (plain_shell_text(exe)) return fmt::format("{} {}", exe, secret_hook_switch);
  return fmt::format("{} {}", single_quoted(exe), secret_hook_switch);
}

std::string codex_hook_args(const fs::path& executable) {
  return fmt::format("hooks.PreToolUse=[{{matcher=\"*\", hooks=[{{type=\"command\", command={}, timeout=150}}]}}]",
                     toml_quote(secret_hook_shell_command(executable)));
}

bool version_takes_profiles(std::string_view out) {
  const std::size_t first = out.find_first_of("0123456789");
  if (first == std::string_view::npos) return false;
  std::string_view rest = out.substr(first);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view major_text = rest.substr(0, dot);
  rest.remove_prefix(dot + 1);
  std::string_view minor_text = rest.substr(0, rest.find('.'));
  while (!minor_text.empty() && (minor_text.back() < '0' || minor_text.back() > '9')) minor_text.remove_suffix(1);
  auto whole = [](std::string_view t, std::uint64_t& v) {
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size();
  };
  std::uint64_t major = 0, minor = 0;
  if (!whole(major_text, major) || !whole(minor_text, minor)) return false;
  return major != 0 || minor >= 154;
}

bool cli_takes_profiles(const fs::path& command, std::string_view path_value) {
  core::Command run;
  run.program = command.string();
  run.args = {"--version"};
  run.env_set = {{"PATH", std::string(path_value)}};
  run.output_cap = 4096;
  // Codex reads its folder's .env whatever it is asked: inside a sandbox
  // where nothing is writable.
  contain_step(run, step_places(core::home_dir(), core::config_dir(), StateWrites::none), path_value);
  auto ran = core::run_script_with_timeout(run, "codex --version", 20);
  if (!ran || ran->stdout.empty()) return false;
  return version_takes_profiles(ran->stdout);
}

bool write_file_via_temp(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return false;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return false;
  return core::write_file_atomic(path, bytes, mode).has_value();
}

BrainDenyFiles brain_deny_files(const fs::path& data, const fs::path& home, const std::optional<fs::path>& executable) {
  BrainDenyFiles files;
  files.viviro_settings = viviro_settings_text(data, home, executable);
  std::vector<std::string> lines{fmt::format("{} = \"read\"", toml_quote(text_of(app_data_dir_path(home))))};
  for (std::string& line : codex_deny_entries(protected_items(data, home))) lines.push_back(std::move(line));
  for (const std::string& line : lines) files.codex_deny += line + "\n";
  if (executable) files.codex_hook = codex_hook_args(*executable) + "\n";
  return files;
}

std::vector<std::string> owner_folder_grants(const fs::path& data) {
  std::vector<std::string> out;
  auto text = core::read_file_or_empty(owner_grants_path(data));
  if (!text || text->empty()) return out;
  const Json doc = core::json::parse_text(*text).value_or(Json());
  if (!doc.is_object()) return out;
  if (auto list = doc.find("additionalDirectories"); list != doc.end() && list->is_array())
    for (const Json& entry : *list)
      if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) out.push_back(entry.get<std::string>());
  return out;
}

Result<void> record_owner_folder_grants(const fs::path& data, const std::vector<std::string>& folders) {
  const fs::path file = owner_grants_path(data);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not make {}: {}", text_of(file.parent_path()), core::os_error_text(ec.value())));
  fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::vector<std::string> kept = owner_folder_grants(data);
  bool changed = false;
  for (const std::string& folder : folders)
    if (std::ranges::find(kept, folder) == kept.end()) {
      kept.push_back(folder);
      changed = true;
    }
  if (!changed) return {};
  Json doc = Json::object();
  doc["additionalDirectories"] = kept;
  if (!write_file_via_temp(file, doc.dump(2) + "\n", 0600)) return fail(fmt::format("could not write {}", text_of(file)));
  return {};
}

Result<void> forget_owner_folder_grant(const fs::path& data, const fs::path& folder) {
  const fs::path file = owner_grants_path(data);
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::vector<std::string> kept = owner_folder_grants(data);
  std::string gone = folder.lexically_normal().string();
  while (gone.size() > 1 && gone.ends_with('/')) gone.pop_back();
  const std::size_t before = kept.size();
  std::erase_if(kept, [&](const std::string& f) {
    const std::string n = fs::path(f).lexically_normal().string();
    return n == gone || (n.size() > gone.size() && n.starts_with(gone) && n[gone.size()] == '/');
  });
  if (kept.size() == before) return {};
  Json doc = Json::object();
  doc["additionalDirectories"] = kept;
  if (!write_file_via_temp(file, doc.dump(2) + "\n", 0600)) return fail(fmt::format("could not write {}", text_of(file)));
  return {};
}

Result<void> write_brain_deny_config(const fs::path& data, const fs::path& home,
                                     const std::optional<fs::path>& executable) {
  const fs::path protect = data / "protect";
  std::error_code ec;
  fs::create_directories(protect, ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  fs::permissions(protect, fs::perms::owner_all, fs::perm_options::replace, ec);

  const BrainDenyFiles files = brain_deny_files(data, home, executable);
  const std::pair<const char*, const std::string*> order[] = {{"viviro-settings.json", &files.viviro_settings},
                                                              {"codex-deny.txt", &files.codex_deny},
                                                              {"codex-hook.txt", &files.codex_hook}};
  for (const auto& [name, text] : order) {
    const fs::path file = protect / name;
    if (current_text(file) == *text) continue;
    if (!write_file_via_temp(file, *text, 0600)) return fail(fmt::format("could not write {}", text_of(file)));
  }
  return {};
}

fs::path agy_hooks_json_path(const fs::path& home) { return home / ".gemini" / "config" / "hooks.json"; }
fs::path agy_guard_script_path(const fs::path& home) { return home / ".gemini" / "config" / "tamlix-guard.sh"; }

std::string agy_guard_script_text(const fs::path& executable) {
  const std::string exe = core::replace_all(text_of(executable), "'", "'\\''");
  return fmt::format(
      "#!/bin/sh\n"
      "# Tamlix's guard for Antigravity (secret files, sends). Written by Tamlix; with Tamlix gone it answers \"ask\" "
      "(agy's own default).\n"
      "exe='{}'\n"
      "if [ -x \"$exe\" ]; then exec \"$exe\" --brain-adapter agy-hook; fi\n"
      "if [ -n \"${{TAMLIX_GUARD_CONFIG:-}}\" ]; then printf '%s\\n' '{}'; exit 0; fi\n"
      "printf '%s\\n' '{{\"decision\":\"ask\"}}'\n",
      exe, agy_missing_deny);
}

std::optional<std::string> write_agy_hooks_entry(std::string_view text) {
  Json doc = Json::object();
  if (!core::trim_text(text).empty()) {
    auto parsed = core::json::parse_text(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    doc = std::move(*parsed);
  }
  const Json entry = agy_hooks_entry();
  if (auto it = doc.find("tamlix_guard"); it != doc.end() && *it == entry) return std::nullopt;
  doc["tamlix_guard"] = entry;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool agy_hooks_have_guard(std::string_view text) {
  auto parsed = core::json::parse_text(text);
  return parsed && parsed->is_object() && !write_agy_hooks_entry(text);
}

bool ensure_agy_guard(const fs::path& home, const fs::path& executable) {
  const fs::path hooks = agy_hooks_json_path(home);
  const fs::path script = agy_guard_script_path(home);
  if (is_link_at(hooks) || is_link_at(script)) return false;
  const std::string script_text = agy_guard_script_text(executable);
  if (current_text(script) != script_text && !write_file_via_temp(script, script_text, 0755)) return false;
  const std::optional<std::string> text = current_text(hooks);
  if (!text) return false;
  if (auto updated = write_agy_hooks_entry(*text)) return write_file_via_temp(hooks, *updated, 0644);
  return agy_hooks_have_guard(text->empty() ? std::string_view("{}") : std::string_view(*text));
}

bool agy_guard_in_place(const fs::path& home, const std::optional<fs::path>& executable) {
  if (!executable) return false;
  if (current_text(agy_guard_script_path(home)) != agy_guard_script_text(*executable)) return false;
  const std::optional<std::string> hooks = current_text(agy_hooks_json_path(home));
  return hooks && agy_hooks_have_guard(*hooks);
}

int lock_down_protected_files(const fs::path& data, const fs::path& home) {
  int changed = 0;
  for (const auto& [path, folder] : policy_protected_files(data, home)) {
    const auto st = core::sys::stat(path, false);
    if (!st || S_ISLNK(st->st_mode)) continue;
    if (S_ISDIR(st->st_mode) != folder) continue;
    const mode_t wanted = folder ? 0700 : 0600;
    if ((st->st_mode & 07777) == wanted) continue;
    if (core::sys::chmod(path, wanted)) ++changed;
  }
  return changed;
}

std::optional<fs::path> find_program_in(std::string_view name, std::string_view path_value) {
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const fs::path dir(std::string(path_value.substr(start, end - start)));
    start = end + 1;
    if (!dir.is_absolute()) continue;
    const fs::path candidate = dir / std::string(name);
    if (core::is_runnable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<SecretGuardPlaces> recorded_secret_guard_places() {
  std::lock_guard lock(places_lock);
  return places;
}

void forget_secret_guard_places() {
  std::lock_guard lock(places_lock);
  places.reset();
}

int secret_guard_startup(const fs::path& data, const fs::path& home) {
  const std::optional<fs::path> executable = own_executable();
  {
    std::lock_guard lock(places_lock);
    places = SecretGuardPlaces{data, home, executable};
  }
  if (auto written = write_brain_deny_config(data, home, executable); !written)
    core::debug_linef("secret guard: {}", written.error());
  const int removed = remove_leftover_headers(data);
  if (removed > 0) core::debug_linef("secret guard: removed {} leftover request header file(s)", removed);
  if (executable && agy_installed(data, home) && !ensure_agy_guard(home, *executable))
    core::debug_line("secret guard: Antigravity's hooks.json could not take Tamlix's hook; agy is not protected");
  return removed;
}

void refresh_brain_deny_config() {
  const std::optional<SecretGuardPlaces> at = recorded_secret_guard_places();
  if (!at) return;
  if (auto written = write_brain_deny_config(at->data, at->home, at->executable); !written)
    core::debug_linef("secret guard: {}", written.error());
}

std::optional<fs::path> running_app_bundle() {
  std::optional<fs::path> exe = own_executable();
  if (!exe) return std::nullopt;
  std::error_code ec;
  if (fs::path canon = fs::canonical(*exe, ec); !ec) exe = canon;
  for (fs::path p = exe->parent_path(); !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
