#pragma once
// Local pages served with their whole folder: the list of folders open for
// serving (each under a random token, at most eight, each kept an hour after
// its last use), the addresses that name their files, and the answer to one
// request under a token, with the page's root-relative references kept
// under the token and any other file sent from where it lies, by range.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/sys.hpp"

namespace tamlix::page_tools {

using PreviewClock = std::chrono::steady_clock;

inline constexpr std::size_t kServedPreviewsMax = 8;
inline constexpr std::chrono::seconds kServedPreviewLife{3600};
inline constexpr std::string_view kPreviewBase = "zorvpreview://localhost";

struct ServedPreview {
  std::string token;
  std::filesystem::path folder;
  PreviewClock::time_point last_used;
  std::optional<std::string> only_file;
  // The folder as it was opened when it was registered: every request is
  // answered from it, with no link followed below it, so a link laid inside
  // after the check leads nowhere.
  core::FileBelow held;
};

// The entry's token, registering the folder when it is not open yet: the
// folder `rest` below `root` (HQ, the home folder, the store's site), opened
// then with no link on the way. Fails when it cannot be opened or the
// system's random source gives no token.
Result<std::string> register_served_preview(const core::FileBelow& folder, const std::optional<std::string>& only_file,
                                            PreviewClock::time_point now = PreviewClock::now());
// The folder (and only file) open under a token, keeping it alive; none when it is not open.
std::optional<ServedPreview> lookup_served_preview(std::string_view token,
                                                   PreviewClock::time_point now = PreviewClock::now());
// Empties the list (for tests: the list otherwise lives as long as the process).
void forget_served_previews();

// Every byte but ASCII letters, digits and "-._~" as "%XX", "/" included.
std::string percent_encode_path(std::string_view text);
// The path's components, each percent-encoded: "/" for a root, "." and ".." as written.
std::vector<std::string> encoded_path_components(const std::filesystem::path& path);

// The token and the address path of a file inside its served folder (the
// store's whole site for one of its pages), or the preview rules' refusal. A
// file straight in the home folder is served alone: its folder would be the
// whole home folder.
struct PreviewFileAnswer {
  std::string token;
  std::string url_path;
};
Result<PreviewFileAnswer> preview_file_answer(std::string_view path_text, const std::filesystem::path& home,
                                              const std::filesystem::path& hq);
// The same for a file already judged, as given.
Result<PreviewFileAnswer> served_file_answer(const std::filesystem::path& file, const std::filesystem::path& home,
                                             const std::filesystem::path& hq);

// A file sent from where it lies, not read into the answer: `length` bytes
// from `offset` of the open file.
struct PreviewStream {
  std::shared_ptr<const core::sys::Fd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t size = 0;  // the whole file's
};

// The answer to one request for a served file: the bytes in `body`, or for
// a file that is no page nor style sheet to rewrite (a video she rendered,
// however big), the open file in `stream`.
struct PreviewReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<PreviewStream> stream;
};

// The most one answer to a Range that stops short of the file's end carries:
// the asker gets that much and asks again for the rest.
inline constexpr std::uint64_t kMostRangeBytes = 16ull << 20;
// Pages and style sheets up to this size are read to be rewritten; a larger one goes as it is.
inline constexpr std::uint64_t kMostRewrittenBytes = 64ull << 20;

// `request_path` is the request's path (still percent-encoded); `key_script`
// appends the preview's key script to a page; `prefix` is what stands before
// the token in the page's own addresses ("" for the scheme); `range` is the
// request's Range header: one part of a streamed file is answered 206, a
// part it does not hold 416.
PreviewReply inject_preview_script(std::string_view request_path, bool key_script, std::string_view prefix,
                                   std::optional<std::string_view> range = std::nullopt);

// A local page read for the preview: its path as given, its text and its preview address.
struct PreviewPage {
  std::string path;
  std::string text;
  std::string url;
};
Result<PreviewPage> read_preview_page(std::string_view path_text, const std::filesystem::path& home,
                                      const std::filesystem::path& hq);

}  // namespace tamlix::page_tools
