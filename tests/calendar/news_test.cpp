/*
 * Tests the parts that turn fetched text into stories and figures, without any network. Literal
 * feeds, wiki markup and JSON go into the readers, and the resulting Story fields are compared one
 * by one. Other tests feed hand-made stories or tallies to the country counts and the map, and
 * check the dates and request addresses the sources are asked with. Input that cannot be read is
 * expected to give an empty result, not an error.
 */
#include <gtest/gtest.h>

#include "calendar/countries.hpp"
#include "calendar/current_events.hpp"
#include "calendar/feed_reader.hpp"
#include "calendar/html_reader.hpp"
#include "calendar/news_gather.hpp"
#include "calendar/news_records.hpp"
#include "calendar/pictures.hpp"
#include "calendar/story_pictures.hpp"
#include "core/fetch.hpp"

using namespace tamlix;
using namespace tamlix::calendar;

namespace {

// Keeps the topic path and the desk outside the walk because walk_current_events changes them as
// it meets headings and nested lists. Stories found before any heading stay on the "World" desk.
std::vector<Story> walk(const std::string& html) {
  const HtmlElement root = parse_markup(html, false);
  TopicPath path;
  std::string desk = "World";
  std::vector<Story> out;
  walk_current_events(root, path, desk, out);
  return out;
}

TEST(NewsRecords, ClipsDatesAndAddresses) {
  // Twelve characters reach just past the comma. The cut falls back to a word's end and drops the
  // trailing comma and space before adding the ellipsis. A single word longer than the limit is
  // cut inside the word, as "Super" shows.
  EXPECT_EQ(clip_words("Alpha beta, gamma delta", 12), "Alpha beta\u2026");
  EXPECT_EQ(clip_words("  short one  ", 12), "short one");
  EXPECT_EQ(clip_words("Supercalifragilistic", 5), "Super\u2026");
  EXPECT_EQ(core::percent_encode("a b/c~d"), "a%20b%2Fc~d");
  // 23:30 UTC on 31 January at UTC+2 is 1 February; the world pages are of 31 and 30 January.
  const std::int64_t now = 1769902200;  // 2026-01-31T23:30:00Z
  // The offset is in seconds: 7200 is two hours, which moves 23:30 to 01:30 on the next day. The
  // date and time are local, while utc_day stays on 31 January.
  const EditionDates d = edition_dates(now, 7200);
  EXPECT_EQ(d.date, "2026-02-01");
  EXPECT_EQ(d.date_words, "Sunday 1 February 2026");
  EXPECT_EQ(d.time, "01:30");
  EXPECT_EQ(wiki_current_events_url(d.utc_day).find("Portal%3ACurrent_events%2F2026_January_31") != std::string::npos, true);
  // 20727 counts days since 1 January 1970 and falls on 1 October 2026, the day whose edition
  // number is 0.
  EXPECT_EQ(edition_dates(20727 * 86400, 0).date_words, "Thursday 1 October 2026");
  EXPECT_EQ(edition_dates(20727 * 86400, 0).number, 0);
  // The day in the page name has no leading zero; the closing & makes sure that 5 is the whole day
  // number.
  EXPECT_NE(wiki_current_events_url(20517).find("page=Portal%3ACurrent_events%2F2026_March_5&"), std::string::npos);
  EXPECT_NE(gdelt_url().find("query=%28theme%3AARMEDCONFLICT%20OR%20theme%3ACRISISLEX_CRISISLEXREC%20OR%20theme%3AWB_2670_JOBS%29"
                             "%20-sourcecountry%3AUS&mode=ArtList"),
            std::string::npos);
  // The town is sent inside quotation marks (%22), and ã is encoded as its two UTF-8 bytes.
  EXPECT_NE(local_news_url("São Paulo").find("q=%22S%C3%A3o%20Paulo%22&hl=en-US"), std::string::npos);
}

TEST(FeedReader, RssAtomAndMediaPictures) {
  const std::string rss = R"(<?xml version="1.0"?><rss xmlns:media="http://search.yahoo.com/mrss/"><channel>
    <item><title>First &amp; best</title><link>https://a.example/1</link>
      <description>&lt;p&gt;Some &lt;b&gt;bold&lt;/b&gt; text&lt;/p&gt;</description>
      <enclosure url="https://a.example/1.jpg" type="image/jpeg"/></item>
    <item><title>  </title><link>https://a.example/skip</link></item>
    <item><title>Thumbs</title><media:thumbnail url="https://p/240.jpg" width="240"/><media:thumbnail url="https://p/976.jpg" width="976"/>
      <media:thumbnail url="https://p/2048.jpg" width="2048"/><media:thumbnail url="https://p/none.jpg"/>
      <media:content url="https://p/v.mp4" medium="video" width="1000"/></item>
    <item><title>Upper</title><media:group><media:content url="https://p/A.JPG?x=1"/></media:group></item>
    <item><title>BBC</title><media:thumbnail url="https://ichef.bbci.co.uk/ace/standard/240/p.jpg" width="240"/></item>
  </channel></rss>)";
  // Five items give four stories, because the one whose title is only spaces is skipped.
  const auto stories = read_feed(rss, "Wire", 10);
  ASSERT_EQ(stories.size(), 4u);
  EXPECT_EQ(stories[0].title, "First & best");
  // The description is escaped HTML inside XML, so it has to be decoded first and then stripped of
  // its tags.
  EXPECT_EQ(stories[0].summary, "Some bold text");
  EXPECT_EQ(stories[0].url, "https://a.example/1");
  EXPECT_EQ(stories[0].image_url, "https://a.example/1.jpg");
  EXPECT_EQ(stories[0].desk, "Wire");
  EXPECT_EQ(stories[0].source, "Wire");
  // The 976 thumbnail wins: it is wider than the 240 one, while the 2048 one, the one without a
  // width and the video are passed over.
  EXPECT_EQ(stories[1].image_url, "https://p/976.jpg");
  // With no type given, the file extension marks this as a picture, in upper case and in spite of
  // the query behind it.
  EXPECT_EQ(stories[2].image_url, "https://p/A.JPG?x=1");
  // The width in this address is rewritten from 240 to 480, so a larger picture is fetched than
  // the feed names.
  EXPECT_EQ(stories[3].image_url, "https://ichef.bbci.co.uk/ace/standard/480/p.jpg");
  EXPECT_EQ(read_feed(rss, "Wire", 2).size(), 2u);

