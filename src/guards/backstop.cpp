#include "guards/backstop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/brain_path.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_cli.hpp"
#include "guards/brain_deny.hpp"
#include "guards/landlock.hpp"
#include "guards/sandbox_net.hpp"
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

// What runs later outside the sandbox from the home folder: the owner's
// shell and login start-up files and what they source, git's, ssh's and his
// editors' settings, his autostart, session and user-service folders, the
// desktop's handlers and the per-user Python site folders. Inside bwrap the
// whole home is read-only anyway; a link among these is followed to what it
// leads to, which is made read-only too. Under Landlock they are the places
// kept read-only (and, missing, cannot be made: the folders on the way are
// granted nothing).
constexpr std::string_view RUN_LATER[] = {
    ".bash_profile", ".bash_login", ".profile", ".bashrc", ".bash_aliases", ".bash_logout", ".bashrc.d",
    ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout", ".xprofile", ".xsessionrc", ".xsession", ".xinitrc",
    ".pam_environment", ".gitconfig", ".config/git", ".config/autostart", ".config/autostart-scripts",
    ".config/systemd", ".config/environment.d", ".config/plasma-workspace", ".config/fish", ".config/mimeapps.list",
    ".local/share/applications", ".local/share/systemd", ".local/share/dbus-1", ".local/lib", ".ssh", ".gnupg",
    ".tmux.conf", ".vimrc", ".vim", ".config/nvim", ".nvm", ".cargo/env", ".cargo/bin", ".inputrc", ".npmrc",
    ".pythonrc", ".config/pip",
};

// The brains' own state folders, by what each brain writes there while it
// runs (watched with the real Codex and Gemini CLIs; Viviro Code's by what
// it is known to keep): the places bound back writable, and the sign-in
// files it rewrites (by rename, in the folder itself), which are carried.
// Every other entry of the owner's is read-only inside: the settings, the
// instructions, the .env files, the trusted folders, the plugins and
// whatever else the owner's own use of the brain reads later.
struct StateFolder {
  std::string_view path;                              // below the home folder
  std::initializer_list<std::string_view> writable;   // made as folders when missing (a name with a dot: a file, if there)
  std::initializer_list<std::string_view> carried;    // its sign-in
  std::initializer_list<std::string_view> made = {};  // carried files it cannot start without, made empty when missing
};
const StateFolder STATE_FOLDERS[] = {
    {".viviro", {"projects", "sessions"}, {".credentials.json"}},
    // Codex opens installation_id to write even to read it, and stops when
    // it cannot (its sqlite state and helpers it keeps where it may).
    {".codex", {"sessions", "log", "thread-writer-locks", "history.jsonl"}, {"auth.json", "installation_id"},
     {"installation_id"}},
    // Antigravity keeps its conversations and sign-in here; the Gemini CLI
    // its chats, logs and history (in her turns it runs in a home of the
    // run's own, through which only its Google sign-in is reached).
    {".gemini", {"antigravity-cli/conversations", "tmp", "history"},
     {"oauth_creds.json", "google_accounts.json", "antigravity-cli/antigravity-oauth-token"}},
};

bool names_a_file(std::string_view name) { return name.find('.') != std::string_view::npos; }

// The view of one state folder for what may be written.
StateFolderView state_view(const fs::path& home, const StateFolder& state, StateWrites writes) {
  StateFolderView view;
  view.folder = home / state.path;
  if (writes == StateWrites::run)
    for (std::string_view name : state.writable) {
      const fs::path p = view.folder / name;
      // Made here, so that it can be bound back: the brain makes it anyway.
      if (!names_a_file(fs::path(name).filename().string()) && kind_of(p) == PathKind::missing) {
        std::error_code ec;
        fs::create_directories(p, ec);
        if (!ec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      }
      if (const PathKind kind = kind_of(p); kind == PathKind::folder || kind == PathKind::file) view.writable.push_back(p);
    }
  if (writes != StateWrites::none)
    for (std::string_view name : state.carried) view.carried.push_back(view.folder / name);
  if (writes == StateWrites::run)
    for (std::string_view name : state.made)
      if (auto fd = core::sys::open(view.folder / name, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0644})) {
      }
  return view;
}

// Where an agent writes outside the home and the places it is given: its
// temporary folders. All else of the system is read-only inside, for root as
// for any user (a program, a setting, a spool or a device node planted there
// would run or be trusted later outside).
std::vector<fs::path> agent_temp_folders() {
  std::vector<fs::path> out = {"/tmp"};
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/' && fs::path(tmp).lexically_normal() != "/")
    add_once(out, tmp);
  std::erase_if(out, [](const fs::path& p) { return kind_of(p) != PathKind::folder; });
  return out;
}

// The temporary folders an agent has of its own inside bwrap, empty at its
// start and gone with it: what the owner's session keeps in them (an ssh
// agent's socket in /tmp/ssh-*, a bus or sound server there, his programs'
// files) is not there. What a run is handed from them is bound back read-only.
std::vector<fs::path> private_temp_folders() {
  std::vector<fs::path> out = agent_temp_folders();
  if (kind_of("/var/tmp") == PathKind::folder) add_once(out, "/var/tmp");
  return out;
}

bool in_private_temp(const fs::path& path) {
  const std::vector<fs::path> temps = private_temp_folders();
  return std::any_of(temps.begin(), temps.end(), [&](const fs::path& t) { return within(path, t); });
}

// The owner's credential stores and the cookies of his session's servers in
// the home folder, by kind: keys and their agents (ssh, gpg), password stores
// and keyrings, the passwords handed to network tools, and what lets a
// program into his display, sound server, session manager or session bus.
// None is readable inside, whatever the sandbox.
constexpr std::string_view CREDENTIAL_STORES[] = {
    ".ssh", ".gnupg",
    ".local/share/keyrings", ".local/share/kwalletd", ".kde/share/apps/kwallet", ".kde4/share/apps/kwallet",
    ".password-store",
    ".netrc", ".git-credentials", ".config/git/credentials",
    ".Xauthority", ".ICEauthority", ".config/pulse", ".pulse", ".pulse-cookie", ".esd_auth", ".dbus", ".dbus-keyrings",
};

// Those that are there, with his display's cookie wherever XAUTHORITY puts
// it and the X server's own copies that startx leaves in the home.
std::vector<fs::path> credential_stores(const fs::path& home) {
  std::vector<fs::path> out;
  if (!home.empty()) {
    for (std::string_view name : CREDENTIAL_STORES) add_once(out, home / name);
    std::error_code ec;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".serverauth.")) add_once(out, it->path());
  }
  if (const char* cookie = std::getenv("XAUTHORITY"); cookie && cookie[0] == '/') add_once(out, cookie);
  std::erase_if(out, [](const fs::path& p) {
    const PathKind kind = kind_of(p);
    return kind != PathKind::file && kind != PathKind::folder;
  });
  return out;
}

// The loopback ports of the tool configuration a run folder holds (the
// program's tool server, for the browser tools and the guard's gate).
std::vector<std::uint16_t> run_folder_ports(const fs::path& run_folder) {
  const auto text = core::read_file_head(run_folder / "browser-mcp.json", 256 * 1024);
  return text ? loopback_ports_in(*text) : std::vector<std::uint16_t>{};
}

// The device nodes an agent writes to, its terminal's included, where
// Landlock guards the rest of /dev as read-only; bwrap makes a /dev of its
// own with just these.
constexpr std::string_view AGENT_DEVICES[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom",
                                              "/dev/tty",  "/dev/ptmx", "/dev/pts",  "/dev/shm"};

// The places that run later outside, for Landlock's read-only list.
std::vector<fs::path> run_later_places(const fs::path& home) {
  std::vector<fs::path> out;
  if (!home.empty())
    for (std::string_view name : RUN_LATER) out.push_back(home / name);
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

// The owner's own .env in his home, which may hold any of his keys: the
// Gemini CLI's sign-in is read from it outside and handed to the run alone.
std::vector<fs::path> owner_env_files(const fs::path& home) {
  std::vector<fs::path> out;
  if (!home.empty() && kind_of(home / ".env") == PathKind::file) out.push_back(home / ".env");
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
  return out;
}

// A place made empty and read-only inside: a folder as an empty one, anything
// else as /dev/null. The kind is the one the place had when it was listed:
// looked at again, a folder that another process just removed or made would
// get the other mount, which bwrap refuses, or a file planted where the
// folder belongs.
struct CoveredPlace {
  fs::path path;
  PathKind kind;
};

std::vector<CoveredPlace> with_kinds(const std::vector<fs::path>& paths) {
  std::vector<CoveredPlace> out;
  for (const fs::path& p : paths)
    if (const PathKind kind = kind_of(p); kind != PathKind::missing) out.push_back({p, kind});
  return out;
}

void cover(std::vector<std::string>& args, const CoveredPlace& place) {
  if (place.kind == PathKind::folder)
    args.insert(args.end(), {"--tmpfs", place.path.string(), "--remount-ro", place.path.string()});
  else
    args.insert(args.end(), {"--ro-bind", "/dev/null", place.path.string()});
}

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

void by_depth(std::vector<fs::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return depth(a) < depth(b); });
}

}  // namespace

