/*
 * Turns a parsed page into a flat list of stories in one depth-first walk. Two pieces of state
 * travel along: the desk, set by the latest short heading met outside a topic, and the path, a
 * stack of the topics around the current element. A list item that holds further items is walked
 * as a topic; one without them becomes a story through story_from. The desk carries forward from
 * heading to stories, so elements have to be visited in page order.
 */
#include "calendar/current_events.hpp"

#include <glib.h>

#include <algorithm>

namespace tamlix::calendar {
namespace {

std::size_t char_count(const std::string& s) {
  return static_cast<std::size_t>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size())));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool is_heading(const HtmlElement& e) {
  return (e.name == "div" && has_class(e.attrs, "current-events-content-heading")) || e.name == "h3" || e.name == "dt" ||
         e.name == "b";
}

std::optional<Story> story_from(const HtmlElement& item, const TopicPath& path, const std::string& desk) {
  const auto below = descendants(item);
  Story s;
  // A later match overwrites an earlier one: the story keeps the last http link in the item.
  for (const HtmlElement* e : below)
    if (e->name == "a")
      if (auto href = attr(e->attrs, "href"); href && href->size() >= 4 && href->starts_with("http")) s.url = std::string(*href);
  // Names run from the innermost topic's article outwards, then through the item's own wiki links;
  // one already listed is skipped.
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (it->second && std::find(s.names.begin(), s.names.end(), *it->second) == s.names.end()) s.names.push_back(*it->second);
  for (const HtmlElement* e : below) {
    if (e->name != "a") continue;
    const auto href = attr(e->attrs, "href");
    const auto title = attr(e->attrs, "title");
    if (href && href->size() >= 6 && href->starts_with("/wiki/") && title &&
        std::find(s.names.begin(), s.names.end(), *title) == s.names.end())
      s.names.emplace_back(*title);
  }
  std::string text = element_text(item);
  for (std::string_view seam : {",", ".", ";", ":", ")", "'s", "\u2019s", "'t", "\u2019t"})
    replace_all(text, std::string(" ") + std::string(seam), seam);
  replace_all(text, "( ", "(");
  std::vector<std::string> sources;
  // Sources are peeled off the end and put in at the front, which keeps their reading order:
  // "Talks end (A) (B)" gives up B, then A, and leaves "Talks end" with the source "A, B". An item
  // that was nothing but sources ends up empty and makes no story.
  while (text.ends_with(')')) {
    const std::size_t open = text.rfind('(');
    if (open == std::string::npos) break;
    const std::string source(trim_white(std::string_view(text).substr(open + 1, text.size() - open - 2)));
    if (source.find('(') != std::string::npos) break;
    sources.insert(sources.begin(), source);
    text = std::string(trim_white(std::string_view(text).substr(0, open)));
  }
  if (text.empty()) return std::nullopt;
  s.desk = desk;
  // The two innermost topics make the kicker: a path of 5 starts at index 3, a path of 1 or 2 at
  // index 0.
  for (std::size_t i = path.size() > 2 ? path.size() - 2 : 0; i < path.size(); ++i) {
    if (!s.kicker.empty()) s.kicker += " / ";
    s.kicker += path[i].first;
  }
  s.title = std::move(text);
  for (const std::string& src : sources) {
    if (!s.source.empty()) s.source += ", ";
    s.source += src;
  }
  return s;
}

// Deeper than any real page nests its lists; a hostile page stops here.
constexpr int kDeepest = 256;

void walk(const HtmlElement& element, TopicPath& path, std::string& desk, std::vector<Story>& stories, int depth);

}  // namespace

void walk_current_events(const HtmlElement& element, TopicPath& path, std::string& desk, std::vector<Story>& stories) {
  walk(element, path, desk, stories, 0);
}

namespace {

void walk(const HtmlElement& element, TopicPath& path, std::string& desk, std::vector<Story>& stories, int depth) {
  if (depth > kDeepest) return;
  for (const HtmlElement* child : child_elements(element)) {
    // Inside a topic, bold text is content, so headings count only while the path is empty. One
    // that is empty or longer than 59 characters leaves the desk unchanged, and is skipped all the
    // same.
    if (path.empty() && is_heading(*child)) {
      const std::string heading = element_text(*child);
      if (!heading.empty() && char_count(heading) <= 59) desk = heading;
      continue;
    }
    if (child->name != "li") {
      walk(*child, path, desk, stories, depth + 1);
      continue;
    }
    const auto below = descendants(*child);
    if (std::none_of(below.begin(), below.end(), [](const HtmlElement* e) { return e->name == "li"; })) {
      if (auto s = story_from(*child, path, desk)) stories.push_back(std::move(*s));
      continue;
    }
    bool walked = false;
    // The label is the first direct link with text ahead of the nested list. The pop after the
    // walk gives the next sibling the path it had before; an item with no such link is walked
    // without adding a topic.
    for (const HtmlElement* part : child_elements(*child)) {
      if (part->name == "ul") break;
      if (part->name != "a") continue;
      const std::string label = element_text(*part);
      if (label.empty()) continue;
      const auto title = attr(part->attrs, "title");
      path.emplace_back(label, title ? std::optional<std::string>(std::string(*title)) : std::nullopt);
      walk(*child, path, desk, stories, depth + 1);
      path.pop_back();
      walked = true;
      break;
    }
    if (!walked) walk(*child, path, desk, stories, depth + 1);
  }
}

}  // namespace

}  // namespace tamlix::calendar
