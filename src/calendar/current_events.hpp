#pragma once
// The encyclopedia's current-events page, as a tree, turned into the world
// stories of the news edition: the desks are its headings, the topics its
// outer list items, the stories its innermost items.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/html_reader.hpp"
#include "calendar/news_records.hpp"

namespace tamlix::calendar {

// One enclosing topic: its link text and the linked article's title.
using TopicPath = std::vector<std::pair<std::string, std::optional<std::string>>>;

void walk_current_events(const HtmlElement& element, TopicPath& path, std::string& desk, std::vector<Story>& stories);

}  // namespace tamlix::calendar
