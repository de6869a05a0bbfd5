#pragma once
// Whether a page file an answer or a report names is finished: there, big
// enough, closed, titled, without placeholder text, with enough to read. The
// reason, when it is not, fits after "the visual didn't open: ".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::reflexes {

// Ends in ".html" or ".htm", letters in any case.
bool is_html_name(std::string_view name);

// The page's visible text: lower case, styles, scripts and drawings left out,
// white space as single blanks.
std::string page_text(std::string_view html);

// Wherever the first 64 KiB open "<html" or "<body", the last 64 KiB close them.
bool html_looks_complete(std::string_view head, std::string_view tail);

// None when the page is ready; else "it isn't a visual", "it isn't there",
// "it isn't a file", "it is from before this answer", "it is only a start",
// "it is too big to check", "it is still being written", "it can't be read",
// "it has no title", "it still says \"{}\"" or "it has almost no text".
// With `fresh`, a page written more than 2 s before `started_at` is too old.
std::optional<std::string> page_is_ready(const std::filesystem::path& page, bool fresh = false,
                                         std::int64_t started_at = 0);

// A named file: "~/" under the home folder, "/" as it is, else under HQ;
// blanks and backquotes at the ends removed.
std::filesystem::path resolve_page_path(std::string_view text, const std::filesystem::path& hq,
                                         const std::filesystem::path& home);

// The page a report's "Page:" line names, inside HQ, or none.
std::optional<std::filesystem::path> report_page_path(std::string_view report, const std::filesystem::path& hq,
                                                      const std::filesystem::path& home);

// A file's modification time in whole Unix seconds; 0 when it can't be read.
std::int64_t file_mtime(const std::filesystem::path& path);

// The page a turn made: named by its written files or its reply, else the
// newest page written under HQ's docs during the turn; the first ready one.
struct TurnPage {
  enum class Kind { NoPage, Ready, NotReady } kind = Kind::NoPage;
  std::filesystem::path page;
  std::string why;  // for NotReady
};
TurnPage find_turn_page(std::string_view stream, std::string_view reply, const std::filesystem::path& hq,
                        const std::filesystem::path& home, std::int64_t started_at);

// Why a page the brain asked to open (a file address, "/" or "~/" path) is not
// ready; none when it is, or when it is no page file written during the turn.
std::optional<std::string> opened_page_problem(std::string_view target, const std::filesystem::path& hq,
                                               const std::filesystem::path& home, std::int64_t started_at);

}  // namespace tamlix::reflexes
