/*
 * Gives the stories of a news edition a picture address and then the embedded picture itself.
 * find_story_pictures works in stages that rely on their order: names and story pages are looked
 * up side by side, world stories take their page's picture or else a thumbnail, wire leads without
 * a picture ask their own page, and the distinct addresses are then downloaded once and shared
 * out. Parallel jobs write to separate slots, and the edition is changed only between those
 * stages. A failed fetch leaves a story without that picture and does not stop the rest.
 */
#include "calendar/story_pictures.hpp"

#include <algorithm>
#include <functional>

#include "calendar/countries.hpp"
#include "calendar/pictures.hpp"
#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::calendar {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

bool https_address(const std::string& url) { return url.size() >= 8 && url.starts_with("https://"); }

// The jobs on min(max(n, 1), most) threads taking the next job in turn;
// each result lands in its own slot.
template <typename T>
std::vector<std::optional<T>> run_pool(const char* name, std::size_t jobs, std::size_t most,
                                       const std::function<std::optional<T>(std::size_t)>& job) {
  // Sized before the jobs start, so the vector does not move under a running thread. Slot k
  // answers job k, and stays empty when the job gives none.
  std::vector<std::optional<T>> slots(jobs);
  core::run_spread(name, jobs, std::min(std::max<std::size_t>(jobs, 1), most), [&](std::size_t i) { slots[i] = job(i); });
  return slots;
}

// The pointer leads into `v`, so it must not outlive it. A value that is no object, a missing key
// and a non-string all give null.
const std::string* member_text(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Thumbnails read_wiki_thumbnails(std::string_view answer) {
  Thumbnails out;
  // Parsing without exceptions turns a broken answer into a discarded value, which ends as an
  // empty list.
  const Json root = Json::parse(answer, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("query")) return out;
  const Json& q = root["query"];
  // Maps the spelling that was asked for to the title answered with; stories look thumbnails up by
  // their own spelling.
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const char* list : {"normalized", "redirects"})
    if (q.is_object() && q.contains(list) && q[list].is_array())
      for (const Json& a : q[list])
        if (const auto *from = member_text(a, "from"), *to = member_text(a, "to"); from && to) aliases.emplace_back(*from, *to);
  if (q.is_object() && q.contains("pages") && q["pages"].is_array())
    for (const Json& page : q["pages"]) {
      const std::string* title = member_text(page, "title");
      if (!title || !page.contains("thumbnail")) continue;
      const std::string* source = member_text(page["thumbnail"], "source");
      if (!source) continue;
      out.emplace_back(*title, *source);
      for (const auto& [from, to] : aliases)
        if (to == *title) out.emplace_back(from, *source);
    }
  // A second pass follows two-step aliases: "new york city" is normalized to "New york city",
  // which redirects to "New York City". The pass above gave the middle name its picture, and this
  // one hands it to the first. The copy keeps the searched list still while `out` grows.
  const Thumbnails copy = out;
  for (const auto& [from, to] : aliases) {
    const auto target = std::find_if(copy.begin(), copy.end(), [&](const auto& p) { return p.first == to; });
    if (target == copy.end()) continue;
    if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == from; })) out.emplace_back(from, target->second);
  }
  return out;
}

Thumbnails fetch_wiki_thumbnails(const std::vector<std::string>& titles) {
  if (titles.empty()) return {};
  std::string joined;
  // The MediaWiki API takes up to 50 titles in an ordinary query, separated by "|"; titles past
  // the fiftieth are not asked for.
  for (std::size_t i = 0; i < titles.size() && i < 50; ++i) joined += (i ? "|" : "") + titles[i];
  const auto answer = fetch_text(
      wikipedia_base() + "/w/api.php?action=query&prop=pageimages&piprop=thumbnail&pithumbsize=800&format=json"
                         "&formatversion=2&redirects=1&titles=" + core::percent_encode(joined),
      20, NEWS_USER_AGENT);
  return answer ? read_wiki_thumbnails(*answer) : Thumbnails{};
}

std::optional<std::string> fetch_story_page_image(std::string_view address) {
  const auto page = fetch_text(address, 8, BROWSER_USER_AGENT);
  return page ? page_image_url(*page) : std::nullopt;
}

