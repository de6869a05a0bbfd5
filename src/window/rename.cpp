#include "window/rename.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::window {
namespace {

constexpr std::string_view heading =
    "# Rename requests\n"
    "\n"
    "Append-only queue from Tamlix's rename handshake: the app changes only its own *display* of a project's "
    "name (a local override, never `REGISTRY.md`, never a directory) and appends one line here per request. The "
    "librarian applies these by hand \xE2\x80\x94 updating the project registry's `Name` column and, only with the "
    "owner's separate yes, actually renaming the directory \xE2\x80\x94 then may mark a line done below. Nothing here "
    "is ever deleted, only appended to or annotated.\n"
    "\n";

}  // namespace

std::filesystem::path rename_requests_file(const std::filesystem::path& hq_root) {
  return hq_root / "Team" / "Library" / "RENAME-REQUESTS.md";
}

std::string one_line_text(std::string_view text) {
  std::string valid = core::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls are U+0080..U+009F, written as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < valid.size()) {
      auto next = static_cast<unsigned char>(valid[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(valid[i]);
  }
  return out;
}

Result<void> append_rename_request(const std::filesystem::path& hq_root, std::string_view path,
                                   std::string_view old_name, std::string_view new_name) {
  auto file = rename_requests_file(hq_root);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  std::string text;
  if (!std::filesystem::exists(file, ec)) text = heading;
  // Names and paths come from the page; one request must stay one line.
  text += fmt::format("- [ ] unix {} \xC2\xB7 path `{}` \xC2\xB7 \"{}\" \xE2\x86\x92 \"{}\" (requested from Tamlix)\n",
                      core::unix_now_secs(), one_line_text(path), one_line_text(old_name), one_line_text(new_name));
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(core::os_error_text(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(core::os_error_text(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace tamlix::window
