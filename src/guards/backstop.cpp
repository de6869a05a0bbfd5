#include "guards/backstop.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_deny.hpp"
#include "guards/landlock.hpp"
#include "guards/secret_guard.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

enum class PathKind { missing, file, folder, other };

PathKind kind_of(const fs::path& path) {
  const auto st = core::sys::stat(path, false);
  if (!st) return PathKind::missing;
  if (S_ISREG(st->st_mode)) return PathKind::file;
  if (S_ISDIR(st->st_mode)) return PathKind::folder;
  return PathKind::other;
}

bool within(const fs::path& path, const fs::path& folder) {
  return core::is_within(path.lexically_normal(), folder.lexically_normal());
}

void add_once(std::vector<fs::path>& list, const fs::path& path) {
  const fs::path p = path.lexically_normal();
  if (std::none_of(list.begin(), list.end(), [&](const fs::path& q) { return q == p; })) list.push_back(p);
}

// What a run and its hooks read of this copy's data folder: the settings, the
// owner's permissions and connectors, the brains' launch settings, the model
// lists the kit picks from, and the private tool runtimes.
constexpr std::string_view RUN_READS[] = {"settings.json",        "permissions.json", "google-connectors.json",
                                          "site-notifications.json", "protect",       "throttle.json",
                                          "viviro-models.json",   "python",           "git-lfs"};

// The owner's shell and login start-up files, git's global settings, his
// autostart and user-service folders: what runs later outside the sandbox.
// A missing one is laid down first (see startup_entries), so that none can
// be planted either; those whose mere presence changes a session are covered
// only where they exist.
struct StartupEntry {
  std::string_view path;  // below the home folder
  bool folder = false;
  enum class Cover { always, login_order, zsh, existing } cover = Cover::always;
};
constexpr StartupEntry STARTUP[] = {
    {".bash_profile", false, StartupEntry::Cover::login_order},
    {".bash_login", false, StartupEntry::Cover::login_order},
    {".profile", false, StartupEntry::Cover::login_order},
    {".bashrc"},
    {".bash_aliases"},
    {".bash_logout"},
    {".zshenv", false, StartupEntry::Cover::zsh},
    {".zprofile", false, StartupEntry::Cover::zsh},
    {".zshrc", false, StartupEntry::Cover::zsh},
    {".zlogin", false, StartupEntry::Cover::zsh},
    {".zlogout", false, StartupEntry::Cover::zsh},
    {".xprofile"},
    {".xsessionrc"},
    {".pam_environment"},
    {".xsession", false, StartupEntry::Cover::existing},
    {".xinitrc", false, StartupEntry::Cover::existing},
    {".gitconfig"},
    {".config/git", true},
    {".config/autostart", true},
    {".config/systemd/user", true},
    {".config/environment.d", true},
    {".local/share/systemd/user", true},
    {".config/fish", true, StartupEntry::Cover::existing},
};
// Where the program runs as root, every program and system setting would be
// the sandbox's to rewrite, and would run later outside: those folders are
// read-only inside too (covered only where this user can write them).
constexpr std::string_view SYSTEM_FOLDERS[] = {"/etc",   "/usr",   "/bin",    "/sbin", "/lib",
                                               "/lib32", "/lib64", "/libx32", "/opt",  "/boot",
                                               "/var/spool/cron"};
// The order in which a login bash looks for its file, taking the first.
constexpr std::string_view LOGIN_ORDER[] = {".bash_profile", ".bash_login", ".profile"};

