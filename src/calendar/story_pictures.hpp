#pragma once
// The news edition's pictures: which stories get one and where it comes
// from (a story page's own picture, an encyclopedia thumbnail, a feed's
// picture), fetched in parallel, shrunk and embedded as data: addresses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/news_records.hpp"

namespace tamlix::calendar {

using Thumbnails = std::vector<std::pair<std::string, std::string>>;

void find_story_pictures(NewsEdition& edition, const std::filesystem::path& data_dir);
Thumbnails fetch_wiki_thumbnails(const std::vector<std::string>& titles);
// The thumbnails an answer of the encyclopedia's page-images query names.
Thumbnails read_wiki_thumbnails(std::string_view answer);
std::optional<std::string> fetch_story_page_image(std::string_view address);
std::optional<std::string> fetch_picture(std::string_view address, std::size_t index, const std::filesystem::path& folder);

}  // namespace tamlix::calendar
