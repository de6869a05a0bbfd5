#pragma once
// The daily news edition as one self-contained page in HQ's News folder:
// the gathered stories set as a dark front page, with its style sheet and
// its pictures inside it, and the line the digests say about it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "calendar/news_records.hpp"

namespace tamlix::calendar {

struct EditionOutcome {
  NewsEdition edition;
  std::optional<std::filesystem::path> path;
  bool written_today = false;
};

// Gathers the day's news and writes HQ/News/<date>.html when anything came
// back; never fails. `path` is the file to link: today's, else the newest.
EditionOutcome write_news_edition(const std::filesystem::path& data_dir, const std::filesystem::path& hq,
                                  std::int64_t now, std::int64_t utc_offset);
// The rest of it, for an edition already gathered.
EditionOutcome write_gathered_edition(NewsEdition edition, const std::filesystem::path& hq);
std::string news_edition_line(const std::filesystem::path& path, bool written_today);
std::string news_page_html(const NewsEdition& edition);
// The entry's name when it is a dated edition file ("2026-01-31.html").
std::optional<std::string> edition_file_name(const std::filesystem::directory_entry& entry);
// The address as a link: itself (escaped) for http and https, else "#".
std::string safe_href(std::string_view url);

}  // namespace tamlix::calendar