bool uses_zsh(const fs::path& home) {
  for (std::string_view name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"})
    if (kind_of(home / name) != PathKind::missing) return true;
  const char* shell = std::getenv("SHELL");
  return shell && std::string_view(shell).ends_with("/zsh");
}

// What a missing login file is laid down with, so that a login bash reads
// what it read before: the file it used to take read through the first of
// the order, nothing through the others (never read, or read as none).
std::string laid_down_login_file(const fs::path& home, std::string_view name) {
  if (name != LOGIN_ORDER[0]) return {};
  for (std::string_view later : LOGIN_ORDER)
    if (later != name && kind_of(home / later) == PathKind::file)
      return fmt::format(
          "# Laid down by Tamlix, so that no agent can put a file ahead of ~/{0}; a login shell reads ~/{0} "
          "through it as before.\n[ -r \"$HOME/{0}\" ] && . \"$HOME/{0}\"\n",
          later);
  return {};
}

struct Covered {
  fs::path path;
  bool folder = false;
};

std::vector<Covered> startup_entries(const fs::path& home) {
  std::vector<Covered> out;
  if (home.empty() || kind_of(home) != PathKind::folder) return out;
  const bool zsh = uses_zsh(home);
  for (const StartupEntry& e : STARTUP) {
    const fs::path path = home / e.path;
    const PathKind kind = kind_of(path);
    if (kind == PathKind::folder || kind == PathKind::file) {
      out.push_back({path, kind == PathKind::folder});
      continue;
    }
    if (kind == PathKind::other) continue;
    if (e.cover == StartupEntry::Cover::existing || (e.cover == StartupEntry::Cover::zsh && !zsh)) continue;
    // Laid down before it is covered, as the owner's own would be, so that
    // it reads as the missing one did: bwrap then keeps it read-only.
    std::error_code ec;
    if (e.folder) {
      fs::create_directories(path, ec);
    } else {
      fs::create_directories(path.parent_path(), ec);
      const std::string text =
          e.cover == StartupEntry::Cover::login_order ? laid_down_login_file(home, e.path) : std::string();
      if (auto fd = core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0644}))
        (void)core::sys::write_all(*fd, text, path);
    }
    if (kind_of(path) == (e.folder ? PathKind::folder : PathKind::file)) out.push_back({path, e.folder});
  }
  for (std::string_view name : SYSTEM_FOLDERS) {
    const PathKind kind = kind_of(fs::path(name));
    if ((kind == PathKind::file || kind == PathKind::folder) && core::sys::access(fs::path(name), W_OK))
      out.push_back({fs::path(name), kind == PathKind::folder});
  }
  return out;
}

// Every com.tamlix.* folder of this user's data folders.
std::vector<fs::path> tamlix_copies(const fs::path& home) {
  std::vector<fs::path> roots;
  if (!home.empty()) roots.push_back(home / ".local/share");
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') add_once(roots, xdg);
  std::vector<fs::path> out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("com.tamlix.") && kind_of(it->path()) == PathKind::folder) add_once(out, it->path());
    }
  }
  return out;
}

// The protected items of the data folders that lie outside all of them (the
// password keeper's folder in the home folder).
std::vector<fs::path> hidden_elsewhere(const BackstopPlaces& places) {
  std::vector<fs::path> out;
  for (const fs::path& folder : places.data_folders)
    for (const ProtectedItem& item : protected_items(folder, places.home)) {
      if (item.kind != ProtectedItem::Kind::file && item.kind != ProtectedItem::Kind::folder) continue;
      if (std::any_of(places.data_folders.begin(), places.data_folders.end(),
                      [&](const fs::path& d) { return within(item.path, d); }))
        continue;
      if (kind_of(item.path) == PathKind::file || kind_of(item.path) == PathKind::folder) add_once(out, item.path);
    }
  return out;
}

std::vector<fs::path> agy_hook_files(const fs::path& home) {
  std::vector<fs::path> out;
  for (const fs::path& file : {agy_hooks_json_path(home), agy_guard_script_path(home)})
    if (kind_of(file) == PathKind::file) out.push_back(file);
  return out;
}

