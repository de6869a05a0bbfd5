/*
 * Builds the table of live lookups the focus guard works with, each answered from the file system
 * at the moment it is called. Both file readers go through one bounded read of regular files and
 * differ in what they do past their limit: the text reader gives nothing, the byte reader gives
 * the beginning. The own-binary test first resolves a program word to a path, then compares that
 * file with the running process's executable. The lookups keep no state between calls apart from
 * the home folder bound into the application check.
 */
#include "guards/guard_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/files.hpp"

namespace tamlix::guards {
namespace {

namespace fs = std::filesystem;

// Reads at most `limit` bytes of a regular file; `whole` refuses larger files.
std::optional<std::string> read_regular(const fs::path& path, std::size_t limit, bool whole) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before fstat
  // could reject it as not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The type and size come from the open descriptor, so they describe the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(whole && static_cast<std::size_t>(st.st_size) > limit)) {
    std::string bytes;
    bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (ok) {
      // A file that shrank after fstat ends early; the unread tail is cut off so that no zero
      // bytes pass for content.
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

std::string own_executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "tamlix";
  return core::lossy_utf8(exe.string());
}

// The file a program word starts: a path (relative to cwd) or a name found on PATH.
std::optional<fs::path> program_file(const std::string& word, const std::string& cwd) {
  // As in a shell, a word with a slash is never searched on PATH.
  if (word.find('/') != std::string::npos) {
    fs::path p = word;
    if (p.is_relative() && !cwd.empty()) p = fs::path(cwd) / p;
    return p;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / word;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Device and inode together identify a file, so a symbolic or hard link under another name still
  // matches.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

GuardHost live_guard_host(const fs::path& home) {
  GuardHost host;
  host.read_text = [](const fs::path& p) -> std::optional<std::string> {
    auto bytes = read_regular(p, small_file_limit, true);
    if (!bytes) return std::nullopt;
    return core::lossy_utf8(*bytes);
  };
  host.read_bytes = [](const fs::path& p) { return read_regular(p, file_bytes_limit, false); };
  host.app_installed = [home](const std::string& name) {
    // Installed desktop applications are known by their desktop entries.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const fs::path user_data = xdg && xdg[0] == '/' ? fs::path(xdg) : home / ".local" / "share";
    for (const fs::path& dir : {fs::path("/usr/share/applications"), fs::path("/usr/local/share/applications"),
                                user_data / "applications"}) {
      std::error_code ec;
      if (fs::exists(dir / (name + ".desktop"), ec)) return true;
    }
    return false;
  };
  host.own_executable = own_executable_path;
  host.is_own_binary = [](const std::string& word, const std::string& cwd) {
    auto file = program_file(word, cwd);
    return file && same_file(*file, "/proc/self/exe");
  };
  return host;
}

}  // namespace tamlix::guards
