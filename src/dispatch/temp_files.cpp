#include "dispatch/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::dispatch {

Result<PrivateTempFile> PrivateTempFile::write(std::string_view prefix, std::string_view suffix, std::string_view text) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path folder = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  const std::string token = TAMLIX_TRY(core::random_hex_token());
  std::filesystem::path path = folder / fmt::format("{}{}-{}{}", prefix, getpid(), token.substr(0, 16), suffix);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("could not create {}: {}", path.string(), core::os_error_text(errno)));
  PrivateTempFile file(path);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return fail(fmt::format("could not write {}: {}", path.string(), core::os_error_text(err)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(fmt::format("could not write {}: {}", path.string(), core::os_error_text(errno)));
  return file;
}

PrivateTempFile::~PrivateTempFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace tamlix::dispatch