namespace {

// The folders the owner let agents work in, as he granted them: a home
// folder stands for its plain sub-folders (its hidden ones hold keys, the
// program's data and what runs at his login), a relative one for one in HQ.
std::vector<fs::path> granted_folders(const fs::path& data, const fs::path& hq, const fs::path& home) {
  std::vector<fs::path> out;
  for (const std::string& entry : owner_folder_grants(data)) {
    fs::path f = core::expand_home(entry, home);
    if (entry == "~") f = home;
    if (f.empty()) continue;
    if (!f.is_absolute()) {
      if (hq.empty()) continue;
      f = hq / f;
    }
    f = f.lexically_normal();
    if (f == f.root_path()) continue;
    if (!home.empty() && (f == home.lexically_normal() || within(home, f))) {
      std::error_code ec;
      for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') && kind_of(it->path()) == PathKind::folder) add_once(out, it->path());
      }
      continue;
    }
    add_once(out, f);
  }
  return out;
}

std::mutex layer_lock;
std::map<fs::path, bool> layer_probed;

}  // namespace

void note_home_layer(const fs::path& home, bool works) {
  std::lock_guard guard(layer_lock);
  layer_probed[home.lexically_normal()] = works;
}

bool home_layer_works(const fs::path& home) {
  const fs::path key = home.lexically_normal();
  {
    std::lock_guard guard(layer_lock);
    if (auto it = layer_probed.find(key); it != layer_probed.end()) return it->second;
  }
  core::Command probe;
  probe.program = std::string(bwrap_program);
  probe.args = {"--unshare-user", "--ro-bind", "/", "/", "--overlay-src", key.string(), "--tmp-overlay", key.string(),
                "--", "/bin/true"};
  probe.inherit_env = false;
  auto ran = core::run_command_for(probe, "bwrap", std::chrono::seconds(5));
  const bool works = ran && ran->success;
  note_home_layer(key, works);
  return works;
}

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
    places.forward = run_folder_ports(*run_folder);
  }
  // The program's own file, should it lie in a data folder: the hooks run it.
  const auto program = core::program_file();
  if (program)
    for (const fs::path& folder : places.data_folders)
      if (within(*program, folder)) add_once(places.keep_readable, *program);
  const core::Settings settings = core::load_settings(mine, home);
  const fs::path hq = settings.hq_root.empty() ? fs::path() : fs::path(settings.hq_root);
  // What agents write in the read-only home: HQ, the folders the owner let
  // them work in, the worktrees of delegated runs, and in each brain's own
  // state folder what it writes while it runs.
  if (!hq.empty()) add_once(places.keep_writable, hq);
  if (!settings.tamlix_root.empty()) add_once(places.keep_writable, core::expand_home(settings.tamlix_root, home));
  for (const fs::path& folder : granted_folders(mine, hq, home)) add_once(places.keep_writable, folder);
  if (const char* root = std::getenv("HQ_WORKTREE_ROOT"); root && root[0] == '/') add_once(places.keep_writable, root);
  if (!home.empty()) add_once(places.keep_writable, home / ".dovrin-worktrees");
  if (!home.empty())
    for (const StateFolder& state : STATE_FOLDERS)
      if (kind_of(home / state.path) == PathKind::folder) places.state_folders.push_back(state_view(home, state, StateWrites::run));
  // What the program runs outside later: the kit's scripts in HQ (the queue's
  // drainer, the hand-off), the owner's program folders (a name planted
  // there would run in his shell or in the program's children), and the
  // program itself with its modules.
  if (!hq.empty()) add_once(places.read_only, hq / ".viviro/scripts");
  // HQ's own settings and .env files of the Gemini CLI, which outrank a run's
  // own: made (empty) when missing, so that no agent's run leaves them for
  // a later Gemini turn.
  if (!hq.empty() && kind_of(hq) == PathKind::folder) {
    (void)core::sys::make_dir(hq / ".gemini", 0755);
    add_once(places.read_only, hq / ".gemini");
  }
  if (!home.empty()) {
    for (const char* folder : {".local/bin", "bin"}) add_once(places.read_only, home / folder);
    if (const char* path = std::getenv("PATH"))
      for (std::string_view rest = path; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const fs::path entry(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.is_absolute() && within(entry, home)) add_once(places.read_only, entry);
      }
    for (const fs::path& folder : core::brain_bin_dirs(home))
      if (within(folder, home)) add_once(places.read_only, folder);
  }
  if (program && core::sys::access(program->parent_path(), W_OK))
    add_once(places.read_only, program->parent_path());
  auto in_data = [&](const fs::path& p) {
    return std::any_of(places.data_folders.begin(), places.data_folders.end(),
                       [&](const fs::path& d) { return within(p, d); });
  };
  std::erase_if(places.read_only, [&](const fs::path& p) {
    const PathKind kind = kind_of(p);
    return (kind != PathKind::folder && kind != PathKind::file) || in_data(p);
  });
  std::erase_if(places.keep_writable, [&](const fs::path& p) {
    return !in_data(p) && kind_of(p) != PathKind::folder && kind_of(p) != PathKind::file;
  });
  return places;
}

BackstopPlaces step_places(const fs::path& home, const std::optional<fs::path>& data, StateWrites writes,
                           std::string_view state, const std::vector<std::string>& also) {
  BackstopPlaces places = run_places(home, data, std::nullopt);
  // Nothing of HQ, the projects or the worktrees: a sign-in or a probe writes
  // none of them.
  std::erase_if(places.keep_writable, [&](const fs::path& p) {
    return std::none_of(places.data_folders.begin(), places.data_folders.end(),
                        [&](const fs::path& d) { return within(p, d); });
  });
  places.state_folders.clear();
  places.host_network = writes == StateWrites::sign_in;
  if (!home.empty())
    for (const StateFolder& folder : STATE_FOLDERS) {
      const bool signs_in = writes == StateWrites::sign_in && folder.path == state;
      // A first sign-in makes the folder; inside, it could not.
      if (signs_in && kind_of(home / folder.path) == PathKind::missing) (void)core::sys::make_dir(home / folder.path, 0700);
      if (kind_of(home / folder.path) != PathKind::folder) continue;
      places.state_folders.push_back(state_view(home, folder, signs_in ? StateWrites::sign_in : StateWrites::none));
      if (signs_in)
        for (const std::string& name : also) places.state_folders.back().carried.push_back(home / folder.path / name);
    }
  return places;
}

void keep_handed(BackstopPlaces& places, const std::vector<std::string>& texts) {
  std::map<fs::path, std::vector<ProtectedItem>> items;
  for (const std::string& text : texts) {
    std::vector<std::string_view> candidates = {text};
    if (const std::size_t eq = text.find('='); eq != std::string::npos) candidates.push_back(std::string_view(text).substr(eq + 1));
    for (std::string_view c : candidates) {
      if (!c.starts_with('/')) continue;
      const fs::path p = fs::path(std::string(c)).lexically_normal();
      const auto folder = std::find_if(places.data_folders.begin(), places.data_folders.end(),
                                       [&](const fs::path& d) { return within(p, d) && p != d.lexically_normal(); });
      // Only a file, never a link, another run's or a secret: the run's own
      // folder is bound whole already.
      if (folder == places.data_folders.end() || kind_of(p) != PathKind::file) continue;
      if (within(p, *folder / "runs")) continue;
      auto [at, made] = items.try_emplace(*folder);
      if (made) at->second = protected_items(*folder, places.home);
      if (mentions_protected(p.string(), at->second)) continue;
      add_once(places.keep_readable, p);
    }
  }
}