  const std::string atom = R"(<feed xmlns="http://www.w3.org/2005/Atom">
    <entry><title>A</title><link rel="self" href="https://x/self"/><link href="https://x/b"/></entry>
    <entry><title>C</title><link rel="alternate" href="https://x/c"/><link href="https://x/d"/></entry></feed>)";
  const auto entries = read_feed(atom, "Atom", 6);
  ASSERT_EQ(entries.size(), 2u);
  // A link without rel counts as the story's address, while rel="self" does not. When several
  // qualify, the first is taken.
  EXPECT_EQ(entries[0].url, "https://x/b");
  EXPECT_EQ(entries[1].url, "https://x/c");
  EXPECT_TRUE(read_feed("not a feed at all", "x", 6).empty());
}

TEST(CurrentEvents, DesksTopicsSourcesAndNames) {
  const auto stories = walk(R"(
    <div class="current-events-content-heading">Armed conflicts and attacks</div>
    <ul><li><a href="/wiki/War_A" title="War A">War A</a><ul>
        <li><a href="/wiki/B_front" title="B front">B</a><ul>
          <li><a href="/wiki/C_town" title="C town">C</a><ul>
            <li>Shelling hits <a href="/wiki/Gaza_City" title="Gaza City">Gaza City</a> <b>again</b>. (<a href="https://aj.example/1">Al Jazeera</a>) (<a href="https://bbc.example/2">BBC News</a>)</li>
          </ul></li></ul></li></ul></li>
      <li><b>Bold topic</b><ul><li>Talks resume (Reuters)</li></ul></li>
    </ul>
    <b>Politics and elections</b>
    <ul><li><a href="/wiki/Paris" title="Paris">Paris</a>'s suburbs vote <a href="/wiki/Paris" title="Paris">again</a>.</li>
        <li>Summit (2026 edition)</li><li>(AP)</li></ul>
    <div class="current-events-content-heading">A heading that is far too long to be a desk of this paper at all, really</div>
    <ul><li>Still politics</li></ul>)");
  ASSERT_EQ(stories.size(), 5u);
  EXPECT_EQ(stories[0].desk, "Armed conflicts and attacks");
  // The kicker shows only the two innermost topics, so "War A" is missing here although it is
  // still among the names.
  EXPECT_EQ(stories[0].kicker, "B / C");
  EXPECT_EQ(stories[0].title, "Shelling hits Gaza City again.");
  EXPECT_EQ(stories[0].source, "Al Jazeera, BBC News");
  // With several sources the last link becomes the story's address.
  EXPECT_EQ(stories[0].url, "https://bbc.example/2");
  // Names are page titles, not link texts: first the topics from the innermost outwards, then the
  // links in the sentence itself.
  EXPECT_EQ(stories[0].names, (std::vector<std::string>{"C town", "B front", "War A", "Gaza City"}));
  EXPECT_EQ(stories[1].desk, "Bold topic");
  EXPECT_EQ(stories[1].title, "Talks resume");
  EXPECT_EQ(stories[1].source, "Reuters");
  EXPECT_EQ(stories[2].desk, "Politics and elections");
  // No space is put between a link and the text after it, and a page linked twice is named once.
  EXPECT_EQ(stories[2].title, "Paris's suburbs vote again.");
  EXPECT_EQ(stories[2].names, (std::vector<std::string>{"Paris"}));
  EXPECT_EQ(stories[2].url, "");
  // Whatever stands in the closing parentheses is taken as the source. An item that is nothing but
  // "(AP)" has no title left and gives no story.
  EXPECT_EQ(stories[3].title, "Summit");
  EXPECT_EQ(stories[3].source, "2026 edition");
  // The overlong heading is not accepted as a desk, so the previous desk stays in force.
  EXPECT_EQ(stories[4].desk, "Politics and elections");
}

