#include "guards/backstop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_deny.hpp"
#include "guards/secret_guard.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

enum class Kind { missing, file, folder, other };

Kind kind_of(const fs::path& path) {
  const auto st = core::sys::stat(path, false);
  if (!st) return Kind::missing;
  if (S_ISREG(st->st_mode)) return Kind::file;
  if (S_ISDIR(st->st_mode)) return Kind::folder;
  return Kind::other;
}

bool kept(const BackstopPlaces& places, const fs::path& path) {
  return std::any_of(places.keep_readable.begin(), places.keep_readable.end(),
                     [&](const fs::path& k) { return k.lexically_normal() == path.lexically_normal(); });
}

void hide(std::vector<std::string>& args, const BackstopPlaces& places, const fs::path& path) {
  if (kept(places, path)) return;
  switch (kind_of(path)) {
    case Kind::file:
      args.insert(args.end(), {"--ro-bind", "/dev/null", path.string()});
      break;
    case Kind::folder:
      args.insert(args.end(), {"--tmpfs", path.string(), "--remount-ro", path.string()});
      break;
    case Kind::missing:
    case Kind::other:
      break;
  }
}

// The files of a named item: directly in each folder of `folder`, and one
// level deeper (runs/<id>/x and runs/<id>/<step>/x).
void hide_named(std::vector<std::string>& args, const BackstopPlaces& places, const fs::path& folder,
                const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    hide(args, places, it->path() / name);
    std::error_code inner;
    for (fs::directory_iterator sub(it->path(), inner), stop; !inner && sub != stop; sub.increment(inner))
      if (sub->is_directory(inner) && !sub->is_symlink(inner)) hide(args, places, sub->path() / name);
  }
}

}  // namespace

BackstopPlaces run_places(const fs::path& home, const std::optional<fs::path>& data,
                          const std::optional<fs::path>& run_folder) {
  BackstopPlaces places;
  places.home = home;
  if (data && !data->empty()) places.data_folders.push_back(*data);
  const fs::path owners = app_data_dir_path(home);
  if (std::none_of(places.data_folders.begin(), places.data_folders.end(),
                   [&](const fs::path& f) { return f.lexically_normal() == owners.lexically_normal(); }))
    places.data_folders.push_back(owners);
  if (run_folder && !run_folder->empty()) {
    places.keep_readable.push_back(*run_folder / "browser-mcp.json");
    places.keep_writable.push_back(*run_folder / "opens.txt");
  }
  return places;
}

std::vector<std::string> backstop_arguments(const BackstopPlaces& places) {
  // A user namespace of its own even where the program runs as root: then
  // nothing inside may reach outside through /proc/<pid>/root.
  std::vector<std::string> args = {"--unshare-user", "--dev-bind", "/", "/"};
  for (const fs::path& folder : places.data_folders) {
    if (kind_of(folder) != Kind::folder) continue;
    args.insert(args.end(), {"--ro-bind", folder.string(), folder.string()});
  }
  for (const fs::path& folder : places.data_folders) {
    if (kind_of(folder) != Kind::folder) continue;
    for (const ProtectedItem& item : protected_items(folder, places.home)) {
      switch (item.kind) {
        case ProtectedItem::Kind::file:
        case ProtectedItem::Kind::folder:
          hide(args, places, item.path);
          break;
        case ProtectedItem::Kind::name_prefix:
          // Its files come and go while the brain runs: the whole folder.
          hide(args, places, item.path);
          break;
        case ProtectedItem::Kind::named_file:
          hide_named(args, places, item.path, item.name);
          break;
      }
    }
  }
  for (const fs::path& file : places.keep_writable)
    if (kind_of(file) == Kind::file) args.insert(args.end(), {"--bind", file.string(), file.string()});
  // The hook Antigravity runs, which no brain may change.
  for (const fs::path& file : {agy_hooks_json_path(places.home), agy_guard_script_path(places.home)})
    if (kind_of(file) == Kind::file) args.insert(args.end(), {"--ro-bind", file.string(), file.string()});
  args.emplace_back("--");
  return args;
}

namespace {

struct Probed {
  std::optional<std::string> why;
  bool said = false;
};

std::mutex probe_lock;
std::map<std::string, Probed, std::less<>> probed;

}  // namespace

std::optional<std::string> backstop_unavailable(std::string_view bwrap) {
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(bwrap); it != probed.end()) return it->second.why;
  core::Command probe;
  probe.program = std::string(bwrap);
  probe.args = {"--unshare-user", "--dev-bind", "/", "/", "--ro-bind", "/etc", "/etc", "--", "/bin/true"};
  probe.inherit_env = false;
  std::optional<std::string> why;
  auto ran = core::run_command_for(probe, "bwrap", std::chrono::seconds(5));
  if (!ran) {
    why = ran.error().reason;
  } else if (!ran->success) {
    const std::string err(core::trim_text(core::lossy_utf8(ran->err)));
    why = err.empty() ? fmt::format("it ended with status {}", ran->exit_code.value_or(-1)) : err;
  }
  probed.emplace(std::string(bwrap), Probed{why, false});
  return why;
}

Started in_backstop(const std::string& program, std::vector<std::string> args, const BackstopPlaces& places,
                    std::string_view search_path, std::string_view bwrap) {
  std::string resolved = program;
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    auto found = find_program_in(program, search_path.empty() ? std::string(path ? path : "") : std::string(search_path));
    if (!found) return {program, std::move(args)};
    resolved = found->string();
  } else if (!core::sys::access(program, X_OK)) {
    return {program, std::move(args)};
  }
  if (auto why = backstop_unavailable(bwrap)) {
    bool first = false;
    {
      std::lock_guard guard(probe_lock);
      Probed& p = probed[std::string(bwrap)];
      first = !p.said;
      p.said = true;
    }
    if (first)
      core::debug_linef(
          "backstop: brains run without their sandbox on this computer, the guards alone keep them from the data "
          "folder and its keys ({} could not start: {})",
          bwrap, *why);
    return {program, std::move(args)};
  }
  Started wrapped{std::string(bwrap), backstop_arguments(places)};
  wrapped.args.push_back(resolved);
  wrapped.args.insert(wrapped.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return wrapped;
}

}  // namespace tamlix::guards