namespace {

// The files of the temporary folders that a brain is handed: the program
// itself, and a file its environment names or that follows one of its long
// options (--settings FILE, --mcp-config=FILE). A brief or a prompt is no
// file it is handed, whatever it says. Never a link.
void keep_handed_temp_files(BackstopPlaces& places, const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment) {
  std::vector<std::string_view> named = {program};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!a.starts_with("--")) continue;
    if (const std::size_t eq = a.find('='); eq != std::string_view::npos) named.push_back(a.substr(eq + 1));
    else if (i + 1 < args.size()) named.push_back(args[i + 1]);
  }
  for (const std::string& entry : environment)
    if (const std::size_t eq = entry.find('='); eq != std::string::npos) named.push_back(std::string_view(entry).substr(eq + 1));
  for (std::string_view text : named) {
    if (!text.starts_with('/')) continue;
    const fs::path p = fs::path(std::string(text)).lexically_normal();
    if (in_private_temp(p) && kind_of(p) == PathKind::file) add_once(places.keep_readable, p);
  }
}

}  // namespace

void keep_uploads_named(BackstopPlaces& places, const fs::path& data, std::string_view text) {
  const std::string prefix = (data / "uploads").string() + "/";
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::string_view rest = text.substr(at);
    rest = rest.substr(0, std::min(rest.find_first_of("\n\"'`<>|()[]"), rest.size()));
    // A file's name may hold spaces: the longest part that names one.
    for (;;) {
      const fs::path p = fs::path(std::string(rest)).lexically_normal();
      if (within(p, data / "uploads") && kind_of(p) == PathKind::file) {
        add_once(places.keep_readable, p);
        break;
      }
      const std::size_t space = rest.find_last_of(" \t,;:");
      if (space == std::string_view::npos || space <= prefix.size()) break;
      rest = rest.substr(0, space);
    }
  }
}

namespace {

// The targets of links among the places that run later and the read-only
// folders: a link there must not lead to a file an agent can write (in the
// home's writable places or a temporary folder).
std::vector<fs::path> link_targets(const BackstopPlaces& places) {
  std::vector<fs::path> out;
  auto writable_there = [&](const fs::path& p) {
    for (const char* tmp : {"/tmp", "/var/tmp", "/dev/shm"})
      if (within(p, tmp)) return true;
    return !places.home.empty() && within(p, places.home);
  };
  auto look = [&](const fs::path& p) {
    const auto st = core::sys::stat(p, false);
    if (!st || !S_ISLNK(st->st_mode)) return;
    std::error_code ec;
    const fs::path target = fs::canonical(p, ec);
    if (!ec && writable_there(target) && (kind_of(target) == PathKind::file || kind_of(target) == PathKind::folder))
      add_once(out, target);
  };
  std::vector<fs::path> looked;
  if (!places.home.empty())
    for (std::string_view name : RUN_LATER) looked.push_back(places.home / name);
  // The read-only folders of the home (his program folders on PATH); the
  // program's own folder holds its own files.
  for (const fs::path& p : places.read_only)
    if (!places.home.empty() && within(p, places.home)) looked.push_back(p);
  for (const fs::path& p : looked) {
    look(p);
    if (kind_of(p) != PathKind::folder) continue;
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end && n < 256; it.increment(ec), ++n) look(it->path());
  }
  return out;
}

}  // namespace

namespace {

// One state folder inside: under the sandbox mode the sandbox's own folder
// in its place, with every entry of the owner's bound into it read-only but
// what the brain writes (bound writable) and its sign-in (copied in); the
// folders on the way to those are made afresh in it. Without one, the
// owner's folder read-only with the same places bound writable.
void state_entries(std::vector<std::string>& args, const StateFolderView& view, const fs::path& real,
                   const fs::path& shown) {
  std::error_code ec;
  for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path at = shown / from.filename();
    auto is = [&](const fs::path& p) { return p.lexically_normal() == at.lexically_normal(); };
    auto below = [&](const fs::path& p) { return within(p, at) && !is(p); };
    if (std::any_of(view.carried.begin(), view.carried.end(), is)) continue;
    if (std::any_of(view.writable.begin(), view.writable.end(), is)) {
      args.insert(args.end(), {"--bind", from.string(), at.string()});
      continue;
    }
    const auto st = core::sys::stat(from, false);
    if (!st) continue;
    if (S_ISLNK(st->st_mode)) {
      // As the owner made it: where it leads is shown as the rest says.
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(from, link_ec);
      if (!link_ec) args.insert(args.end(), {"--symlink", target.string(), at.string()});
      continue;
    }
    if (S_ISDIR(st->st_mode) && (std::any_of(view.writable.begin(), view.writable.end(), below) ||
                                 std::any_of(view.carried.begin(), view.carried.end(), below))) {
      args.insert(args.end(), {"--dir", at.string()});
      state_entries(args, view, from, at);
      continue;
    }
    if (S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)) args.insert(args.end(), {"--ro-bind", from.string(), at.string()});
  }
}

void state_folder_arguments(std::vector<std::string>& args, const StateFolderView& view) {
  if (kind_of(view.folder) != PathKind::folder) return;
  if (!view.stand_in.empty() && kind_of(view.stand_in) == PathKind::folder) {
    args.insert(args.end(), {"--bind", view.stand_in.string(), view.folder.string()});
    state_entries(args, view, view.folder, view.folder);
    return;
  }
  args.insert(args.end(), {"--ro-bind", view.folder.string(), view.folder.string()});
  std::vector<fs::path> back = view.writable;
  for (const fs::path& p : view.carried)
    if (kind_of(p) == PathKind::file) back.push_back(p);
  by_depth(back);
  for (const fs::path& p : back) args.insert(args.end(), {"--bind", p.string(), p.string()});
}

}  // namespace

