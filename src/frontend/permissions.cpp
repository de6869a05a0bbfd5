/*
 * Decides what a window may do: which operations it may call, which addresses it may open, which
 * commands it may run and which file paths it may use. The operation tables are turned once into a
 * map from operation to window grants, and a service call passes when a grant's pattern matches
 * the window's label. The grants handed back carry a flag for the command scope. The other checks
 * do not consult that map; they judge their own arguments by their own rules. A refusal comes back
 * as an error holding a sentence.
 */
#include "frontend/permissions.hpp"

#include <fnmatch.h>

#include <re2/re2.h>

#include <fmt/format.h>

namespace tamlix::frontend {
namespace {

// The standard set of queries, events and page-side building that every one
// of the three windows may use.
constexpr std::string_view kBaseOperations[] = {
    // application
    "app|name", "app|version", "app|identifier", "app|bundle_type", "app|shell_version", "app|supports_windows",
    "app|listen", "app|unlisten",
    // events
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    // images
    "image|from_rgba", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // menus
    "menu|new", "menu|default", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at",
    "menu|items", "menu|get", "menu|popup", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_windows_menu", "menu|set_as_help_menu", "menu|text", "menu|set_text", "menu|is_enabled",
    "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked", "menu|set_icon",
    // paths
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
    "path|basename", "path|is_absolute",
    // resources
    "resources|close",
    // tray
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_show_menu_on_left_click",
    // web views
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size", "webview|internal_toggle_devtools",
    // windows
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized", "window|is_maximized",
    "window|is_focused", "window|is_decorated", "window|is_resizable", "window|is_maximizable",
    "window|is_minimizable", "window|is_closable", "window|is_visible", "window|is_enabled",
    "window|is_always_on_top", "window|title", "window|theme", "window|activity_name", "window|scene_identifier",
    "window|current_monitor", "window|primary_monitor", "window|monitor_from_point", "window|available_monitors",
    "window|cursor_position", "window|internal_toggle_maximize"};

// An operation beyond the base set, with one flag for each kind of window. `command_scope` is
// copied into every grant the row yields.
struct Extra {
  std::string_view operation;
  bool main, popup, sheets, command_scope;
};

constexpr Extra kExtraOperations[] = {
    {"fs|exists", true, false, false, false},
    {"fs|read_dir", true, false, false, false},
    {"fs|read_text_file", true, false, false, false},
    {"fs|stat", true, false, false, false},
    {"opener|open_url", true, true, false, false},
    {"opener|reveal_item_in_dir", true, true, false, false},
    {"opener|open_path", true, false, false, false},
    {"shell|execute", true, false, false, true},
    {"window|set_theme", true, true, false, false},
    {"window|start_dragging", true, false, false, false},
    {"window|close", false, false, true, false},
};

// The order must stay in step with the `on` flags in build_authority: main, popup, sheets. The
// last entry is a pattern, so a label such as "purchase-sheet-7" falls under it.
constexpr std::string_view kWindows[] = {"main", "popup", "purchase-sheet-*"};

PermissionAuthority build_authority() {
  PermissionAuthority a;
  // Base operations are granted to all three window patterns, with the command scope flag off.
  for (auto op : kBaseOperations)
    for (auto w : kWindows) a.grants[std::string(op)].push_back({std::string(w), false});
  for (const auto& e : kExtraOperations) {
    auto& list = a.grants[std::string(e.operation)];
    const bool on[] = {e.main, e.popup, e.sheets};
    // "opener|open_url" has the flags true, true, false, so it gets grants for "main" and "popup"
    // alone.
    for (std::size_t i = 0; i < 3; ++i)
      if (on[i]) list.push_back({std::string(kWindows[i]), e.command_scope});
  }
  return a;
}

// Each argument fills one of the two fields and leaves the other empty; an empty validator is what
// marks a fixed word.
struct ScopedArg {
  std::string_view fixed;      // used when `validator` is empty
  std::string_view validator;  // a regular expression the caller's argument must match whole
};

// `name` is what the caller asks for, `cmd` the program that goes first in the result, and `args`
// stand in command-line order.
struct ScopedEntry {
  std::string_view name, cmd;
  std::vector<ScopedArg> args;
};

// The validators demand a leading "/", "--format=" or "--since=", so a caller's word cannot become
// some other git option. The string views point at literals, which outlive the static list.
const std::vector<ScopedEntry>& command_scope() {
  static const std::vector<ScopedEntry> entries = {
      {"git-log",
       "git",
       {{"-C", {}}, {{}, "^/[^\\x00]+$"}, {"log", {}}, {"--date=iso-strict", {}}, {{}, "^--format=[^\\x00]+$"},
        {{}, "^--since=[^\\x00]+$"}}},
      {"git-version", "git", {{"--version", {}}}},
  };
  return entries;
}

std::string with_program(std::string_view with) { return with.empty() ? "" : fmt::format(" with {}", with); }

}  // namespace

// Built on the first call and shared by reference from then on; a local static is initialised once
// even when threads arrive together.
const PermissionAuthority& permission_authority() {
  static const PermissionAuthority authority = build_authority();
  return authority;
}

Result<std::vector<WindowGrant>> check_service_call(const PermissionAuthority& authority, std::string_view operation,
                                                    std::string_view window_label, bool own_page) {
  auto refused = [&] { return fail(fmt::format("Command {} not allowed by ACL", operation)); };
  // Looked up before the grants, so a denial wins over any grant for the same operation.
  if (authority.denials.contains(operation)) return refused();
  auto it = authority.grants.find(operation);
  if (it == authority.grants.end() || !own_page) return refused();
  std::vector<WindowGrant> held;
  // fnmatch needs a NUL-terminated string, which a string_view does not promise.
  const std::string label(window_label);
  // Collects every matching grant rather than stopping at the first, so the caller sees the scope
  // flag of each.
  for (const auto& g : it->second)
    if (::fnmatch(g.window_pattern.c_str(), label.c_str(), 0) == 0) held.push_back(g);
  if (held.empty()) return refused();
  return held;
}

Result<void> check_open_url(std::string_view url, std::string_view with) {
  const std::string text(url);
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (::fnmatch(pattern, text.c_str(), 0) == 0) return {};
  return fail(fmt::format("Not allowed to open url {}{}", url, with_program(with)));
}

Result<void> check_open_path(std::string_view path, std::string_view with) {
  // The opener's scope names no path.
  return fail(fmt::format("Not allowed to open path {}{}", path, with_program(with)));
}

Result<std::vector<std::string>> scoped_command(std::string_view name, const std::vector<std::string>& args) {
  const ScopedEntry* entry = nullptr;
  for (const auto& e : command_scope())
    if (e.name == name) entry = &e;
  if (entry == nullptr) return fail(fmt::format("Scoped command {} not found", name));
  std::vector<std::string> argv{std::string(entry->cmd)};
  // `i` counts fixed words too, so the caller's list must line up with the whole entry. For
  // "git-log", args[1] is the folder, while args[0] and args[2] are ignored in favour of "-C" and
  // "log". Arguments past the entry's end are not copied.
  for (std::size_t i = 0; i < entry->args.size(); ++i) {
    const ScopedArg& arg = entry->args[i];
    if (arg.validator.empty()) {
      argv.emplace_back(arg.fixed);
      continue;
    }
    // The last validator of "git-log" is at position 5, so a list of five arguments fails there.
    if (i >= args.size())
      return fail(fmt::format("Scoped command argument at position {} must match regex validation {} but it was not found",
                              i, arg.validator));
    // The `+` asks for at least one character after the prefix, so a bare "--since=" fails.
    if (!RE2::FullMatch(args[i], RE2(arg.validator)))
      return fail(fmt::format("Scoped command argument at position {} was found, but failed regex validation {}", i,
                              arg.validator));
    argv.push_back(args[i]);
  }
  return argv;
}

// `resolved` must have its links followed already, since this function follows none itself.
Result<void> check_file_path(const PathScope& scope, const std::filesystem::path& resolved) {
  if (!scope.allows(resolved)) return fail(fmt::format("forbidden path: {}", resolved.string()));
  return {};
}

}  // namespace tamlix::frontend
