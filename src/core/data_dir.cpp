/*
 * Turns environment variables, the link /proc/self/exe and a settings file beside the program into
 * the folders and names this copy works with. TAMLIX_INSTANCE passes through instance_name to
 * become a bundle id, which data_folder_for and data_folder_in join to the user's data folder.
 * app_config_dir puts the settings file first, while config_dir looks at TAMLIX_CONFIG_DIR
 * instead; neither sees the other's override. The one state kept here is the program path set by
 * use_program_file, under a mutex.
 */
#include "core/data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <glib.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view owner_bundle_id = "com.tamlix.app";

// Copies the value at once, because a later setenv may invalidate the pointer from getenv. A
// variable set to nothing comes back as an empty string, not as none.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value as a debug string: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Steps by whole characters and needs valid UTF-8, since g_utf8_next_char takes the length from
  // the lead byte alone.
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (g_unichar_iscntrl(c)) out += fmt::format("\\u{{{:x}}}", c);
        else out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  return out + "\"";
}

// The one rule for where a copy keeps its data: the user's data folder
// ($XDG_DATA_HOME when absolute, else ~/.local/share), then the bundle id.
// None without a home folder; an empty HOME counts as none, since a relative
// data folder would land in whatever the working folder is.
std::optional<fs::path> data_folder_for(std::string_view bundle_id) {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return data_folder_in(*home, bundle_id);
}

}  // namespace

fs::path data_folder_in(const fs::path& home, std::string_view bundle_id) {
  auto xdg = env("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset, empty or relative, home /home/u and id com.tamlix.app give
  // /home/u/.local/share/com.tamlix.app.
  fs::path base = xdg && xdg->starts_with('/') ? fs::path(*xdg) : home / ".local/share";
  return base / std::string(bundle_id);
}

std::optional<std::string> bundle_id_for(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  std::string_view n = trim_text(name);
  if (n.empty() || n.size() > 32) return std::nullopt;
  if (n[0] < 'a' || n[0] > 'z') return std::nullopt;
  for (char c : n) {
    // The id becomes a single folder name, so "/" and "." must stay out. Upper case is refused,
    // not folded: "Demo" gives none.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  // "app" would yield the owner's own id. Refused here, it still ends as that id in instance_name,
  // through the fallback there.
  if (n == "app" || n == "signin" || n == "phone") return std::nullopt;
  return fmt::format("com.tamlix.{}", n);
}

std::optional<std::string> instance_bundle_id(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  return bundle_id_for(*name);
}

std::string instance_name() {
  auto value = env("TAMLIX_INSTANCE");
  if (value && !is_valid_utf8(*value)) value.reset();
  if (auto id = instance_bundle_id(value)) return *id;
  return std::string(owner_bundle_id);
}

bool is_demo_instance() { return instance_name() == "com.tamlix.demo"; }

bool demo_available() { return !is_demo_instance() && !config_dir_override(); }

std::optional<fs::path> config_dir() {
  // Set but empty still counts as set and gives an empty path, not the default folder.
  if (auto dir = env("TAMLIX_CONFIG_DIR")) return fs::path(*dir);
  return data_folder_for(instance_name());
}

std::optional<fs::path> config_dir_override_beside(const fs::path& program) {
  auto text = read_text_or_error(program.parent_path() / "glass-material.txt");
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    // Without a "#", find gives npos and substr keeps the whole line. A "#" inside a path cuts the
    // value there too.
    line = line.substr(0, line.find('#'));
    line = trim_text(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!ascii_iequals(trim_text(line.substr(0, eq)), "config_dir")) continue;
    std::string_view value = trim_text(line.substr(eq + 1));
    // An empty value is passed over, so a later config_dir line can still count; a relative one
    // ends the search with a warning.
    if (value.empty()) continue;
    if (value.starts_with('/')) return fs::path(std::string(value));
    std::string warning =
        fmt::format("TAMLIX_DEBUG {} override {} is not absolute; ignoring it\n", "config_dir", quoted(value));
    (void)sys::write_fd(STDERR_FILENO, warning);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> config_dir_override() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return config_dir_override_beside(program);
}

Result<fs::path> app_config_dir() {
  if (auto dir = config_dir_override()) return *dir;
  if (auto dir = data_folder_for(instance_name())) return *dir;
  return fail("unknown path");
}

Result<fs::path> helpers_dir() {
  return TAMLIX_TRY(app_config_dir()) / "helpers";
}

std::optional<fs::path> python_dir() {
  // Takes the owner's id whichever instance runs, so the copies share one Python, and neither
  // override of the data folder moves it.
  auto dir = data_folder_for(owner_bundle_id);
  if (!dir) return std::nullopt;
  return *dir / "python";
}

std::vector<fs::path> python_cache_dirs() {
  if (instance_name() != owner_bundle_id) return {};
  auto dir = python_dir();
  if (!dir) return {};
  return {*dir / "cache"};
}

fs::path default_source_root(const fs::path& base) { return base / "Code" / "Tamlix"; }

fs::path home_dir() { return fs::path(env("HOME").value_or("")); }

namespace {

fs::path user_dir(const fs::path& home, GUserDirectory which, const char* usual) {
  const char* seen_home = g_get_home_dir();
  // The string from g_get_user_special_dir belongs to GLib and may be null, so it is tested, then
  // copied into a path.
  if (seen_home != nullptr && same_path(seen_home, home))
    if (const char* named = g_get_user_special_dir(which); named != nullptr && *named == '/')
      if (!same_path(named, home)) return fs::path(named);
  return home / usual;
}

}  // namespace

fs::path downloads_dir(const fs::path& home) { return user_dir(home, G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }

fs::path pictures_dir(const fs::path& home) { return user_dir(home, G_USER_DIRECTORY_PICTURES, "Pictures"); }

fs::path instance_dir_path() {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) return fs::path(*runtime) / "tamlix";
  // The uid keeps users apart in the shared /tmp: uid 1000 gives /tmp/tamlix-1000. Only the path
  // is built; no folder is created.
  return fs::path("/tmp") / fmt::format("tamlix-{}", ::getuid());
}

namespace {

std::mutex program_lock;
std::optional<fs::path> named_program;

}  // namespace

std::optional<fs::path> program_file() {
  {
    // Held just long enough to copy the named path; reading the link below touches no shared
    // state.
    std::lock_guard hold(program_lock);
    if (named_program) return named_program;
  }
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return program;
}

// Changes what later program_file calls return; a second call replaces the first.
// config_dir_override still follows /proc/self/exe, so the settings file is not looked for beside
// the named program.
void use_program_file(const fs::path& program) {
  std::lock_guard hold(program_lock);
  named_program = program;
}

}  // namespace tamlix::core
