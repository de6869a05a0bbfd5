// The archive reader's module: libzip, behind one entry the program finds
// with dlsym. It links nothing of the program's own, so it makes its system
// calls itself (core::sys is not here). Entries are written
// below the destination only: an absolute name or a ".." step refuses the
// archive, a link is never made, and the counts stop it at the limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "browser_ext/zip_module.hpp"
#include "build_info.hpp"

namespace {

using tamlix::browser_ext::ZipLimits;
using tamlix::browser_ext::ZipUnpacked;

std::string system_error(const char* what, std::string_view name) {
  return std::string(what) + " " + std::string(name) + ": " + std::strerror(errno);
}

// The name's parts, or none when it is absolute or steps up.
bool split_name(std::string_view name, std::vector<std::string>& parts) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  return true;
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Opens each folder of `parts` (all but the last when `file`) below `root`, making missing ones.
int open_parent(int root, const std::vector<std::string>& parts, std::size_t folders, std::string& error) {
  // Close-on-exec like every other descriptor here: a child another thread
  // starts while an entry is written must not keep the folder open.
  int dir = fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (std::size_t i = 0; i < folders && dir >= 0; ++i) {
    if (mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      error = system_error("could not make", parts[i]);
      close(dir);
      return -1;
    }
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) error = system_error("could not open", parts[i]);
    close(dir);
    dir = next;
  }
  return dir;
}

void unpack(const char* path, const char* destination, const ZipLimits& limits, ZipUnpacked& out) {
  int code = 0;
  zip_t* archive = zip_open(path, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    out.error = std::string("it is not a zip archive (") + zip_error_strerror(&error) + ")";
    zip_error_fini(&error);
    return;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  const int root = open(destination, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) {
    out.error = system_error("could not open", destination);
    zip_discard(archive);
    return;
  }
  std::uint64_t written = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count && out.error.empty(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    if (static_cast<std::size_t>(i) >= limits.max_entries) {
      out.error = "it holds more than " + std::to_string(limits.max_entries) + " entries";
      break;
    }
    const char* raw = zip_get_name(archive, index, 0);
    const std::string name = raw ? raw : "";
    std::vector<std::string> parts;
    if (!split_name(name, parts)) {
      out.error = "an entry's path leaves its folder (" + name + ")";
      break;
    }
    if (parts.empty()) continue;
    if (is_link(archive, index)) {
      ++out.links_skipped;
      continue;
    }
    const bool folder = name.back() == '/' || name.back() == '\\';
    const int dir = open_parent(root, parts, folder ? parts.size() : parts.size() - 1, out.error);
    if (dir < 0) break;
    if (folder) {
      close(dir);
      continue;
    }
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) {
      out.error = "could not read " + name + " (" + zip_strerror(archive) + ")";
      close(dir);
      break;
    }
    const int fd = openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dir);
    if (fd < 0) {
      out.error = system_error("could not write", name);
      zip_fclose(entry);
      break;
    }
    for (;;) {
      const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
      if (n < 0) {
        out.error = "could not read " + name + " (" + zip_file_strerror(entry) + ")";
        break;
      }
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (written > limits.max_bytes) {
        out.error = limits.max_bytes >= (1u << 20) ? "it unpacks to more than " + std::to_string(limits.max_bytes >> 20) + " MiB"
                                                    : "it unpacks to more than " + std::to_string(limits.max_bytes) + " bytes";
        break;
      }
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          out.error = system_error("could not write", name);
          break;
        }
        done += w;
      }
      if (!out.error.empty()) break;
    }
    zip_fclose(entry);
    if (close(fd) != 0 && out.error.empty()) out.error = system_error("could not write", name);
    if (out.error.empty()) ++out.files;
  }
  close(root);
  zip_discard(archive);
  out.ok = out.error.empty();
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] extern const char tamlix_zip_stamp[];
const char tamlix_zip_stamp[] = TAMLIX_BUILD_STAMP;

[[gnu::visibility("default")]] void tamlix_zip_unpack(const char* archive, const char* destination,
                                                      const ZipLimits* limits, ZipUnpacked* out) {
  try {
    unpack(archive, destination, *limits, *out);
  } catch (const std::exception& e) {
    out->ok = false;
    out->error = e.what();
  }
}

}  // extern "C"