// The session bus and the user's service manager, through either of which a
// command would start outside (systemd-run --user) or read the secret store,
// and the servers of his terminal multiplexers, where keys typed into his
// shells run outside too.
std::vector<fs::path> user_buses(const fs::path& home) {
  std::vector<fs::path> out;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/')
    for (const char* name : {"bus", "systemd", "screen"}) add_once(out, fs::path(dir) / name);
  const char* tmux = std::getenv("TMUX_TMPDIR");
  add_once(out, fs::path(tmux && tmux[0] == '/' ? tmux : "/tmp") / fmt::format("tmux-{}", ::getuid()));
  if (const passwd* pw = ::getpwuid(::getuid())) add_once(out, fs::path("/run/screen") / fmt::format("S-{}", pw->pw_name));
  if (!home.empty()) add_once(out, home / ".screen");
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    for (std::string_view rest = address; !rest.empty();) {
      const std::size_t end = rest.find(';');
      const std::string_view one = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!one.starts_with("unix:")) continue;
      for (std::string_view keys = one.substr(5); !keys.empty();) {
        const std::size_t comma = keys.find(',');
        const std::string_view key = keys.substr(0, comma);
        keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
        if (key.starts_with("path=/")) add_once(out, fs::path(std::string(key.substr(5))));
      }
    }
  }
  std::erase_if(out, [](const fs::path& p) { return kind_of(p) == PathKind::missing; });
  return out;
}

// A place made empty and read-only inside: a folder as an empty one, anything
// else as /dev/null.
void cover(std::vector<std::string>& args, const fs::path& p) {
  if (kind_of(p) == PathKind::folder)
    args.insert(args.end(), {"--tmpfs", p.string(), "--remount-ro", p.string()});
  else
    args.insert(args.end(), {"--ro-bind", "/dev/null", p.string()});
}

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

void by_depth(std::vector<fs::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return depth(a) < depth(b); });
}

}  // namespace

BackstopPlaces run_places(const fs::path& home, const std::optional<fs::path>& data,
                          const std::optional<fs::path>& run_folder) {
  BackstopPlaces places;
  places.home = home;
  const fs::path mine = data && !data->empty() ? *data : app_data_dir_path(home);
  add_once(places.data_folders, mine);
  add_once(places.data_folders, app_data_dir_path(home));
  if (const char* dir = std::getenv("TAMLIX_CONFIG_DIR"); dir && dir[0] == '/') add_once(places.data_folders, dir);
  for (const fs::path& copy : tamlix_copies(home)) add_once(places.data_folders, copy);
  for (std::string_view name : RUN_READS) add_once(places.keep_readable, mine / name);
  if (run_folder && !run_folder->empty()) {
    add_once(places.keep_readable, *run_folder);
    add_once(places.keep_writable, *run_folder / "opens.txt");
  }
  // The program's own file, should it lie in a data folder: the hooks run it.
  const auto program = core::program_file();
  if (program)
    for (const fs::path& folder : places.data_folders)
      if (within(*program, folder)) add_once(places.keep_readable, *program);
  // What the program runs outside later: the kit's scripts in HQ (the queue's
  // drainer, the hand-off), the owner's program folders (a name planted
  // there would run in his shell or in the program's children), and the
  // program itself with its modules.
  if (const std::string hq = core::load_settings(mine, home).hq_root; !hq.empty())
    add_once(places.read_only, fs::path(hq) / ".viviro/scripts");
  if (!home.empty()) {
    for (const char* folder : {".local/bin", "bin"}) add_once(places.read_only, home / folder);
    if (const char* path = std::getenv("PATH"))
      for (std::string_view rest = path; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const fs::path entry(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.is_absolute() && within(entry, home)) add_once(places.read_only, entry);
      }
  }
  if (program && core::sys::access(program->parent_path(), W_OK))
    add_once(places.read_only, program->parent_path());
  std::erase_if(places.read_only, [&](const fs::path& p) {
    return kind_of(p) != PathKind::folder || std::any_of(places.data_folders.begin(), places.data_folders.end(),
                                                     [&](const fs::path& d) { return within(p, d); });
  });
  return places;
}

