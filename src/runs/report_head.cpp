/*
 * Finds the result files a text names by scanning it for path-like runs and keeping those with a
 * known extension. path_runs does the cutting, result_kind classifies by extension, and
 * result_paths joins the two and removes repeats. It works on text alone, so a path it returns
 * need not exist.
 */
#include "runs/report_head.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace tamlix::runs {

namespace {

bool ends_run(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
         std::string_view("`'\"<>()[]{}|*,;").find(c) != std::string_view::npos;
}

}  // namespace

// "/a/Site.HTML" gives "page". With a dot only in a folder name, as in "/a.b/c", the extension
// reads "b/c" and matches nothing.
std::optional<std::string> result_kind(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 7> kPictures{"png", "jpg", "jpeg", "gif", "svg", "webp", "avif"};
  static constexpr std::array<std::string_view, 4> kVideos{"mp4", "m4v", "mov", "webm"};
  if (ext == "htm" || ext == "html") return "page";
  if (std::find(kPictures.begin(), kPictures.end(), ext) != kPictures.end()) return "picture";
  if (std::find(kVideos.begin(), kVideos.end(), ext) != kVideos.end()) return "video";
  if (ext == "pdf") return "pdf";
  return std::nullopt;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> path_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool starts = text[i] == '/' || (text[i] == '~' && i + 1 < text.size() && text[i + 1] == '/');
    if (!starts || (i > 0 && !ends_run(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !ends_run(text[end])) ++end;
    // The run has at least its first character, so the scan moves on each time.
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && std::string_view(".:!?").find(run.back()) != std::string_view::npos) run.remove_suffix(1);
    out.push_back(run);
    i = end;
  }
  return out;
}

std::vector<std::string> result_paths(std::string_view text) {
  std::vector<std::string> out;
  // "/a.png" has 6 bytes and is dropped; "/ab.png" has 7 and stays.
  for (std::string_view run : path_runs(text))
    if (run.size() > 6 && result_kind(run) && std::find(out.begin(), out.end(), run) == out.end()) out.emplace_back(run);
  return out;
}

}  // namespace tamlix::runs
