#pragma once
// RSS 2.0, RSS 1.0 and Atom feeds read alike, by local tag names, into the
// news edition's stories; text that is no feed gives none.
#include <cstddef>
#include <string_view>
#include <vector>

#include "calendar/news_records.hpp"

namespace tamlix::calendar {

// The host of the BBC's pictures, whose small sizes are asked for larger.
inline constexpr std::string_view kBbcPictureHost = "ichef.bbci.co.uk";

std::vector<Story> read_feed(std::string_view text, std::string_view name, std::size_t max);

}  // namespace tamlix::calendar