std::vector<std::string> backstop_arguments(const BackstopPlaces& places) {
  // Its own user and process-id namespaces even where the program runs as
  // root, no capabilities inside, a session of its own (no typing into the
  // owner's terminal) and gone with the process that started it. The whole
  // system read-only, and a /dev of its own (its device nodes bound from the
  // real ones, which can be written to but neither removed nor replaced, and
  // a shared-memory folder thrown away with it).
  std::vector<std::string> args = {"--unshare-user", "--unshare-pid", "--die-with-parent", "--new-session",
                                   "--cap-drop",     "ALL",           "--ro-bind",         "/",
                                   "/",              "--dev",         "/dev",              "--tmpfs",
                                   "/dev/shm",       "--remount-ro",  "/dev",              "--proc",
                                   "/proc"};
  const fs::path home = places.home.lexically_normal();
  const bool home_covered = !home.empty() && home != home.root_path() && kind_of(home) == PathKind::folder;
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
  auto in_data = [&](const fs::path& p) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return within(p, f); });
  };
  const fs::path runtime = core::instance_dir_path();
  const bool runtime_there = kind_of(runtime) == PathKind::folder;
  const std::vector<CoveredPlace> elsewhere = with_kinds(hidden_elsewhere(places));
  const std::vector<fs::path> hooks = agy_hook_files(places.home);
  const std::vector<CoveredPlace> buses = with_kinds(user_buses(places.home));
  const std::vector<CoveredPlace> credentials = with_kinds(credential_stores(places.home));
  // What agents write: their temporary folders, each a fresh one of their
  // own, and the places they are given, bound from the real folders, in the
  // covered home or not.
  std::vector<fs::path> writable;
  const std::vector<fs::path> temps = private_temp_folders();
  for (const fs::path& p : temps)
    if (!in_data(p)) add_once(writable, p);
  for (const fs::path& p : places.keep_writable)
    if (!in_data(p) && p.lexically_normal() != home && (kind_of(p) == PathKind::folder || kind_of(p) == PathKind::file))
      add_once(writable, p);
  // In the covered home only what is bound writable there counts (not a
  // temporary folder it lies in).
  auto in_writable = [&](const fs::path& p) {
    const bool in_home = home_covered && within(p, home);
    return std::any_of(writable.begin(), writable.end(),
                       [&](const fs::path& w) { return within(p, w) && (!in_home || within(w, home)); });
  };
  // Where bwrap can make a missing mount point: in a writable place, or in
  // the home's thrown-away layer.
  auto can_make = [&](const fs::path& p) {
    const fs::path parent = p.lexically_normal().parent_path();
    if (home_covered && within(parent, home) && home_layer_works(home)) return true;
    return in_writable(parent);
  };

  // A mount point cannot be renamed: every folder above a protected place is
  // bound onto itself, so that none of them can be moved away with it. Only
  // those in a writable place need it (and only those may be bound from the
  // real folder).
  std::vector<fs::path> protected_places = folders;
  if (runtime_there) protected_places.push_back(runtime);
  for (const CoveredPlace& c : elsewhere) protected_places.push_back(c.path);
  protected_places.insert(protected_places.end(), hooks.begin(), hooks.end());
  for (const CoveredPlace& c : buses) protected_places.push_back(c.path);
  for (const CoveredPlace& c : credentials) protected_places.push_back(c.path);
  protected_places.insert(protected_places.end(), places.read_only.begin(), places.read_only.end());
  // In a fresh temporary folder only what is bound there from the real
  // folders is real: a folder above a place there is the sandbox's own.
  auto only_fresh = [&](const fs::path& p) {
    return in_private_temp(p) && std::none_of(places.keep_writable.begin(), places.keep_writable.end(),
                                              [&](const fs::path& w) { return within(p, w); });
  };
  std::vector<fs::path> above;
  for (const fs::path& place : protected_places)
    for (fs::path up = place.lexically_normal().parent_path(); depth(up) > 1; up = up.parent_path())
      if (kind_of(up) == PathKind::folder && in_writable(up) && !in_data(up) && !only_fresh(up) &&
          std::none_of(writable.begin(), writable.end(), [&](const fs::path& w) { return w.lexically_normal() == up; }))
        add_once(above, up);
  // Applied by depth, so a deeper one lies over a shallower: at one depth a
  // writable place first, then the folders bound onto themselves, then what is
  // read-only.
  struct Bind {
    fs::path path;
    int order;  // -1 the home's cover, 0 writable, 1 above, 2 read-only
  };
  std::vector<Bind> binds;
  // The home folder read-only: what is written there goes to a layer thrown
  // away with the sandbox (where the kernel lets bwrap lay one), so that
  // nothing an agent leaves in it runs later outside.
  if (home_covered) binds.push_back({home, -1});
  for (const fs::path& p : writable) binds.push_back({p, 0});
  for (const fs::path& p : above) binds.push_back({p, 1});
  for (const fs::path& p : places.read_only)
    if (kind_of(p) == PathKind::folder || kind_of(p) == PathKind::file) binds.push_back({p, 2});
  // What a run is handed from the temporary folders, one by one, read-only.
  for (const fs::path& p : places.keep_readable)
    if (!in_data(p) && only_fresh(p) && kind_of(p) == PathKind::file) binds.push_back({p, 2});
  std::stable_sort(binds.begin(), binds.end(), [](const Bind& a, const Bind& b) {
    return depth(a.path) != depth(b.path) ? depth(a.path) < depth(b.path) : a.order < b.order;
  });
  for (const Bind& b : binds) {
    if (b.order == 0 && std::find(temps.begin(), temps.end(), b.path) != temps.end()) {
      // /tmp and /var/tmp as every system has them; $TMPDIR its user's own.
      const bool shared = b.path == "/tmp" || b.path == "/var/tmp";
      args.insert(args.end(), {"--perms", shared ? "1777" : "0700", "--tmpfs", b.path.string()});
      continue;
    }
    if (b.order == -1 && home_layer_works(home))
      args.insert(args.end(), {"--overlay-src", home.string(), "--tmp-overlay", home.string()});
    else
      args.insert(args.end(), {b.order >= 2 || b.order == -1 ? "--ro-bind" : "--bind", b.path.string(), b.path.string()});
  }

  for (const StateFolderView& view : places.state_folders) state_folder_arguments(args, view);

  // Each data folder an empty read-only folder, with what the run reads
  // bound back read-only and its own write-back files writable: a secret
  // written while the run goes on never shows inside.
  for (const fs::path& folder : folders) {
    // A missing one in a read-only place cannot be planted there either.
    if (kind_of(folder) == PathKind::missing && !can_make(folder)) continue;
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
    for (const auto& [p, writable_back] : back)
      args.insert(args.end(), {writable_back ? "--bind" : "--ro-bind", p.string(), p.string()});
    args.insert(args.end(), {"--remount-ro", folder.string()});
  }
  for (const CoveredPlace& c : elsewhere) cover(args, c);
  for (const fs::path& p : owner_env_files(places.home)) cover(args, {p, PathKind::file});
  for (const CoveredPlace& c : credentials)
    if (!in_data(c.path)) cover(args, c);
  // The owner's whole runtime folder (the program's sockets and locks, the
  // session bus, his display's Wayland socket, the sound and key agents),
  // the program's own where it lies elsewhere, and his multiplexers' servers.
  const char* user_runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool runtime_covered = user_runtime && user_runtime[0] == '/' &&
                               kind_of(user_runtime) == PathKind::folder && !within(home, user_runtime);
  if (runtime_covered) cover(args, {user_runtime, PathKind::folder});
  if (runtime_there && !(runtime_covered && within(runtime, user_runtime))) cover(args, {runtime, PathKind::folder});
  for (const CoveredPlace& c : buses)
    if (!(runtime_covered && within(c.path, user_runtime))) cover(args, c);
  // The X servers' sockets: a private folder, where a display of the
  // backstage's own may still be made.
  if (kind_of("/tmp/.X11-unix") == PathKind::folder) args.insert(args.end(), {"--tmpfs", "/tmp/.X11-unix"});
  // A link that runs later outside leads to a file no agent may change.
  for (const fs::path& target : link_targets(places))
    if (!in_data(target)) args.insert(args.end(), {"--ro-bind", target.string(), target.string()});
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
  // Under the Landlock fallback: told so, and proved by this copy's data
  // folder, which no process of the owner's outside is kept from listing. A
  // second ruleset, laid from the view the first leaves, would let nothing
  // start.
  if (how != nullptr && std::string_view(how) == "landlock") {
    const auto data = core::config_dir();
    if (!data || kind_of(*data) != PathKind::folder) return false;
    std::error_code ec;
    fs::directory_iterator listed(*data, ec);
    return ec == std::errc::permission_denied;
  }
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

// What Landlock alone cannot hide from an agent: with no namespace of its
// own it shares this computer's temporary folder and network, and before
// Landlock 9 his session's named unix sockets too.
std::string shared_places_sentence(int abi) {
  return fmt::format(
      "With no temporary folder or network of their own, agents can read what your session keeps in /tmp and "
      "reach the servers on this computer's loopback (127.0.0.1), such as a sound server or an X server on TCP{}.",
      abi >= 9 ? ""
               : ", and the unix sockets of your session outside its runtime folder (an ssh agent, a session bus or a "
                 "sound server in /tmp)");
}

// A sandbox with bwrap but no network of its own.
std::string shared_network_sentence(std::string_view why) {
  return fmt::format(
      "Brains share this computer's network: {}, so an agent can reach the servers on this computer's loopback "
      "(127.0.0.1) that your session runs, such as a sound server or an X server on TCP.",
      core::first_chars(std::string(core::trim_text(why.substr(0, why.find('\n')))), 200));
}

bool network_said = false;

void say_network_once(std::string_view pasta) {
  {
    std::lock_guard guard(probe_lock);
    if (std::exchange(network_said, true)) return;
  }
  core::debug_linef("backstop: {}",
                    shared_network_sentence(fmt::format("{} is not installed (Debian's passt package)", pasta)));
}

// Said once per process: the log's line and the settings' sentence.
std::string unavailable_sentence(std::string_view why) {
  const std::string reason = core::first_chars(std::string(core::trim_text(why.substr(0, why.find('\n')))), 200);
  if (const auto abi = landlock_abi())
    return fmt::format(
        "Brains run without their sandbox on this computer: bubblewrap cannot make its namespaces here ({}). "
        "Landlock still keeps Tamlix's folders unwritable and their keys unreadable to every agent; the rest is "
        "the guard's checks. {}",
        reason, shared_places_sentence(*abi));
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

namespace {

// The bwrap asked about: in the test build, a test may say this computer's is
// another (a missing one: the Landlock fallback, for the brains' adapters it
// starts).
std::string_view asked_bwrap(std::string_view bwrap) {
#ifdef TAMLIX_TEST_BUILD
  if (const char* tested = std::getenv("TAMLIX_TEST_BWRAP"); tested && bwrap == bwrap_program) return tested;
#endif
  return bwrap;
}

}  // namespace

std::optional<std::string> backstop_unavailable(std::string_view bwrap) {
  bwrap = asked_bwrap(bwrap);
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(bwrap); it != probed.end()) return it->second.why;
  core::Command probe;
  probe.program = std::string(bwrap);
  probe.args = {"--unshare-user", "--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                "--ro-bind",      "/",             "/",                 "--dev",         "/dev",       "--proc",
                "/proc",          "--tmpfs",       "/tmp",              "--remount-ro",  "/tmp",       "--",
                "/bin/true"};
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
  bwrap = asked_bwrap(bwrap);
  std::lock_guard guard(probe_lock);
  if (auto it = probed.find(bwrap); it != probed.end()) return it->second.why;
  return std::nullopt;
}

