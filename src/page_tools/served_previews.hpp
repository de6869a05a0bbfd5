#pragma once
// Local pages served with their whole folder: the list of folders open for
// serving (each under a random token, at most eight, each kept an hour after
// its last use), the addresses that name their files, and the answer to one
// request under a token, with the page's root-relative references kept
// under the token.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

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
  // How long after its last use the entry stays open.
  std::chrono::seconds life = kServedPreviewLife;
  // The folder as it was opened when it was registered: every request is
  // answered from it, with no link followed below it.
  core::FileBelow held;
};

// The entry's token, registering the folder when it is not open yet: the
// folder `rest` below `root` (HQ or the home folder), opened then with no
// link on the way. Fails when it cannot be opened or the system's random
// source gives no token.
Result<std::string> register_served_preview(const core::FileBelow& folder,
                                            const std::optional<std::string>& only_file,
                                            PreviewClock::time_point now = PreviewClock::now());
// One file open by itself for `life` after its last use (its folder's other
// files stay closed): the entry's token. Its folder is opened as named.
Result<std::string> register_served_file(const std::filesystem::path& file, std::chrono::seconds life,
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
// store's whole site for one of its pages), or the preview rules' refusal.
struct PreviewFileAnswer {
  std::string token;
  std::string url_path;
};
Result<PreviewFileAnswer> preview_file_answer(std::string_view path_text, const std::filesystem::path& home,
                                              const std::filesystem::path& hq);

// The answer to one request for a served file.
struct PreviewReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
// `request_path` is the request's path (still percent-encoded); `key_script`
// appends the preview's key script to a page; `prefix` is what stands before
// the token in the page's own addresses ("" for the scheme).
PreviewReply inject_preview_script(std::string_view request_path, bool key_script, std::string_view prefix);

// A local page read for the preview: its path as given, its text and its preview address.
struct PreviewPage {
  std::string path;
  std::string text;
  std::string url;
};
Result<PreviewPage> read_preview_page(std::string_view path_text, const std::filesystem::path& home,
                                      const std::filesystem::path& hq);

}  // namespace tamlix::page_tools
