/*
 * Appends rename requests to a Markdown queue below the HQ folder, one line each. Folders and file
 * are made when missing, the heading goes in while the file is still empty, and the names and path
 * pass through one_line_text so that a request cannot break over several lines. The first step
 * that fails ends the call with its error.
 */
#include "window/rename.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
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

constexpr std::string_view requests_below_hq = "Team/Library/RENAME-REQUESTS.md";

}  // namespace

std::string one_line_text(std::string_view text) {
  // Invalid bytes are replaced first, so the loop can rely on whole UTF-8 sequences.
  std::string valid = core::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    // Testing single bytes is enough here: the bytes of a multi-byte character are all 0x80 or
    // above, so none is mistaken for a control character.
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls are U+0080..U+009F, written as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < valid.size()) {
      auto next = static_cast<unsigned char>(valid[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Steps over the second byte; the loop's own step passes the first. Other characters led
        // by C2, such as the middle dot C2 B7, are kept.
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
  // The HQ folder comes from the page: nothing below it is reached through a link.
  const std::filesystem::path file(requests_below_hq);
  TAMLIX_TRY(core::sys::make_dirs_beneath(hq_root, file.parent_path(), 0777));
  // O_APPEND puts each write at the file's current end, so earlier requests are not overwritten.
  auto fd = TAMLIX_TRY(core::sys::open_beneath(hq_root, file, {.flags = O_WRONLY | O_APPEND | O_CREAT, .mode = 0666}));
  std::string text;
  // A file just created has size 0, and so has one left empty; both get the heading in the same
  // write as the request.
  if (TAMLIX_TRY(core::sys::fstat(fd, hq_root / file)).st_size == 0) text = heading;
  // Names and paths come from the page; one request must stay one line.
  text += fmt::format("- [ ] unix {} \xC2\xB7 path `{}` \xC2\xB7 \"{}\" \xE2\x86\x92 \"{}\" (requested from Tamlix)\n",
                      core::unix_now_secs(), one_line_text(path), one_line_text(old_name), one_line_text(new_name));
  TAMLIX_TRY(core::sys::write_all(fd, text, hq_root / file));
  // The result of closing is passed on, so an error that shows up only then still reaches the
  // caller.
  return fd.close(hq_root / file);
}

}  // namespace tamlix::window