std::vector<std::string> backstop_arguments(const BackstopPlaces& places) {
  // Its own user and process-id namespaces even where the program runs as
  // root, no capabilities inside, a session of its own (no typing into the
  // owner's terminal) and gone with the process that started it.
  std::vector<std::string> args = {"--unshare-user", "--unshare-pid", "--die-with-parent", "--new-session",
                                   "--cap-drop",     "ALL",           "--dev-bind",        "/",
                                   "/",              "--proc",        "/proc"};
  // The data folders that are there, and this copy's and the owner's even
  // when they are not yet (as empty folders), so that none can be planted.
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < places.data_folders.size(); ++i) {
    const fs::path& folder = places.data_folders[i];
    const PathKind kind = kind_of(folder);
    if (kind == PathKind::folder || (kind == PathKind::missing && i < 2)) folders.push_back(folder);
  }
  by_depth(folders);
  // One inside another is hidden with it.
  for (std::size_t i = folders.size(); i-- > 0;)
    if (std::any_of(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const fs::path& outer) { return within(folders[i], outer); }))
      folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
  const fs::path runtime = core::instance_dir_path();
  const bool runtime_there = kind_of(runtime) == PathKind::folder;
  const std::vector<Covered> startup = startup_entries(places.home);
  const std::vector<fs::path> elsewhere = hidden_elsewhere(places);
  const std::vector<fs::path> hooks = agy_hook_files(places.home);
  const std::vector<fs::path> buses = user_buses(places.home);

  // A mount point cannot be renamed: every folder above a protected place is
  // bound onto itself, so that none of them can be moved away with it.
  std::vector<fs::path> protected_places = folders;
  if (runtime_there) protected_places.push_back(runtime);
  for (const Covered& c : startup) protected_places.push_back(c.path);
  protected_places.insert(protected_places.end(), elsewhere.begin(), elsewhere.end());
  protected_places.insert(protected_places.end(), hooks.begin(), hooks.end());
  protected_places.insert(protected_places.end(), buses.begin(), buses.end());
  protected_places.insert(protected_places.end(), places.read_only.begin(), places.read_only.end());
  std::vector<fs::path> above;
  for (const fs::path& place : protected_places)
    for (fs::path up = place.lexically_normal().parent_path(); depth(up) > 1; up = up.parent_path())
      if (kind_of(up) == PathKind::folder &&
          std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return within(up, f); }))
        add_once(above, up);
  by_depth(above);
  for (const fs::path& folder : above) args.insert(args.end(), {"--bind", folder.string(), folder.string()});
  for (const fs::path& folder : places.read_only)
    if (kind_of(folder) == PathKind::folder) args.insert(args.end(), {"--ro-bind", folder.string(), folder.string()});

  // Each data folder an empty read-only folder, with what the run reads
  // bound back read-only and its own write-back files writable: a secret
  // written while the run goes on never shows inside.
  for (const fs::path& folder : folders) {
    args.insert(args.end(), {"--tmpfs", folder.string()});
    std::vector<std::pair<fs::path, bool>> back;  // (path, writable)
    for (const fs::path& p : places.keep_readable)
      if (within(p, folder) && p != folder.lexically_normal() &&
          (kind_of(p) == PathKind::file || kind_of(p) == PathKind::folder))
        back.emplace_back(p, false);
    for (const fs::path& p : places.keep_writable)
      if (within(p, folder) && p != folder.lexically_normal() &&
          (kind_of(p) == PathKind::file || kind_of(p) == PathKind::folder))
        back.emplace_back(p, true);
    std::stable_sort(back.begin(), back.end(), [](const auto& a, const auto& b) { return depth(a.first) < depth(b.first); });
    for (const auto& [p, writable] : back)
      args.insert(args.end(), {writable ? "--bind" : "--ro-bind", p.string(), p.string()});
    args.insert(args.end(), {"--remount-ro", folder.string()});
  }
  for (const fs::path& p : elsewhere) cover(args, p);
  // The program's sockets and locks, the session bus and the service manager.
  if (runtime_there) cover(args, runtime);
  for (const fs::path& p : buses) cover(args, p);
  // Start-up files and folders read-only; missing ones were made empty
  // (which reads as none), so that none can be planted either.
  for (const Covered& c : startup) args.insert(args.end(), {"--ro-bind", c.path.string(), c.path.string()});
  // The hook Antigravity runs, which no brain may change.
  for (const fs::path& file : hooks) args.insert(args.end(), {"--ro-bind", file.string(), file.string()});
  args.insert(args.end(), {"--setenv", std::string(SANDBOX_ENV), "bwrap", "--"});
  return args;
}