std::optional<std::string> fetch_picture(std::string_view address, std::size_t index, const fs::path& folder) {
  const bool wikimedia = address.find(wikimedia_host()) != std::string_view::npos;
  auto bytes = core::http_fetch(address, 10, wikimedia ? NEWS_USER_AGENT : BROWSER_USER_AGENT, 6'000'000, {});
  if (!bytes) return std::nullopt;
  auto type = image_mime_sniff(*bytes);
  if (!type || bytes->size() < 2000) return std::nullopt;
  // Type and bytes change together, as the smaller copy is a JPEG whatever the original was.
  if (auto smaller = shrink_picture(*bytes, folder, index)) {
    type = smaller->type;
    *bytes = std::move(smaller->bytes);
  }
  // Tested after shrinking, so a 2,000,000-byte picture that the codec could not re-encode is
  // dropped here.
  if (bytes->size() > 900'000) return std::nullopt;
  return "data:" + *type + ";base64," + core::base64_encode(*bytes);
}

void find_story_pictures(NewsEdition& edition, const fs::path& data_dir) {
  std::vector<std::string> titles;
  const std::size_t first18 = std::min<std::size_t>(edition.world.size(), 18);
  for (std::size_t i = 0; i < first18; ++i) {
    // Counts names that are not countries, up to three a story: a country followed by A, B, C and
    // D asks for A, B and C. A name another story already added still uses up one of the three.
    std::size_t considered = 0;
    for (const std::string& name : edition.world[i].names) {
      if (find_country(name)) continue;
      if (considered++ >= 3) break;
      if (std::find(titles.begin(), titles.end(), name) == titles.end()) titles.push_back(name);
    }
  }
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < std::min<std::size_t>(edition.world.size(), 8); ++i)
    if (https_address(edition.world[i].url)) pages.push_back(i);

  Thumbnails thumbs;
  std::vector<std::optional<std::string>> page_images;
  // Each of the two jobs fills its own variable and merely reads the edition, so no lock is
  // needed.
  core::run_spread("news-thumbs", 2, 2, [&](std::size_t which) {
    if (which == 0) {
      thumbs = fetch_wiki_thumbnails(titles);
      return;
    }
    page_images = run_pool<std::string>("news-pages", pages.size(), 6, [&](std::size_t k) {
      return fetch_story_page_image(edition.world[pages[k]].url);
    });
  });
  // Overwrites the address even with none, so a page without a picture leaves its story open to
  // the thumbnail below.
  for (std::size_t k = 0; k < pages.size(); ++k) edition.world[pages[k]].image_url = page_images[k];
  for (std::size_t i = 0; i < first18; ++i) {
    Story& s = edition.world[i];
    if (s.image_url) continue;
    // Goes through all the names, so one beyond the first three can still match if another story
    // asked for it.
    for (const std::string& name : s.names) {
      if (find_country(name)) continue;
      const auto t = std::find_if(thumbs.begin(), thumbs.end(), [&](const auto& p) { return p.first == name; });
      if (t != thumbs.end()) {
        s.image_url = t->second;
        break;
      }
    }
  }

  std::vector<std::size_t> leads;
  for (std::size_t f = 0; f < edition.wire.size(); ++f) {
    const auto& stories = edition.wire[f].stories;
    if (!stories.empty() && !stories.front().image_url && https_address(stories.front().url)) leads.push_back(f);
  }
  const auto lead_images = run_pool<std::string>("news-leads", leads.size(), 5, [&](std::size_t k) {
    return fetch_story_page_image(edition.wire[leads[k]].stories.front().url);
  });
  for (std::size_t k = 0; k < leads.size(); ++k) edition.wire[leads[k]].stories.front().image_url = lead_images[k];

  // Order is priority: once 40 distinct addresses are in, later ones get no download. A place in
  // this list is also the slot number in `pictures`.
  std::vector<std::string> list;
  const auto offer = [&](const Story& s) {
    if (s.image_url && list.size() < 40 && std::find(list.begin(), list.end(), *s.image_url) == list.end())
      list.push_back(*s.image_url);
  };
  for (const Story& s : edition.world) offer(s);
  for (const WireFeed& f : edition.wire)
    for (std::size_t i = 0; i < f.stories.size() && i < 4; ++i) offer(f.stories[i]);
  for (std::size_t i = 0; i < edition.pulse.size() && i < 6; ++i) offer(edition.pulse[i]);

  // The folder exists just for the downloads. Errors go to `ec` and are passed over, so they do
  // not stop the edition.
  const fs::path folder = data_dir / "news-tmp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto pictures =
      run_pool<std::string>("news-pictures", list.size(), 8, [&](std::size_t k) { return fetch_picture(list[k], k, folder); });
  fs::remove_all(folder, ec);

  const auto picture_of = [&](Story& s) {
    // Cleared first, so a picture from an earlier run cannot outlive its address. Stories that
    // were never offered still get one when their address is in the list.
    s.picture = std::nullopt;
    if (!s.image_url) return;
    const auto at = std::find(list.begin(), list.end(), *s.image_url);
    if (at != list.end()) s.picture = pictures[static_cast<std::size_t>(at - list.begin())];
  };
  for (Story& s : edition.world) picture_of(s);
  for (WireFeed& f : edition.wire)
    for (Story& s : f.stories) picture_of(s);
  for (Story& s : edition.pulse) picture_of(s);
}

}  // namespace tamlix::calendar