std::optional<std::string> backstop_settings_line(std::string_view bwrap) {
  const auto why = backstop_known_unavailable(bwrap);
  if (!why) {
    if (const auto network = network_known_unavailable()) return shared_network_sentence(*network);
    return std::nullopt;
  }
  return unavailable_sentence(*why);
}

std::optional<std::string> backstop_check() {
  if (const auto why = backstop_unavailable()) {
    say_once(bwrap_program, *why);
    // No namespace hides this process from the agents: its environment and
    // memory maps are made unreadable to a process of the same user (Landlock
    // refuses that only on kernels that scope ptrace for it).
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  } else if (const auto network = network_unavailable()) {
    core::debug_linef("backstop: {}", shared_network_sentence(*network));
  }
  return backstop_settings_line();
}

namespace {

// The places as the --sandbox mode reads them back, whole: it need not
// work them out again.
std::vector<std::string> place_options(const BackstopPlaces& places, const SandboxStart& how) {
  std::vector<std::string> out = {"--sandbox", "--bwrap", how.bwrap, "--home", places.home.string(), "--places-given"};
  // This process has just asked whether bwrap runs, and whether it can lay a
  // layer over the home: the mode need not ask again.
  const bool fails = backstop_known_unavailable(how.bwrap).has_value();
#ifdef TAMLIX_TEST_BUILD
  out.emplace_back(fails ? "--bwrap-fails" : "--bwrap-runs");
#else
  if (!fails) out.emplace_back("--bwrap-runs");
#endif
  if (!fails && !places.home.empty()) out.emplace_back(home_layer_works(places.home) ? "--home-layer" : "--home-read-only");
  for (const fs::path& p : places.data_folders) out.insert(out.end(), {"--data", p.string()});
  for (const fs::path& p : places.keep_readable) out.insert(out.end(), {"--read", p.string()});
  for (const fs::path& p : places.keep_writable) out.insert(out.end(), {"--write", p.string()});
  for (const fs::path& p : places.read_only) out.insert(out.end(), {"--ro", p.string()});
  for (const StateFolderView& view : places.state_folders) {
    out.insert(out.end(), {"--state", view.folder.string()});
    for (const fs::path& p : view.writable) out.insert(out.end(), {"--state-write", p.string()});
    for (const fs::path& p : view.carried) out.insert(out.end(), {"--state-carry", p.string()});
  }
  for (std::uint16_t port : places.forward) out.insert(out.end(), {"--forward", std::to_string(port)});
  if (places.host_network) out.emplace_back("--host-network");
  for (const std::string& name : how.keep_env) out.insert(out.end(), {"--env", name});
  if (how.outlive_starter) out.emplace_back("--outlive");
  out.emplace_back("--");
  return out;
}

// What every agent keeps of the environment it is started with.
constexpr std::string_view AGENT_NAMES[] = {
    // who and where it is, its terminal and its temporary folder
    "HOME", "USER", "LOGNAME", "SHELL", "PATH", "PWD", "LANG", "LANGUAGE", "TZ", "TERM", "COLORTERM", "NO_COLOR",
    "COLUMNS", "LINES", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
    // the internet as this computer reaches it
    "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS",
    // which copy of the program its hooks belong to, and what a run is handed
    "TAMLIX_INSTANCE", "TAMLIX_CONFIG_DIR", "TAMLIX_HANDOFF", "TAMLIX_GUARD_CONFIG", "TAMLIX_GUARD_RUN",
    "TAMLIX_AGY_BROWSER", "TAMLIX_PAGE_OPENS", "BROWSER", "TAMLIX_WORKER_MODEL", "TAMLIX_WORKER_EFFORT",
    "TAMLIX_FLOOR_MODEL", "TAMLIX_CODEX_MODEL", "TAMLIX_CODEX_EFFORT", "TAMLIX_BROWSER_TOKEN", "ENABLE_TOOL_SEARCH",
    "VIVIRO_CODE_SUBAGENT_MODEL", "VIVIRO_CODE_EFFORT_LEVEL", "VIVIRO_CODE_DISABLE_GIT_INSTRUCTIONS",
    "MCP_TOOL_TIMEOUT", "VIVIRO_CONFIG_DIR", "CODEX_HOME",
    // the test build's sanitizers, which the hooks' own runs report through
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
// The locale's, and the tool kit's own variables, which its scripts read.
constexpr std::string_view AGENT_PREFIXES[] = {"LC_", "HQ_"};

}  // namespace

bool agent_keeps(std::string_view name) {
  if (std::find(std::begin(AGENT_NAMES), std::end(AGENT_NAMES), name) != std::end(AGENT_NAMES)) return true;
  for (std::string_view prefix : AGENT_PREFIXES)
    if (name.starts_with(prefix)) return true;
#ifdef TAMLIX_TEST_BUILD
  // What the tests' stand-in brains are told to do.
  if (name.starts_with("FAKE_")) return true;
#endif
  return false;
}

std::vector<std::string> agent_environment(const std::vector<std::string>& also, std::string_view how) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = core::env_entry_name(text);
    if (name.empty() || name.size() == text.size() || name == SANDBOX_ENV) continue;
    if (!agent_keeps(name) && std::find(also.begin(), also.end(), name) == also.end()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& e) { return core::env_entry_name(e) == name; }))
      continue;
    out.emplace_back(text);
  }
  out.push_back(fmt::format("{}={}", SANDBOX_ENV, how));
  return out;
}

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
  if (self) {
    // Always through the mode: it builds the agent's environment from what
    // it keeps, binds back what it is handed, puts Landlock on where bwrap
    // cannot run, and outlives the starter when it must.
    started = {self->string(), place_options(places, how)};
  } else if (!why) {
    started = {how.bwrap, backstop_arguments(places)};
  } else {
    return {program, std::move(args)};
  }
  started.args.push_back(resolved);
  started.args.insert(started.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return started;
}

void contain_step(core::Command& command, const BackstopPlaces& places, std::string_view search_path) {
  // What the command sets for itself passes the sandbox's allowlist.
  SandboxStart how;
  for (const auto& [name, value] : command.env_set) how.keep_env.push_back(name);
  Started started = in_backstop(command.program, std::move(command.args), places, search_path, how);
  command.program = std::move(started.program);
  command.args = std::move(started.args);
}

void give_kit_the_sandbox(core::Command& command) {
  command.env_unset.emplace_back(SANDBOX_ENV);
  command.env_unset.emplace_back("HQ_SANDBOX");
  command.env_unset.emplace_back(std::string(PROBED_ENV));
  if (const auto program = core::program_file()) command.env_set.emplace_back("HQ_SANDBOX", program->string());
  // The brains its runs start are the ones her turns run on, found here once:
  // the kit never looks a brain up on a PATH of its own while the program runs it.
  const fs::path home = core::home_dir();
  const auto data = core::app_config_dir();
  const core::Settings settings = data ? core::load_settings(*data, home) : core::Settings{};
  for (auto& [name, path] : kit_brain_programs(home, core::current_providers(settings).binaries)) {
    std::erase_if(command.env_set, [&](const auto& kv) { return kv.first == name; });
    command.env_set.emplace_back(name, std::move(path));
  }
  // What this process found out about bwrap, so that the sandbox mode the kit
  // starts before each of its agents need not ask again (two starts of bwrap).
  if (backstop_unavailable()) return;
  if (!home.empty())
    command.env_set.emplace_back(std::string(PROBED_ENV),
                                 fmt::format("bwrap-runs {}", home_layer_works(home) ? "home-layer" : "home-read-only"));
}