namespace {

// A process inside bwrap's sandbox: told by its environment, and proved by a
// user namespace that is not the first (which maps every id to itself), since
// no process outside can set up the second.
bool inside_sandbox() {
  const char* how = std::getenv(std::string(SANDBOX_ENV).c_str());
  if (how == nullptr || std::string_view(how) != "bwrap") return false;
  const auto map = core::read_file_head("/proc/self/uid_map", 4096);
  if (!map) return false;
  unsigned long inside = 0, outside = 0, count = 0;
  if (std::sscanf(map->c_str(), "%lu %lu %lu", &inside, &outside, &count) != 3) return false;
  return !(inside == 0 && outside == 0 && count == 4294967295UL);
}

struct Probed {
  std::optional<std::string> why;
  bool said = false;
};

std::mutex probe_lock;
std::map<std::string, Probed, std::less<>> probed;

// Said once per process: the log's line and the settings' sentence.
std::string unavailable_sentence(std::string_view why) {
  const std::string reason = core::first_chars(std::string(core::trim_text(why.substr(0, why.find('\n')))), 200);
  if (landlock_abi())
    return fmt::format(
        "Brains run without their sandbox on this computer: bubblewrap cannot make its namespaces here ({}). "
        "Landlock still keeps Tamlix's folders unwritable and their keys unreadable to every agent; the rest is "
        "the guard's checks.",
        reason);
  return fmt::format(
      "Brains run without their sandbox on this computer: bubblewrap cannot make its namespaces here ({}), and "
      "the system has no Landlock either, so only the guard's checks keep agents from Tamlix's folders and keys.",
      reason);
}

void say_once(std::string_view bwrap, const std::string& why) {
  bool first = false;
  {
    std::lock_guard guard(probe_lock);
    Probed& p = probed[std::string(bwrap)];
    first = !p.said;
    p.said = true;
  }
  if (first) core::debug_linef("backstop: {} ({} could not start)", unavailable_sentence(why), bwrap);
}

}  // namespace

std::optional<std::string> backstop_unavailable(std::string_view bwrap) {
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(bwrap); it != probed.end()) return it->second.why;
  core::Command probe;
  probe.program = std::string(bwrap);
  probe.args = {"--unshare-user", "--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                "--dev-bind",     "/",             "/",                 "--proc",        "/proc",      "--tmpfs",
                "/tmp",           "--remount-ro",  "/tmp",              "--",            "/bin/true"};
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

std::optional<std::string> backstop_known_unavailable(std::string_view bwrap) {
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(bwrap); it != probed.end()) return it->second.why;
  return std::nullopt;
}

std::optional<std::string> backstop_settings_line() {
  const auto why = backstop_known_unavailable();
  if (!why) return std::nullopt;
  return unavailable_sentence(*why);
}

std::optional<std::string> backstop_check() {
  if (const auto why = backstop_unavailable()) say_once(bwrap_program, *why);
  return backstop_settings_line();
}

namespace {

// The places as the --sandbox mode reads them back.
std::vector<std::string> place_options(const BackstopPlaces& places, const SandboxStart& how) {
  std::vector<std::string> out = {"--sandbox", "--bwrap", how.bwrap, "--home", places.home.string()};
  // This process has just asked whether bwrap runs: the mode need not ask again.
  out.emplace_back(backstop_known_unavailable(how.bwrap) ? "--bwrap-fails" : "--bwrap-runs");
  for (const fs::path& p : places.data_folders) out.insert(out.end(), {"--data", p.string()});
  for (const fs::path& p : places.keep_readable) out.insert(out.end(), {"--read", p.string()});
  for (const fs::path& p : places.keep_writable) out.insert(out.end(), {"--write", p.string()});
  for (const fs::path& p : places.read_only) out.insert(out.end(), {"--ro", p.string()});
  if (how.outlive_starter) out.emplace_back("--outlive");
  out.emplace_back("--");
  return out;
}

}  // namespace

