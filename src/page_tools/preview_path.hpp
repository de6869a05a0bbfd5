#pragma once
// The rules a local file passes before its preview is read for a page: a
// full path inside the owner's home folder or HQ, out of hidden tool folders
// and private folders, not named like a secret, of a kind the drawer shows,
// a plain file, and reached through no symbolic link.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace tamlix::page_tools {

// Whether a (lower-cased) file name says it holds something private.
bool is_private_name(std::string_view name);

// The extensions the drawer's browser shows: every kind of the file-type map
// that has a view.
const std::vector<std::string>& browser_file_kinds();

// The folder a path must lie in: HQ when the path lies strictly inside it,
// else the home folder. An empty HQ is never chosen.
std::filesystem::path root_for_path(const std::filesystem::path& path, const std::filesystem::path& home,
                                    const std::filesystem::path& hq);

// The file kinds a caller can show: every kind (a name must still have
// one), an .html page, or what the drawer's browser shows.
enum class FileKinds { any_kind, page_kinds, browser_kinds };

// The path rules alone: the path as written ("~/" taken as the home folder),
// or the refusal sentence. With `hidden_ok` a path may pass through hidden
// folders other than the tools' own (a project's virtual environment, say),
// but then no file there may be named after keys.
Result<std::filesystem::path> check_sendable_file(std::string_view path_text, const std::filesystem::path& home,
                                                  const std::filesystem::path& hq,
                                                  FileKinds kinds = FileKinds::browser_kinds, bool hidden_ok = false);

// The path rules and one look at the disk: the file's canonical path, or the
// refusal sentence ("{} isn't there", "that is not a plain file", "that file
// is outside your home folder and HQ", "that path goes through a link", ...).
Result<std::filesystem::path> check_preview_path(std::string_view path_text, const std::filesystem::path& home,
                                                 const std::filesystem::path& hq);

// The disk half of those rules for a path that passed check_sendable_file:
// a plain file, reached through no link; its canonical path.
Result<std::filesystem::path> plain_file_in_root(const std::filesystem::path& path, const std::filesystem::path& home,
                                                 const std::filesystem::path& hq);

// The file as a place below the folder its rules are judged from (HQ when it
// lies inside it, else the home folder; either as given or as its own links
// resolve, for a path already made canonical): what is read of it is read
// from there, with no link followed on the way.
core::FileBelow preview_place(const std::filesystem::path& file, const std::filesystem::path& home,
                              const std::filesystem::path& hq);

// The file a "file:" address names, when the drawer may hand it to the
// system: a page file directly inside the previews folder, or an existing
// file inside the home folder or HQ reached through no link.
std::optional<std::filesystem::path> download_target(std::string_view address, const std::filesystem::path& previews,
                                                     const std::filesystem::path& home,
                                                     const std::filesystem::path& hq);

// A path asked for inside a served page folder: the folder joined with it,
// not looked up on disk, or the refusal ("no file named", "that path climbs
// out of the page's folder", "that folder is never opened", "that file's name
// says it holds something private", "that is a key file").
Result<std::filesystem::path> resolve_page_path(const std::filesystem::path& folder, std::string_view relative);

// Why a served folder does not hand out a file: the HTTP status and the sentence.
struct PreviewRefusal {
  int status = 404;
  std::string sentence;
};

// The file a request names inside a served folder (`rest` already
// percent-decoded): a folder's index.html, a name without an extension tried
// with ".html" and then as a folder; refused with 403 and the path rules'
// sentence, 404 "not there" or "not a plain file", or 403 "that path goes
// through a link", whatever its size. The file comes open: it
// was reached from the folder with no link followed, and its bytes are read
// from this open file, not from its name again.
struct ServedFile {
  std::filesystem::path path;
  core::sys::Fd fd;
  std::uint64_t size = 0;
};
std::expected<ServedFile, PreviewRefusal> serve_preview_file(const core::FileBelow& folder, std::string_view rest);

// The page (HTML when `html`, else a style sheet) with `base` put before every
// root-relative reference ("/x", not "//x") in url(), @import and, in HTML,
// the address attributes; a reference that already starts with `base` + "/"
// is left alone. Keeps a page served under a path prefix inside it.
std::string rewrite_page_refs(std::string_view text, std::string_view base, bool html);

}  // namespace tamlix::page_tools