namespace {

LandlockPlaces landlock_places(const BackstopPlaces& places) {
  LandlockPlaces out;
  for (const fs::path& folder : places.data_folders)
    if (kind_of(folder) == PathKind::folder) out.hidden.push_back(folder);
  for (const fs::path& p : hidden_elsewhere(places)) out.hidden.push_back(p);
  for (const fs::path& p : owner_env_files(places.home)) out.hidden.push_back(p);
  const std::vector<fs::path> credentials = credential_stores(places.home);
  out.hidden.insert(out.hidden.end(), credentials.begin(), credentials.end());
  if (const fs::path runtime = core::instance_dir_path(); kind_of(runtime) == PathKind::folder)
    out.hidden.push_back(runtime);
  for (const fs::path& p : run_later_places(places.home))
    if (kind_of(p) != PathKind::missing && std::find(credentials.begin(), credentials.end(), p) == credentials.end())
      out.read_only.push_back(p);
  for (const fs::path& p : link_targets(places)) out.read_only.push_back(p);
  for (const fs::path& file : agy_hook_files(places.home)) out.read_only.push_back(file);
  out.read_only.insert(out.read_only.end(), places.read_only.begin(), places.read_only.end());
  out.readable = places.keep_readable;
  out.writable = places.keep_writable;
  // A brain's state folder read-only but what it writes while it runs and
  // the sign-in files there are (written in place; a save by rename fails).
  for (const StateFolderView& view : places.state_folders) {
    if (kind_of(view.folder) != PathKind::folder) continue;
    out.read_only.push_back(view.folder);
    out.writable.insert(out.writable.end(), view.writable.begin(), view.writable.end());
    for (const fs::path& p : view.carried)
      if (kind_of(p) == PathKind::file) out.writable.push_back(p);
  }
  // What agents write: the home (less the places above), their temporary
  // folders, their device nodes and the places they are given.
  if (!places.home.empty() && places.home.lexically_normal() != places.home.root_path())
    out.agent_writes.push_back(places.home);
  for (const fs::path& p : agent_temp_folders()) out.agent_writes.push_back(p);
  for (std::string_view device : AGENT_DEVICES)
    if (kind_of(fs::path(device)) != PathKind::missing) out.agent_writes.emplace_back(device);
  for (const fs::path& p : places.keep_writable)
    if (std::none_of(places.data_folders.begin(), places.data_folders.end(),
                     [&](const fs::path& d) { return within(p, d); }))
      out.agent_writes.push_back(p);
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

// This process takes in the sandbox's orphans, and the signals it waits for
// (a child's end, a stop) are blocked, to be taken one at a time.
sigset_t reap_and_block(bool reaper = true) {
  if (reaper) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t waited_for;
  sigemptyset(&waited_for);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited_for, sig);
  ::sigprocmask(SIG_BLOCK, &waited_for, nullptr);
  return waited_for;
}

// bwrap as a child of this process, which waits for it: the sandbox dies
// with this process, and this process outlives whoever started it.
//
// A stop (SIGTERM to this process's group) that comes while bwrap is still
// setting up can kill bwrap before its sandboxed process has tied its life to
// bwrap's, and that process, the agent under it, would then go on with no
// one to end it. So this process takes in the sandbox's orphans and, on a
// stop or once bwrap has ended, ends whatever is left before it goes.
//
// Under Landlock, where no process-id namespace ends what the agent leaves
// running, the same wait over the agent itself ends it all.
//
// A sandbox that need not outlive its starter is waited for only to write
// back what it carried (`orphans` false): bwrap's process-id namespace ends
// its tree, so none is taken in, and a stop is handed on to bwrap.
int supervise(const std::string& bwrap, std::vector<std::string> args, std::vector<std::string> environment,
              const std::function<void()>& after = {}, bool orphans = true) {
  std::vector<std::string> argv = {bwrap};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::vector<char*> av = core::c_string_list(argv);
  std::vector<char*> ev = core::c_string_list(environment);
  // Blocked here and taken one at a time below; bwrap starts with none blocked.
  const sigset_t waited_for = reap_and_block(orphans);
  core::SpawnAttrs attrs(0);
  pid_t pid = -1;
  // Raw: bwrap keeps this process's own standard streams (the brain's) and its
  // process group, which core's process helpers redirect or replace.
  if (const int err = ::posix_spawnp(&pid, bwrap.c_str(), nullptr, attrs.get(), av.data(), ev.data()); err != 0) {
    std::fputs(fmt::format("tamlix --sandbox: could not start {}: {}\n", bwrap, core::os_error_text(err)).c_str(),
               stderr);
    return 126;
  }
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&waited_for, &info) < 0) continue;  // EINTR
    if (info.si_signo != SIGCHLD) {
      if (orphans) {
        end_every_child();
      } else {
        (void)::kill(pid, info.si_signo);
        int ended = 0;
        while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
        }
      }
      if (after) after();
      // Ends by the signal it was sent, as it would have without the wait.
      ::signal(info.si_signo, SIG_DFL);
      ::sigprocmask(SIG_UNBLOCK, &waited_for, nullptr);
      ::raise(info.si_signo);
      return 128 + info.si_signo;
    }
    int status = 0;
    for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (ended != pid) continue;
      if (orphans) end_every_child();
      if (after) after();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
  }
}

// A sign-in file as it was copied into a stand-in: written back only when the
// brain changed it there and the owner's is still what was copied.
struct CarriedBack {
  fs::path real;
  fs::path copy;
  std::optional<std::string> was;  // none: there was none
};

std::optional<std::string> plain_file_bytes(const fs::path& p) {
  auto read = core::read_regular(p, {.follow_links = false});
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// The sandbox's own folder in place of a state folder, with its sign-in
// files copied in: made in the owner's runtime folder (memory, gone at the
// next boot), else in this copy's data folder; no agent sees either.
void stand_in_for(StateFolderView& view, const fs::path& data, const fs::path& home, std::vector<CarriedBack>& carried) {
  if (kind_of(view.folder) != PathKind::folder) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool in_runtime = runtime && runtime[0] == '/' && kind_of(runtime) == PathKind::folder && !within(runtime, home);
  const fs::path base = in_runtime ? fs::path(runtime) / "tamlix-state" : data / "sandbox-state";
  std::error_code ec;
  fs::create_directories(base, ec);
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, ec);
  // Stand-ins of sandboxes long gone (a crash) go first.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (std::sscanf(name.c_str(), "%d-", &pid) == 1 && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
      (void)core::force_remove_folder(it->path());
  }
  static int made = 0;
  const fs::path folder = base / fmt::format("{}-{}", ::getpid(), made++) / view.folder.filename();
  fs::create_directories(folder, ec);
  if (ec) return;
  fs::permissions(folder.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (const fs::path& real : view.carried) {
    const fs::path copy = folder / real.lexically_relative(view.folder);
    CarriedBack c{real, copy, plain_file_bytes(real)};
    fs::create_directories(copy.parent_path(), ec);
    if (c.was && !core::write_private_file(copy, *c.was)) continue;
    carried.push_back(std::move(c));
  }
  view.stand_in = folder;
}

void carry_back(const std::vector<StateFolderView>& views, const std::vector<CarriedBack>& carried) {
  for (const CarriedBack& c : carried) {
    const std::optional<std::string> now = plain_file_bytes(c.copy);
    if (now == c.was) continue;
    // Signed in again outside meanwhile: his stays.
    if (plain_file_bytes(c.real) != c.was) continue;
    if (!now) {
      // Gone there (signed out), or made something else than a file: gone here.
      if (c.was && !core::exists_no_follow(c.copy)) (void)core::sys::remove(c.real);
      continue;
    }
    if (auto written = core::write_private_file_atomic(c.real, *now); !written)
      core::debug_linef("backstop: could not keep the sign-in {} wrote: {}", core::path_text(c.real), written.error());
  }
  for (const StateFolderView& view : views) {
    if (view.stand_in.empty()) continue;
    (void)core::force_remove_folder(view.stand_in.parent_path());
    // The folder of them goes with the last (another sandbox's keeps it).
    std::error_code ec;
    fs::remove(view.stand_in.parent_path().parent_path(), ec);
  }
}

// What a sandbox's own network is made with.
struct Network {
  std::string pasta;
  std::vector<std::uint16_t> ports;
  // The resolver list inside, where the host's resolver is on its own loopback.
  std::optional<std::string> resolv;
};