Started in_backstop(const std::string& program, std::vector<std::string> args, const BackstopPlaces& places,
                    std::string_view search_path, const SandboxStart& how) {
  std::string resolved = program;
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    auto found = find_program_in(program, search_path.empty() ? std::string(path ? path : "") : std::string(search_path));
    if (!found) return {program, std::move(args)};
    resolved = found->string();
  } else if (!core::sys::access(program, X_OK)) {
    return {program, std::move(args)};
  }
  if (inside_sandbox()) return {resolved, std::move(args)};
  const auto why = backstop_unavailable(how.bwrap);
  if (why) say_once(how.bwrap, *why);
  const std::optional<fs::path> self = how.program ? how.program : core::program_file();
  Started started;
  if (!why && !how.outlive_starter) {
    started = {how.bwrap, backstop_arguments(places)};
  } else if (self) {
    // Landlock is put on by the started process itself, and a sandbox that
    // outlives its starter needs a parent that outlives it too: the mode.
    started = {self->string(), place_options(places, how)};
  } else {
    return {program, std::move(args)};
  }
  started.args.push_back(resolved);
  started.args.insert(started.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return started;
}

void give_kit_the_sandbox(core::Command& command) {
  command.env_unset.emplace_back(SANDBOX_ENV);
  command.env_unset.emplace_back("HQ_SANDBOX");
  if (const auto program = core::program_file()) command.env_set.emplace_back("HQ_SANDBOX", program->string());
}

namespace {

LandlockPlaces landlock_places(const BackstopPlaces& places) {
  LandlockPlaces out;
  for (const fs::path& folder : places.data_folders)
    if (kind_of(folder) == PathKind::folder) out.hidden.push_back(folder);
  for (const fs::path& p : hidden_elsewhere(places)) out.hidden.push_back(p);
  if (const fs::path runtime = core::instance_dir_path(); kind_of(runtime) == PathKind::folder)
    out.hidden.push_back(runtime);
  for (const Covered& c : startup_entries(places.home)) out.read_only.push_back(c.path);
  for (const fs::path& file : agy_hook_files(places.home)) out.read_only.push_back(file);
  out.read_only.insert(out.read_only.end(), places.read_only.begin(), places.read_only.end());
  out.readable = places.keep_readable;
  out.writable = places.keep_writable;
  return out;
}

int exec_with(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::vector<char*> av = core::c_string_list(argv);
  std::vector<char*> ev = core::c_string_list(environment);
  // Raw: the sandbox mode becomes what it starts (its pid and streams are the
  // brain's), which none of core's process helpers do.
  ::execvpe(program.c_str(), av.data(), ev.data());
  const int err = errno;
  std::fputs(fmt::format("tamlix --sandbox: could not start {}: {}\n", program, core::os_error_text(err)).c_str(),
             stderr);
  return err == ENOENT ? 127 : 126;
}

// Ends every child of this process and reaps them, children it adopts on the
// way included, until none is left.
void end_every_child() {
  for (;;) {
    for (pid_t child : core::child_processes(::getpid())) (void)::kill(child, SIGKILL);
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// bwrap as a child of this process, which waits for it: the sandbox dies
// with this process, and this process outlives whoever started it.
//
// A stop (SIGTERM to this process's group) that comes while bwrap is still
// setting up can kill bwrap before its sandboxed process has tied its life to
// bwrap's, and that process, the agent under it, would then go on with no
// one to end it. So this process takes in the sandbox's orphans and, on a
// stop or once bwrap has ended, ends whatever is left before it goes.
int supervise(const std::string& bwrap, std::vector<std::string> args) {
  std::vector<std::string> argv = {bwrap};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::vector<char*> av = core::c_string_list(argv);
  std::vector<std::string> environment = core::child_environment({});
  std::vector<char*> ev = core::c_string_list(environment);
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t waited_for;
  sigemptyset(&waited_for);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited_for, sig);
  // Blocked here and taken one at a time below; bwrap starts with none blocked.
  ::sigprocmask(SIG_BLOCK, &waited_for, nullptr);
  core::SpawnAttrs attrs(0);
  pid_t pid = -1;
  // Raw: bwrap keeps this process's own standard streams (the brain's) and its
  // process group, which core's process helpers redirect or replace.
  if (const int err = ::posix_spawn(&pid, bwrap.c_str(), nullptr, attrs.get(), av.data(), ev.data()); err != 0) {
    std::fputs(fmt::format("tamlix --sandbox: could not start {}: {}\n", bwrap, core::os_error_text(err)).c_str(),
               stderr);
    return 126;
  }
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&waited_for, &info) < 0) continue;  // EINTR
    if (info.si_signo != SIGCHLD) {
      end_every_child();
      // Ends by the signal it was sent, as it would have without the wait.
      ::signal(info.si_signo, SIG_DFL);
      ::sigprocmask(SIG_UNBLOCK, &waited_for, nullptr);
      ::raise(info.si_signo);
      return 128 + info.si_signo;
    }
    int status = 0;
    for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (ended != pid) continue;
      end_every_child();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
  }
}

}  // namespace

