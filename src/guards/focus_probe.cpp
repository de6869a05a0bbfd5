/*
 * Answers the focus guard's questions about the live system: what a file holds, whether an
 * application is installed, and whether a program word means this very program. live_focus_probe
 * bundles the functions into one table, and the file readers share read_regular, which refuses
 * what is not a regular file. Nothing is cached here, so an answer reflects the disk and the
 * environment variables at the time of the call. Failures turn into an empty answer or false,
 * except for the executable path, which falls back to a fixed name.
 */
#include "guards/focus_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::guards {
namespace {

namespace fs = std::filesystem;

// Reads at most `limit` bytes of a regular file; `whole` refuses larger files.
std::optional<std::string> read_regular(const fs::path& path, std::size_t limit, bool whole) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the type is then
  // checked on the open descriptor, so the file checked is the file read.
  const auto fd = core::sys::open(path, {.flags = O_RDONLY | O_NONBLOCK});
  if (!fd) return std::nullopt;
  const auto st = core::sys::fstat(*fd, path);
  if (!st || !S_ISREG(st->st_mode) || (whole && static_cast<std::size_t>(st->st_size) > limit)) return std::nullopt;
  auto bytes = core::sys::read_all(*fd, std::min<std::size_t>(limit, static_cast<std::size_t>(st->st_size)), path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The file a program word starts: a path (relative to cwd) or a name found on PATH.
std::optional<fs::path> program_file(const std::string& word, const std::string& cwd) {
  // As in a shell, a slash anywhere in the word makes it a path, and PATH is not searched.
  if (word.find('/') != std::string::npos) {
    fs::path p = word;
    if (p.is_relative() && !cwd.empty()) p = fs::path(cwd) / p;
    return p;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  // Takes PATH part by part: "/a::/b" tries /a, passes over the empty part, then tries /b. The
  // first executable match wins.
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / word;
      if (core::sys::access(candidate, X_OK)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Device and inode together identify a file, so two different paths to it compare equal; a copy of
// the file does not.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto sa = core::sys::stat(a, true);
  const auto sb = sa ? core::sys::stat(b, true) : sa;
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// The applications folders, the owner's first: XDG_DATA_HOME (or
// ~/.local/share), then XDG_DATA_DIRS (or /usr/local/share and /usr/share).
std::vector<fs::path> application_folders(const fs::path& home) {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  out.push_back((data_home && data_home[0] == '/' ? fs::path(data_home) : home / ".local" / "share") / "applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (dir.starts_with('/')) out.push_back(fs::path(std::string(dir)) / "applications");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// The name of the program a desktop entry's Exec line starts ("env" and its
// assignments passed over).
std::string entry_program(std::string_view entry_text) {
  // The first line that starts with "Exec=" decides; later ones, such as those of extra actions,
  // are not looked at.
  for (std::string_view line : core::split_lines(entry_text)) {
    if (!line.starts_with("Exec=")) continue;
    std::string_view rest = line.substr(5);
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto end = rest.find(' ');
      std::string_view word = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      const auto slash = word.rfind('/');
      const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
      // "Exec=env A=1 /opt/x/foo %U" passes over env and A=1 and gives "foo".
      if (name == "env" || word.find('=') != std::string_view::npos) continue;
      return std::string(name);
    }
    return "";
  }
  return "";
}

}  // namespace

std::optional<std::string> read_small_file(const fs::path& path) {
  auto bytes = read_regular(path, small_file_limit, true);
  if (!bytes) return std::nullopt;
  return core::lossy_utf8(*bytes);
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::size_t limit) {
  return read_regular(path, limit, false);
}

bool app_installed_in(const fs::path& home, const std::string& name) {
  // A slash would let the joined path leave the applications folders.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const auto folders = application_folders(home);
  std::error_code ec;
  for (const fs::path& dir : folders)
    if (fs::is_regular_file(dir / (name + ".desktop"), ec)) return true;
  // The second, slower pass opens the entries, for programs whose entry file has another name.
  for (const fs::path& dir : folders) {
    // A missing or unreadable folder sets ec, which ends this loop and moves on to the next
    // folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop") continue;
      if (auto text = read_regular(it->path(), 64 * 1024, true); text && entry_program(*text) == name) return true;
    }
    ec.clear();
  }
  return false;
}

std::string own_executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "tamlix";
  return core::lossy_utf8(exe.string());
}

FocusProbe live_focus_probe(const fs::path& home) {
  FocusProbe probe;
  probe.read_small_file = [](const fs::path& p) { return read_small_file(p); };
  probe.read_file_bytes = [](const fs::path& p) { return read_file_bytes(p); };
  // Holds its own copy of home, since the probe may outlive the argument.
  probe.app_installed = [home](const std::string& name) { return app_installed_in(home, name); };
  probe.own_executable = own_executable_path;
  probe.is_own_binary = [](const std::string& word, const std::string& cwd) {
    auto file = program_file(word, cwd);
    // /proc/self/exe leads to the running binary, so the comparison does not depend on the name
    // the word uses for it.
    return file && same_file(*file, "/proc/self/exe");
  };
  return probe;
}

}  // namespace tamlix::guards
