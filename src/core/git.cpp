#include "core/git.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

constexpr std::uint64_t kGitTextLimit = 60;

std::string git_program() {
  std::error_code ec;
  for (const char* p : {"/usr/local/bin/git", "/usr/bin/git"})
    if (std::filesystem::is_regular_file(p, ec)) return p;
  return "git";
}

}  // namespace

Command git_command(const std::filesystem::path& repo, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  Command c;
  c.program = git_program();
  // A repository's own settings may be an agent's (HQ's, a project's): they
  // choose no ssh command and no file-system monitor for the program's git.
  c.args = {"-c", "core.quotepath=false", "-c", "core.sshCommand=ssh", "-c", "core.fsmonitor=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.folder = repo;
  c.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "/usr/bin/false"}};
  c.env_set.insert(c.env_set.end(), extra_env.begin(), extra_env.end());
  return c;
}

Command untrusted_git_command(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  Command c;
  c.program = git_program();
  c.args = {"-c", "core.quotepath=false", "-C", repo.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.inherit_env = false;
  for (const char* name : {"PATH", "HOME", "LANG", "LC_ALL", "TZ"})
    if (const char* v = std::getenv(name)) c.env_set.emplace_back(name, v);
  c.env_set.insert(c.env_set.end(), {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_OPTIONAL_LOCKS", "0"}});
  fence_git(c, repo);
  return c;
}

namespace {

namespace fs = std::filesystem;

// What a repository's settings could make git start, each made harmless;
// given before the caller's own arguments, so that its own settings still win.
constexpr std::string_view FENCE_SETTINGS[] = {
    "core.hooksPath=/dev/null", "core.fsmonitor=false", "core.sshCommand=ssh", "core.gitProxy=",
    "core.pager=cat", "core.editor=true", "sequence.editor=true", "core.askPass=/usr/bin/false",
    "credential.helper=", "gpg.program=/usr/bin/false",
    "gpg.ssh.program=/usr/bin/false", "gpg.x509.program=/usr/bin/false", "commit.gpgSign=false",
    "tag.gpgSign=false", "protocol.ext.allow=never", "log.showSignature=false",
    "safe.bareRepository=explicit", "submodule.recurse=false", "fetch.recurseSubmodules=false",
    "push.recurseSubmodules=no"};
// Settings that name a driver's, a remote's or another program's command,
// made harmless only where the repository sets them (an empty external diff
// program is one git tries to run); and the credential helpers, which the
// empty value above clears from every scope (those for one address too), to
// be given back but for the repository's own.
constexpr std::string_view DRIVER_SETTINGS =
    "^((filter|diff|merge|remote)\\..*\\.(clean|smudge|process|command|textconv|driver|uploadpack|receivepack)"
    "|hook\\..*\\.command|credential\\..+\\.helper|diff\\.external|interactive\\.difffilter"
    "|core\\.alternaterefscommand|credential\\.helper)$";
// What steers git from outside a repository's own folder.
constexpr const char* STEERING[] = {"GIT_DIR",
                                    "GIT_WORK_TREE",
                                    "GIT_INDEX_FILE",
                                    "GIT_OBJECT_DIRECTORY",
                                    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                    "GIT_COMMON_DIR",
                                    "GIT_NAMESPACE",
                                    "GIT_CONFIG",
                                    "GIT_CONFIG_PARAMETERS",
                                    "GIT_CONFIG_COUNT",
                                    "GIT_EXEC_PATH",
                                    "GIT_TEMPLATE_DIR",
                                    "GIT_SSH_VARIANT",
                                    "GIT_EXTERNAL_DIFF",
                                    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                                    "GIT_PREFIX"};

std::string first_line(const fs::path& file) {
  auto text = read_file_head(file, 4096);
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  return line;
}

fs::path real(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? fs::path() : r;
}

struct GitPlace {
  fs::path git_dir, work_tree;
};

// The repository that holds `folder`: the nearest .git above it, taken only
// as a plain folder of its own (no commondir leading to another repository's
// history) or as the pointer of a worktree its repository lists back.
Result<std::optional<GitPlace>> git_place(const fs::path& folder) {
  fs::path d = real(folder);
  if (d.empty()) return std::optional<GitPlace>();
  for (;;) {
    const fs::path w = d / ".git";
    std::error_code ec;
    const auto st = fs::symlink_status(w, ec);
    if (!ec && fs::is_symlink(st)) return fail(fmt::format("refusing {}: it is a link", w.string()));
    if (!ec && fs::is_directory(st)) {
      if (fs::exists(fs::symlink_status(w / "commondir", ec)))
        return fail(fmt::format("refusing {}: it takes its history from another repository", w.string()));
      return std::optional<GitPlace>(GitPlace{w, d});
    }
    if (!ec && fs::is_regular_file(st)) {
      // A worktree's own folder is <repository>/worktrees/<name>, whose
      // gitdir names this .git back and whose commondir is that repository.
      const std::string line = first_line(w);
      constexpr std::string_view tag = "gitdir: ";
      if (line.starts_with(tag)) {
        const fs::path named(line.substr(tag.size()));
        const fs::path x = real(named.is_absolute() ? named : d / named);
        if (!x.empty() && x.parent_path().filename() == "worktrees") {
          const fs::path back(first_line(x / "gitdir")), common(first_line(x / "commondir"));
          if (!back.empty() && !common.empty() && real(back.is_absolute() ? back : x / back) == w &&
              real(common.is_absolute() ? common : x / common) == x.parent_path().parent_path())
            return std::optional<GitPlace>(GitPlace{x, d});
        }
      }
      return fail(fmt::format("refusing {}: it leads to a repository that does not list this folder as its worktree",
                              w.string()));
    }
    if (d == d.root_path()) return std::optional<GitPlace>();
    d = d.parent_path();
  }
}

}  // namespace

void fence_git(Command& c, const fs::path& folder) {
  std::vector<std::string> fence;
  for (std::string_view setting : FENCE_SETTINGS) fence.insert(fence.end(), {"-c", std::string(setting)});
  for (const char* name : STEERING) c.env_unset.emplace_back(name);
  // An ssh or proxy command of this program's own environment is kept; an
  // empty proxy command stops git from taking one from the settings.
  std::vector<std::pair<std::string, std::string>> env = {{"GIT_TERMINAL_PROMPT", "0"},
                                                          {"GIT_ASKPASS", "/usr/bin/false"},
                                                          {"SSH_ASKPASS", "/usr/bin/false"},
                                                          {"GIT_PAGER", "cat"},
                                                          {"GIT_EDITOR", "true"},
                                                          {"GIT_SEQUENCE_EDITOR", "true"}};
  const char* proxy = c.inherit_env ? std::getenv("GIT_PROXY_COMMAND") : nullptr;
  env.emplace_back("GIT_PROXY_COMMAND", proxy ? proxy : "");
  // A new repository has no place yet; every other command works on the one
  // the folder holds.
  const auto sub = std::find_if(c.args.begin(), c.args.end(), [&, skip = false](const std::string& a) mutable {
    if (std::exchange(skip, false)) return false;
    if (a == "-c" || a == "-C") skip = true;
    return !a.starts_with('-');
  });
  fs::path where = folder.empty() ? c.folder : folder;
  std::error_code here;
  if (where.empty()) where = fs::current_path(here);
  if (sub == c.args.end() || (*sub != "init" && *sub != "clone")) {
    auto place = git_place(where);
    if (!place) {
      env.insert(env.end(), {{"GIT_DIR", fmt::format("/dev/null/{}", place.error())}, {"GIT_WORK_TREE", "/dev/null"}});
    } else if (*place) {
      env.insert(env.end(), {{"GIT_DIR", (*place)->git_dir.string()}, {"GIT_WORK_TREE", (*place)->work_tree.string()}});
    }
  }
  // The drivers and remotes the repository's settings name: each one's
  // command made a harmless one (a filter none, a text conversion cat, a merge driver a
  // conflict, a remote's command git's own; a diff command fails the diff).
  Command names;
  names.program = c.program;
  names.args = {"config", "--null", "--show-scope", "--get-regexp", std::string(DRIVER_SETTINGS)};
  names.folder = where;
  names.inherit_env = c.inherit_env;
  names.env_unset = c.env_unset;
  names.env_set = c.env_set;
  names.env_set.insert(names.env_set.end(), env.begin(), env.end());
  // His own and the system's helpers (for every address and for one), in the
  // order git reads them, empty ones too: given again after the empty value
  // that clears the list, git makes of them what it made before, without the
  // repository's.
  std::vector<std::string> helpers;
  if (auto listed = run_script_with_timeout(names, "git", 30); listed && listed->success) {
    // Each setting comes as its scope, a NUL, then its name, a line feed and
    // its value (none for a bare name), and a NUL.
    const std::string_view out = listed->stdout;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t scope_end = out.find('\0', at);
      if (scope_end == std::string_view::npos) break;
      const std::size_t entry_end = std::min(out.find('\0', scope_end + 1), out.size());
      const std::string_view scope = out.substr(at, scope_end - at);
      const std::string_view entry = out.substr(scope_end + 1, entry_end - scope_end - 1);
      at = entry_end + 1;
      const std::size_t nl = entry.find('\n');
      // git prints the section and the name in lower case, a subsection as written.
      const std::string key(entry.substr(0, nl));
      const bool own = scope == "local" || scope == "worktree";
      if (key.starts_with("credential.") && key.ends_with(".helper")) {
        if (!own)
          helpers.push_back(fmt::format("{}={}", key, nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1)));
        continue;
      }
      if (key.empty() || !own) continue;
      const std::string_view last = std::string_view(key).substr(key.rfind('.') + 1);
      const std::string value = last == "textconv"      ? "cat"
                                : last == "driver"      ? "false"
                                : last == "uploadpack"  ? "git-upload-pack"
                                : last == "receivepack" ? "git-receive-pack"
                                                        : "";
      fence.insert(fence.end(), {"-c", key + "=" + value});
      if (key.starts_with("filter.")) fence.insert(fence.end(), {"-c", key.substr(0, key.rfind('.')) + ".required=false"});
    }
  }
  for (std::string& helper : helpers) fence.insert(fence.end(), {"-c", std::move(helper)});
  c.args.insert(c.args.begin(), fence.begin(), fence.end());
  c.env_set.insert(c.env_set.end(), env.begin(), env.end());
}

std::string git_error_text(const std::vector<std::string>& args, std::string_view stderr_text) {
  return fmt::format("git {}: {}", fmt::join(args, " "), trim_text(stderr_text));
}

Result<ScriptOutput> run_git_timed(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   std::uint64_t limit_secs) {
  return run_script_with_timeout(git_command(repo, args, {}), "git", limit_secs);
}

}  // namespace tamlix::core