int sandbox_main(const std::vector<std::string>& args) {
  std::string bwrap(bwrap_program);
  std::optional<fs::path> home, run;
  std::vector<fs::path> data, read, write, read_only;
  bool outlive = false, runs = false, fails = false;
  std::size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--outlive") outlive = true;
    else if (a == "--bwrap-runs") runs = true;
    else if (a == "--bwrap-fails") fails = true;
    else if (a == "--bwrap" && has_value) bwrap = args[++i];
    else if (a == "--home" && has_value) home = args[++i];
    else if (a == "--run" && has_value) run = args[++i];
    else if (a == "--data" && has_value) data.emplace_back(args[++i]);
    else if (a == "--read" && has_value) read.emplace_back(args[++i]);
    else if (a == "--write" && has_value) write.emplace_back(args[++i]);
    else if (a == "--ro" && has_value) read_only.emplace_back(args[++i]);
    else break;
  }
  if (i + 1 >= args.size() || args[i] != "--") {
    std::fputs(
        "usage: tamlix --sandbox [--data FOLDER]... [--read PATH]... [--write PATH]... [--ro FOLDER]... "
        "[--run FOLDER] [--home FOLDER] [--bwrap PROGRAM] [--outlive] -- PROGRAM [ARGUMENT]...\n",
        stderr);
    return 2;
  }
  const std::string program = args[i + 1];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
  // Already inside one (a kit script run by an agent): as it is, contained.
  if (inside_sandbox()) return exec_with(program, std::move(rest), core::child_environment({}));
  if (!home) home = core::home_dir();
  const std::optional<fs::path> mine = data.empty() ? core::config_dir() : std::optional<fs::path>(data.front());
  BackstopPlaces places = run_places(*home, mine, run);
  for (const fs::path& p : data) add_once(places.data_folders, p);
  for (const fs::path& p : read) add_once(places.keep_readable, p);
  for (const fs::path& p : write) add_once(places.keep_writable, p);
  for (const fs::path& p : read_only) add_once(places.read_only, p);

  // The starter has just asked whether bwrap runs (and said so when not).
  const auto why = runs    ? std::nullopt
                   : fails ? std::optional<std::string>("its starter found that it cannot run")
                           : backstop_unavailable(bwrap);
  if (!why) {
    std::vector<std::string> wrapped = backstop_arguments(places);
    wrapped.push_back(program);
    wrapped.insert(wrapped.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    if (outlive) return supervise(bwrap, std::move(wrapped));
    return exec_with(bwrap, std::move(wrapped), core::child_environment({}));
  }
  if (!fails) say_once(bwrap, *why);
  auto restricted = landlock_restrict(landlock_places(places));
  if (!restricted) core::debug_linef("backstop: no Landlock either: {}", restricted.error());
  return exec_with(program, std::move(rest),
                   core::child_environment({{std::string(SANDBOX_ENV), restricted ? "landlock" : "none"}}));
}

}  // namespace tamlix::guards