TEST(Countries, WordsOnBoundariesAndTheDaysCounts) {
  EXPECT_EQ(countries().size(), 149u);
  const auto named = [](const std::string& title) {
    Story s;
    s.title = title;
    return story_countries(s);
  };
  EXPECT_EQ(named("Nigerian troops"), (std::vector<std::string>{"Nigeria"}));
  EXPECT_EQ(named("Guinea-Bissau election"), (std::vector<std::string>{"Guinea"}));
  EXPECT_EQ(named("South Sudan talks"), (std::vector<std::string>{"South Sudan", "Sudan"}));
  EXPECT_EQ(named("Kremlin says Washington, D.C. is wrong"), (std::vector<std::string>{"Russia", "United States"}));
  // Case matters for short names: the "US" in a title below counts, the word "us" does not.
  EXPECT_TRUE(named("tell us more").empty());
  EXPECT_EQ(find_word("Niger Nigeria", "Nigeria"), 6u);

  std::vector<Story> day(4);
  day[0].title = "US and China talk";
  day[1].title = "France, China and Germany meet";
  day[2].title = "US storms";
  day[3].title = "Nothing here";
  // The pointers refer into day, which must not grow or go away while the tallies use them.
  std::vector<const Story*> all;
  for (const Story& s : day) all.push_back(&s);
  // A tally is sorted by count, highest first, and by name among equals.
  EXPECT_EQ(country_tally(all), (Tally{{"China", 2}, {"United States", 2}, {"France", 1}, {"Germany", 1}}));
  // Regions add up country mentions, not stories: France and Germany in the same title make Europe
  // 2.
  EXPECT_EQ(region_tally(all), (Tally{{"Americas", 2}, {"Asia", 2}, {"Europe", 2}}));
  // Two of the four stories name the United States; the story without any country still counts in
  // the total.
  EXPECT_EQ(us_share_percent(all), 50u);
  // No stories must give 0, not a division by zero.
  EXPECT_EQ(us_share_percent({}), 0u);

  // The expected radii fit 1.6 + 1.4 times the square root of the count: 9 stories give 5.8, 4
  // give 4.4 and 1 gives 3.0.
  const std::string map = situation_map_svg({{"Russia", 9}, {"Ukraine", 4}, {"Israel", 1}});
  EXPECT_NE(map.find(R"(r="5.8"/>)"), std::string::npos);
  EXPECT_NE(map.find(R"(r="4.4"/>)"), std::string::npos);
  EXPECT_NE(map.find(R"(r="3.0"/>)"), std::string::npos);
  EXPECT_NE(map.find("RUSSIA · 9"), std::string::npos);
  EXPECT_TRUE(map.starts_with(R"(<svg class="map" viewBox="0 0 360 140" role="img" aria-label="Where today's stories are"><g class="grid"><line x1="30" y1="0" x2="30" y2="140"/>)"));
  // Eight countries with one story each: the sixth, LAOS, still gets its name on the map and the
  // seventh, MALI, does not.
  Tally seven;
  for (const char* c : {"Chad", "Cuba", "Fiji", "Iran", "Iraq", "Laos", "Mali", "Oman"}) seven.emplace_back(c, 1);
  const std::string late = situation_map_svg(seven);
  EXPECT_NE(late.find("--d:2.22s"), std::string::npos);
  EXPECT_NE(late.find("LAOS"), std::string::npos);
  EXPECT_EQ(late.find("MALI"), std::string::npos);
}

TEST(StoryPictures, ThumbnailsFollowNormalizedAndRedirectedTitles) {
  // The title asked for is normalized and then redirected, so the picture must be found under all
  // three spellings. A page without a thumbnail gets no entry.
  const auto thumbs = read_wiki_thumbnails(R"({"query":{
      "normalized":[{"from":"gaza city","to":"Gaza city"}],
      "redirects":[{"from":"Gaza city","to":"Gaza City"}],
      "pages":[{"title":"Gaza City","thumbnail":{"source":"https://up/g.jpg"}},{"title":"No picture"}]}})");
  EXPECT_EQ(thumbs, (Thumbnails{{"Gaza City", "https://up/g.jpg"}, {"Gaza city", "https://up/g.jpg"},
                                {"gaza city", "https://up/g.jpg"}}));
  EXPECT_TRUE(read_wiki_thumbnails("not json").empty());
}