// Every signal at its default and none blocked, as a child of this process
// starts its program: this process ignores SIGPIPE (which pasta takes for a
// failure to set its own handlers) and blocks what it waits for.
void signals_as_new() {
  for (int sig = 1; sig < NSIG; ++sig) (void)::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A user and network namespace of the sandbox's own, held by a child of this
// process that waits to be ended (or dies with it): pasta gives it its
// network, and bwrap starts in it. Its pid, or none when it could not be
// made. The child stays open to its user's own processes (the map written,
// it is dumpable again), which pasta and bwrap need to enter it.
std::optional<pid_t> hold_namespaces() {
  auto told = core::sys::pipe();
  if (!told) return std::nullopt;
  const std::string uid_map = fmt::format("{0} {0} 1\n", ::geteuid());
  const std::string gid_map = fmt::format("{0} {0} 1\n", ::getegid());
  const pid_t parent = ::getpid();
  // Raw: the child makes namespaces of its own and holds them, which no
  // helper of core's does.
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // Nothing of the brain's streams: who reads them need not wait for it.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0)
      for (int stream : {0, 1, 2}) ::dup2(null, stream);
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", uid_map) || !put("/proc/self/gid_map", gid_map))
      ::_exit(1);
    (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (::write(told->write.get(), "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  told->write = {};
  char mark = 0;
  if (::read(told->read.get(), &mark, 1) != 1) {
    (void)::kill(child, SIGKILL);
    (void)::waitpid(child, nullptr, 0);
    return std::nullopt;
  }
  return child;
}

// pasta for the network namespace `holder` holds, a child of this process
// that dies with it; it writes its pid to `ready` once the namespace has its
// network.
pid_t start_pasta(const Network& net, pid_t holder, int ready) {
  std::vector<std::string> argv = {net.pasta};
  for (std::string& a : pasta_arguments(holder, net.ports, net.resolv.has_value(), ready)) argv.push_back(std::move(a));
  std::vector<char*> av = core::c_string_list(argv);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  std::vector<char*> ev = core::c_string_list(env);
  const pid_t parent = ::getpid();
  // Raw: pasta must die with this process even when it is killed, which only
  // a fork can ask for before the program starts.
  const pid_t child = ::fork();
  if (child != 0) return child;
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  signals_as_new();
  if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0)
    for (int stream : {0, 1, 2}) ::dup2(null, stream);
  ::fcntl(ready, F_SETFD, 0);
  ::execve(net.pasta.c_str(), av.data(), ev.data());
  ::_exit(127);
}

// bwrap in the namespaces `holder` holds: entered through its user
// namespace, in which this user may enter its network namespace. The
// descriptors `kept` stay open in it. Its pid, or -1.
pid_t start_bwrap_in(pid_t holder, const std::string& bwrap, std::vector<std::string>& argv,
                     std::vector<std::string>& environment, const std::vector<int>& kept) {
  std::vector<char*> av = core::c_string_list(argv);
  std::vector<char*> ev = core::c_string_list(environment);
  const auto user = core::sys::open(fmt::format("/proc/{}/ns/user", holder), {.flags = O_RDONLY});
  const auto net = core::sys::open(fmt::format("/proc/{}/ns/net", holder), {.flags = O_RDONLY});
  if (!user || !net) return -1;
  // Raw: entering the namespaces comes between the fork and the program,
  // which posix_spawn cannot do.
  const pid_t child = ::fork();
  if (child != 0) return child;
  signals_as_new();
  if (::setns(user->get(), CLONE_NEWUSER) != 0 || ::setns(net->get(), CLONE_NEWNET) != 0) ::_exit(126);
  for (int fd : kept) ::fcntl(fd, F_SETFD, 0);
  ::execvpe(bwrap.c_str(), av.data(), ev.data());
  ::_exit(126);
}

// The children of this process, from the kernel's own lists (a few reads
// where a walk of every process takes milliseconds on a busy computer). A
// list read while a child is being added can miss it; once bwrap is reaped
// its orphans are this process's already, and the walk stays for a stop.
std::vector<pid_t> children_now() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const auto text = core::read_file_head(it->path() / "children", 1 << 20);
    if (!text) return core::child_processes(::getpid());
    for (std::string_view rest = *text; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      const std::string_view word = rest.substr(0, space);
      pid_t pid = 0;
      if (std::from_chars(word.data(), word.data() + word.size(), pid).ec == std::errc() && pid > 0) out.push_back(pid);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return out;
}

// Ends every child of this process as end_every_child does, but does not
// wait for pasta and the namespaces' holder to be gone: the network
// namespace can take the kernel tens of milliseconds to take down, which no
// one need wait for. They are killed, and whoever takes them in when this
// process ends reaps them.
void end_every_child_but_wait_for(std::initializer_list<pid_t> unwaited, bool stopped) {
  for (pid_t pid : unwaited)
    if (pid > 0) (void)::kill(pid, SIGKILL);
  for (;;) {
    bool others = false;
    for (pid_t child : stopped ? core::child_processes(::getpid()) : children_now())
      if (std::find(unwaited.begin(), unwaited.end(), child) == unwaited.end()) {
        others = true;
        (void)::kill(child, SIGKILL);
      }
    if (!others) return;
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// bwrap as for supervise, in a network namespace of its own that pasta gives
// the internet and the loopback ports of `net`: bwrap is held before it
// starts the agent until pasta has laid the network out (which it does while
// bwrap lays out its mounts), and pasta ends with the sandbox. Where pasta
// cannot, the sandbox starts again without a network of its own, and says so.
int supervise_networked(const std::string& bwrap, std::vector<std::string> plain, std::vector<std::string> environment,
                        const Network& net, const std::function<void()>& after = {}) {
  auto without = [&](const std::string& why) {
    end_every_child();
    core::debug_linef("backstop: the sandbox shares this computer's network: {}", why);
    std::fputs(fmt::format("tamlix --sandbox: the agent shares this computer's network: {}\n", why).c_str(), stderr);
    return supervise(bwrap, std::move(plain), std::move(environment), after);
  };
  auto block = core::sys::pipe();
  auto ready = core::sys::pipe();
  auto resolv = core::sys::pipe();
  if (!block || !ready || !resolv) return without("no pipe for pasta");
  if (net.resolv && !core::sys::write_all(resolv->write, *net.resolv, "the resolver list"))
    return without("the resolver list could not be handed on");
  resolv->write = {};
  const sigset_t waited_for = reap_and_block();
  const core::sys::Fd signals(::signalfd(-1, &waited_for, SFD_CLOEXEC));
  const std::optional<pid_t> holder = hold_namespaces();
  if (!holder) return without("no network namespace could be made");
  const pid_t pasta = start_pasta(net, *holder, ready->write.get());
  ready->write = {};
  if (pasta < 0) return without("pasta could not start");
  std::vector<std::string> argv = {bwrap};
  argv.insert(argv.end(), plain.begin(), plain.end());
  const auto end = std::find(argv.begin() + 1, argv.end(), "--");
  std::vector<std::string> own = {"--block-fd", std::to_string(block->read.get())};
  if (net.resolv) own.insert(own.end(), {"--ro-bind-data", std::to_string(resolv->read.get()), "/etc/resolv.conf"});
  argv.insert(end, own.begin(), own.end());
  const pid_t pid = start_bwrap_in(*holder, bwrap, argv, environment, {block->read.get(), resolv->read.get()});
  if (pid < 0) return without("bwrap could not enter its network namespace");
  block->read = {};
  resolv->read = {};
  bool held = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<pollfd> watched = {{signals.get(), POLLIN, 0}};
    if (held && ready->read) watched.push_back({ready->read.get(), POLLIN, 0});
    const int wait_ms =
        held ? static_cast<int>(std::max<long long>(
                   0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                          .count()))
             : -1;
    const int n = ::poll(watched.data(), watched.size(), wait_ms);
    if (n < 0) continue;  // EINTR
    if (n == 0) return without("pasta did not lay the network out within 10 s");
    for (const pollfd& w : watched) {
      if (!(w.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (held && ready->read && w.fd == ready->read.get()) {
        char buf[64];
        if (::read(w.fd, buf, sizeof buf) > 0) {
          (void)core::sys::write_all(block->write, "x", "bwrap's hold");
          held = false;
        }
        ready->read = {};
        block->write = {};
        if (held) return without("pasta ended before the network was laid out");
      } else if (w.fd == signals.get()) {
        signalfd_siginfo si{};
        if (::read(w.fd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
        if (si.ssi_signo != SIGCHLD) {
          end_every_child_but_wait_for({pasta, *holder}, true);
          if (after) after();
          ::signal(static_cast<int>(si.ssi_signo), SIG_DFL);
          ::sigprocmask(SIG_UNBLOCK, &waited_for, nullptr);
          ::raise(static_cast<int>(si.ssi_signo));
          return 128 + static_cast<int>(si.ssi_signo);
        }
        int status = 0;
        for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
          if (ended == pasta && held)
            return without(fmt::format("pasta ended with status {}",
                                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
          if (ended != pid) continue;
          end_every_child_but_wait_for({pasta, *holder}, false);
          if (after) after();
          if (WIFEXITED(status)) return WEXITSTATUS(status);
          return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
      }
    }
  }
}

}  // namespace

int sandbox_main(const std::vector<std::string>& args) {
  std::string bwrap(bwrap_program);
  std::optional<fs::path> home, run;
  std::vector<fs::path> data, read, write, read_only;
  std::vector<std::string> keep_env;
  std::vector<StateFolderView> states;
  std::vector<std::uint16_t> forward;
  std::string pasta(pasta_program);
  bool host_network = false;
  std::optional<bool> layer;
  bool outlive = false, runs = false, fails = false, given = false;
  std::size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--outlive") outlive = true;
    else if (a == "--bwrap-runs") runs = true;
#ifdef TAMLIX_TEST_BUILD
    // Only the test build lets a caller say that bwrap fails here; elsewhere
    // the mode finds out for itself.
    else if (a == "--bwrap-fails") fails = true;
    else if (a == "--pasta" && has_value) pasta = args[++i];
#endif
    else if (a == "--forward" && has_value) {
      if (const auto port = loopback_ports_in("http://127.0.0.1:" + args[++i]); !port.empty()) forward.push_back(port[0]);
    }
    else if (a == "--host-network") host_network = true;
    else if (a == "--home-layer") layer = true;
    else if (a == "--places-given") given = true;
    else if (a == "--home-read-only") layer = false;
    else if (a == "--bwrap" && has_value) bwrap = args[++i];
    else if (a == "--home" && has_value) home = args[++i];
    else if (a == "--run" && has_value) run = args[++i];
    else if (a == "--data" && has_value) data.emplace_back(args[++i]);
    else if (a == "--read" && has_value) read.emplace_back(args[++i]);
    else if (a == "--write" && has_value) write.emplace_back(args[++i]);
    else if (a == "--ro" && has_value) read_only.emplace_back(args[++i]);
    else if (a == "--env" && has_value) keep_env.push_back(args[++i]);
    else if (a == "--state" && has_value) states.push_back({fs::path(args[++i]), {}, {}, {}});
    else if (a == "--state-write" && has_value && !states.empty()) states.back().writable.emplace_back(args[++i]);
    else if (a == "--state-carry" && has_value && !states.empty()) states.back().carried.emplace_back(args[++i]);
    else break;
  }
  if (i + 1 >= args.size() || args[i] != "--") {
    std::fputs(
        "usage: tamlix --sandbox [--data FOLDER]... [--read PATH]... [--write PATH]... [--ro FOLDER]... "
        "[--env NAME]... [--run FOLDER] [--home FOLDER] [--bwrap PROGRAM] [--outlive] -- PROGRAM [ARGUMENT]...\n",
        stderr);
    return 2;
  }
  const std::string program = args[i + 1];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
  // Already inside one (a kit script run by an agent): as it is, contained.
  if (inside_sandbox()) return exec_with(program, std::move(rest), core::child_environment({}));
  if (!home) home = core::home_dir();
  // What the program found out about bwrap for the kit that started this
  // (never that it fails: a caller cannot talk the sandbox away).
  if (const char* probed = std::getenv(std::string(PROBED_ENV).c_str()); probed && !runs && !layer) {
    const std::string_view facts(probed);
    runs = facts.starts_with("bwrap-runs ");
    if (runs) layer = facts.ends_with(" home-layer");
  }
  if (layer) note_home_layer(*home, *layer);
  const std::optional<fs::path> mine = data.empty() ? core::config_dir() : std::optional<fs::path>(data.front());
  BackstopPlaces places;
  if (given) {
    places.home = *home;
    places.state_folders = std::move(states);
  } else {
    places = run_places(*home, mine, run);
  }
  for (const fs::path& p : data) add_once(places.data_folders, p);
  for (const fs::path& p : read) add_once(places.keep_readable, p);
  for (const fs::path& p : write) add_once(places.keep_writable, p);
  for (const fs::path& p : read_only) add_once(places.read_only, p);
  // A Codex keeps the variables its own sign-in reads a key from, whoever
  // starts it (her turns, the kit's runs).
  if (fs::path(program).filename() == "codex")
    for (std::string& name : codex_key_variables(*home)) keep_env.push_back(std::move(name));
  // What the brain is handed in its arguments and environment.
  std::vector<std::string> handed = rest;
  handed.push_back(program);
  std::vector<std::string> environment = agent_environment(keep_env, "bwrap");
  handed.insert(handed.end(), environment.begin(), environment.end());
  keep_handed(places, handed);
  // A program named bare is the one its PATH finds now, which may lie in a
  // temporary folder that is the agent's own inside.
  std::string found = program;
  if (program.find('/') == std::string::npos)
    if (const char* path = std::getenv("PATH"))
      if (const auto at = find_program_in(program, path); at && in_private_temp(*at)) found = at->string();
  keep_handed_temp_files(places, found, rest, environment);
  // The loopback it may reach: what it was given, and its proxies and model
  // service where they run on this computer.
  for (std::uint16_t port : environment_ports(environment)) forward.push_back(port);
  // Codex's model service where its settings put a provider on this computer
  // (`base_url = "http://127.0.0.1:…"`), her turns' and the kit's runs' alike.
  if (home && fs::path(program).filename() == "codex") {
    const std::string settings = codex_settings_text(*home);
    for (std::string_view line : core::split_lines(settings))
      if (core::trim_text(line).starts_with("base_url"))
        for (std::uint16_t port : loopback_ports_in(line)) forward.push_back(port);
  }
  for (std::uint16_t port : forward)
    if (std::find(places.forward.begin(), places.forward.end(), port) == places.forward.end()) places.forward.push_back(port);
#ifdef TAMLIX_TEST_BUILD
  // Where a test's stand-in brain notes how it was started, which the test
  // reads afterwards, and a folder of scenarios it counts its starts in.
  for (const std::string& entry : environment) {
    const std::string_view name = core::env_entry_name(entry);
    if (!name.starts_with("FAKE_")) continue;
    const fs::path p(entry.substr(name.size() + 1));
    if (!p.is_absolute()) continue;
    if (name.ends_with("_SCENARIO") && kind_of(p) == PathKind::folder) add_once(places.keep_writable, p);
    if (!(name.ends_with("_RECORD") || name.ends_with("_LOG"))) continue;
    // Made only in a folder that is still there: a brain started after its
    // test has ended must not make that test's folder again.
    std::error_code ec;
    if (name.ends_with("_RECORD")) {
      fs::create_directory(p, ec);
    } else if (auto fd = core::sys::open(p, {.flags = O_WRONLY | O_CREAT | O_NOFOLLOW, .mode = 0600})) {
    }
    add_once(places.keep_writable, p);
  }
#endif

  // The starter has just asked whether bwrap runs (and said so when not).
  const auto why = runs    ? std::nullopt
                   : fails ? std::optional<std::string>("its starter found that it cannot run")
                           : backstop_unavailable(bwrap);
  if (!why) {
    // Each state folder's own stand-in, whose sign-in goes back when the
    // sandbox ends.
    std::vector<CarriedBack> carried;
    if (mine)
      for (StateFolderView& view : places.state_folders) stand_in_for(view, *mine, *home, carried);
    std::vector<std::string> wrapped = backstop_arguments(places);
    wrapped.push_back(found);
    wrapped.insert(wrapped.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    // The owner's display and session bus may listen on abstract sockets too,
    // which no folder of the sandbox hides: Landlock scopes them away where
    // the kernel can (a setuid bwrap would lose its rights under it).
    if (const auto st = core::sys::stat(bwrap, true); st && !(st->st_mode & S_ISUID)) {
      if (auto scoped = landlock_scope_outside(); !scoped)
        core::debug_linef("backstop: abstract sockets outside stay reachable: {}", scoped.error());
    }
    const bool stand_ins = std::any_of(places.state_folders.begin(), places.state_folders.end(),
                                       [](const StateFolderView& v) { return !v.stand_in.empty(); });
    const std::vector<StateFolderView> views = places.state_folders;
    const std::function<void()> write_back = [&] { carry_back(views, carried); };
    // Its own network, where pasta is here to give it one.
    if (!host_network && core::sys::access(pasta, X_OK)) {
      Network net{pasta, places.forward, std::nullopt};
      if (const auto host = core::read_file_head("/etc/resolv.conf", 64 * 1024)) net.resolv = resolv_conf_inside(*host);
      return supervise_networked(bwrap, std::move(wrapped), std::move(environment), net, write_back);
    }
    if (!host_network) say_network_once(pasta);
    if (outlive || stand_ins) return supervise(bwrap, std::move(wrapped), std::move(environment), write_back, outlive);
    return exec_with(bwrap, std::move(wrapped), std::move(environment));
  }
  if (!fails) say_once(bwrap, *why);
  auto restricted = landlock_restrict(landlock_places(places));
  if (!restricted) core::debug_linef("backstop: no Landlock either: {}", restricted.error());
  environment.back() = fmt::format("{}={}", SANDBOX_ENV, restricted ? "landlock" : "none");
  return supervise(program, std::move(rest), std::move(environment));
}

}  // namespace tamlix::guards