TEST(StoryPictures, APageNamesAnHttpsPictureInItsFirstTagOfEachName) {
  // An http address is passed over for the next tag name. Only the first tag of a name is looked
  // at, so an empty og:image hides the later one and og:image:url is used. The last row puts its
  // tag behind 300,000 spaces, beyond the part of the page that is searched.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<meta property="og:image" content="http://a/p.jpg"><meta name="twitter:image" content="https://t/p.jpg">)",
       "https://t/p.jpg"},
      {R"(<meta property="og:image"><meta property="og:image" content="https://late/p.jpg">)"
       R"(<meta property="og:image:url" content="https://u/p.jpg">)",
       "https://u/p.jpg"},
      {R"(<meta name="og:image" content="https://n/p.jpg">)", "https://n/p.jpg"},
      {std::string(300'000, ' ') + R"(<meta property="og:image" content="https://far/p.jpg">)", std::nullopt},
  };
  for (const auto& [page, address] : cases) EXPECT_EQ(page_image_url(page), address) << page.substr(0, 80);
}

TEST(NewsGather, PulseAndPortalAnswers) {
  const auto pulse = read_pulse(R"({"articles":[
      {"title":" Same ","url":"https://a/1","domain":"a.example","sourcecountry":"Kenya","socialimage":"http://a/p.jpg"},
      {"title":"Same","url":"https://a/2"},{"title":""},
      {"title":"Other","socialimage":"https://a/q.jpg"}]})");
  // Titles are trimmed before they are compared, so the second "Same" is a duplicate; the empty
  // title is dropped too.
  ASSERT_EQ(pulse.size(), 2u);
  EXPECT_EQ(pulse[0].kicker, "Kenya");
  EXPECT_EQ(pulse[0].source, "a.example");
  EXPECT_FALSE(pulse[0].image_url);
  EXPECT_EQ(pulse[1].image_url, "https://a/q.jpg");
  EXPECT_TRUE(read_pulse("Please limit requests").empty());
  const auto world = read_current_events(
      R"({"parse":{"text":"<div class=\"x\"><b>Ignored desk</b></div><div class=\"current-events-content\"><ul><li>One story.</li></ul></div>"}})");
  ASSERT_EQ(world.size(), 1u);
  // Only the current-events block is walked; the bold text in the other block would otherwise have
  // become the desk.
  EXPECT_EQ(world[0].desk, "World");
  EXPECT_TRUE(read_current_events(R"({"parse":{}})").empty());
}

}  // namespace
