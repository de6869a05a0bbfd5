/*
 * Tests the news page from two sides. The NewsPage tests fill a NewsEdition by hand and search the
 * HTML from news_page_html for exact fragments. The NewsEdition tests run write_news_edition
 * against the canned answers of a NewsSources server, then check the gathered stories, the file
 * written under News and the requests the server recorded. Answers have to be registered with
 * serve before the edition is written, since gathering asks for them during that call.
 */
#include "calendar/news_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "calendar/news_gather.hpp"
#include "calendar/weather.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "support/news_sources.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::calendar;
namespace fs = std::filesystem;
using core::json::Json;
using test::NewsSources;

namespace {

// A story without a picture makes the page draw its no-signal figure, so the pictured flag decides
// which stories can fill the picture slots.
Story story(std::string title, bool pictured = false, std::string desk = "World") {
  Story s;
  s.desk = std::move(desk);
  s.kicker = "Armed conflicts and attacks / Gaza";
  s.title = std::move(title);
  // Reads s.title, not the parameter, which was moved from on the line before.
  s.url = "https://example.org/" + s.title;
  if (pictured) s.picture = "data:image/png;base64,AAAA";
  return s;
}

NewsEdition edition() {
  NewsEdition e;
  e.date = "2026-10-09";
  e.date_words = "Friday 9 October 2026";
  e.time = "07:00";
  // The five outlets start with no stories; a test adds stories only to the outlet it needs.
  for (const char* name : {"Al Jazeera", "BBC World", "DW", "France 24", "Guardian"}) e.wire.push_back({name, {}});
  return e;
}

std::size_t count(const std::string& text, const std::string& part) { return test::times_in(text, part); }

TEST(NewsPage, HeroAndLeadsAreTheFirstPicturedStoriesOfTheirWindows) {
  NewsEdition e = edition();
  // Stories 2, 5, 9 and 16 have pictures. The hero takes story02, the first of them; the leads
  // take story05 and story09, then fall back to story01, which has none. Story16 has a picture but
  // lies too far down the list to be a lead.
  for (int i = 1; i <= 20; ++i) e.world.push_back(story(fmt::format("story{:02}", i), i == 2 || i == 5 || i == 9 || i == 16));
  const std::string page = news_page_html(e);
  const std::string hero = page.substr(page.find(R"(<section class="hero">)"));
  EXPECT_TRUE(hero.starts_with(R"(<section class="hero"><figure class="pic big"><img src="data:image/png;base64,AAAA")"));
  EXPECT_NE(hero.substr(0, hero.find('\n')).find(">story02<"), std::string::npos);
  const std::string lead = page.substr(page.find(R"(<section class="lead">)"));
  // Each section stands on one line of the page, so cutting at the newline keeps matches from
  // later sections out.
  const std::string lead_line = lead.substr(0, lead.find('\n'));
  EXPECT_LT(lead_line.find(">story05<"), lead_line.find(">story09<"));
  EXPECT_LT(lead_line.find(">story09<"), lead_line.find(">story01<"));
  EXPECT_EQ(lead_line.find(">story16<"), std::string::npos);
  // The no-signal figure: initials of the kicker and its hue.
  EXPECT_NE(lead_line.find(R"(<b>ACA</b><span>no signal</span>)"), std::string::npos);
  EXPECT_EQ(count(page, "\n"), 20u);
  EXPECT_NE(page.find("VOL. I · NO. 1<"), std::string::npos);
}

TEST(NewsPage, EmptySectionsLinksAndWeather) {
  NewsEdition e = edition();
  e.wire[1].stories.push_back(story("only one"));
  // An address that is not a web link has to come out as "#", as the headline link below shows.
  e.wire[1].stories[0].url = "javascript:alert(1)";
  for (int i = 0; i < 9; ++i) e.pulse.push_back(story(fmt::format("p{}", i)));
  e.pulse[0].kicker = "";
  e.missing = {"Wikipedia", "DW"};
  std::string page = news_page_html(e);
  EXPECT_NE(page.find(R"(<section class="hero empty">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<section class="lead"></section>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<div class="columns"></div>)"), std::string::npos);
  // Outlets without stories are left out altogether, so only one of the five is printed. Its
  // single story becomes the thumbnail article, which leaves the list under it empty.
  EXPECT_EQ(count(page, R"(<div class="outlet">)"), 1u);
  EXPECT_NE(page.find(R"(<h4>BBC World</h4><article class="story"><figure class="pic none thumb")"), std::string::npos);
  EXPECT_NE(page.find(R"(<a class="hl" href="#">only one</a>)"), std::string::npos);
  EXPECT_NE(page.find("<ol></ol></div>"), std::string::npos);
  // One list opening plus two joins between items makes three entries, so the other six of the
  // nine pulse stories are not in this list.
  EXPECT_EQ(count(page, R"(<ol class="pulse-list"><li>)") + count(page, "</li><li>") , 1u + 2u);
  EXPECT_NE(page.find(R"(<span class="bk">?</span>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<div class="missing">NO ANSWER FROM: Wikipedia, DW</div>)"), std::string::npos);
  EXPECT_NE(page.find("No town yet: the local page follows the place the weather chip knows."), std::string::npos);
  EXPECT_NE(page.find("<span>Friday 9 October 2026</span><span></span><span>EDITION 07:00</span>"), std::string::npos);

  // Only temperature, low, unit and description are set. 21.4 and 12.6 are rounded to 21 and 13,
  // the high shows the current 21, and the unset chance of rain becomes a dash.
  WeatherReading w;
  w.temp = 21.4;
  w.unit = "C";
  w.description = "Partly cloudy";
  w.low = 12.6;
  e.weather = w;
  e.place = "São Paulo";
  page = news_page_html(e);
  // Upper-casing has to handle letters beyond ASCII: ã becomes Ã.
  EXPECT_NE(page.find("<span>SÃO PAULO 21°C PARTLY CLOUDY</span>"), std::string::npos);
  EXPECT_NE(page.find(R"(<div class="wx-r">H 21° · L 13° · rain –%</div>)"), std::string::npos);
  EXPECT_NE(page.find("Nothing came back for the local page this morning."), std::string::npos);
  EXPECT_EQ(safe_href("ftp://x"), "#");
  EXPECT_EQ(safe_href("https://a.example/?a=1&b=<2>"), "https://a.example/?a=1&amp;b=&lt;2&gt;");
}

// Draws a 160x120 test pattern with ffmpeg and returns the PNG's bytes. The added noise keeps the
// file from compressing to almost nothing; the caller requires more than 2000 bytes.
std::string picture_png(const fs::path& dir) {
  core::Command c;
  c.program = "/usr/bin/ffmpeg";
  c.args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120", "-vf", "noise=alls=60", "-frames:v", "1", (dir / "p.png").string()};
  EXPECT_TRUE(core::run_command_bytes(c, "ffmpeg", 60));
  return test::read_all(dir / "p.png");
}

TEST(NewsEdition, GathersEverySourceEmbedsPicturesAndLinksNothingRemote) {
  NewsSources s;
  ASSERT_TRUE(s.server->started());
  const std::int64_t now = 1791540000;  // 2026-10-09T10:00:00Z
  const EditionDates dates = edition_dates(now, 0);
  const std::string png = picture_png(s.dir.path());
  ASSERT_GT(png.size(), 2000u);
  s.serve(s.base + "/pic.png", png);
  // The story page holds no picture itself, only an og:image tag naming one, so gathering needs
  // two fetches to get from story to picture.
  s.serve(s.base + "/story.html", R"(<html><head><meta property="og:image" content=")" + s.base + R"(/pic.png"></head></html>)");
  // Wraps list items in the JSON and HTML shape of a Wikipedia current-events answer.
  const auto portal = [&](const std::string& items) {
    return Json{{"parse", {{"text", R"(<div class="current-events-content"><div class="current-events-content-heading">Politics</div><ul>)" +
                                        items + "</ul></div>"}}}}
        .dump();
  };
  s.serve(wiki_current_events_url(dates.utc_day),
          portal(R"(<li>Vote in <a href="/wiki/Kenya" title="Kenya">Kenya</a>. (<a href=")" + s.base + R"(/story.html">Daily</a>)</li>)"));
  // The Kenya item appears again on the day before, without its link. The edition keeps one copy,
  // so three items over two days give two world stories.
  s.serve(wiki_current_events_url(dates.utc_day - 1), portal("<li>Vote in Kenya.</li><li>Older story.</li>"));
  s.serve(feed_url(NEWS_FEEDS[0]), "<rss><channel><item><title>Wire one</title><link>" + s.base + "/wire1</link></item></channel></rss>");
  // This feed answers, but with no items, and its outlet is still expected among the missing, just
  // like the feeds that are not served at all.
  s.serve(feed_url(NEWS_FEEDS[1]), "<rss><channel></channel></rss>");
  s.serve(gdelt_url(), Json{{"articles", {{{"title", "Pulse one"}, {"url", "https://g.example/1"}, {"sourcecountry", "Chad"},
                                            {"socialimage", s.base + "/pic.png"}}}}}
                           .dump());
  // The part after the dash in the title becomes the source, and the description is discarded, so
  // the summary stays empty.
  s.serve(local_news_url("Town"), "<rss><channel><item><title>Bridge reopens - Town Gazette</title>"
                                  "<description>gone</description></item></channel></rss>");

  const EditionOutcome out = write_news_edition(s.data, s.hq, now, 0);
  ASSERT_TRUE(out.written_today);
  ASSERT_EQ(out.path, s.hq / "News" / "2026-10-09.html");
  const NewsEdition& e = out.edition;
  ASSERT_EQ(e.world.size(), 2u);
  EXPECT_EQ(e.world[0].title, "Vote in Kenya.");
  EXPECT_EQ(e.world[1].title, "Older story.");
  EXPECT_TRUE(e.world[0].picture && e.world[0].picture->starts_with("data:image/png;base64,"));
  EXPECT_EQ(e.pulse.at(0).picture, e.world[0].picture);
  ASSERT_EQ(e.local.size(), 1u);
  EXPECT_EQ(e.local[0].title, "Bridge reopens");
  EXPECT_EQ(e.local[0].source, "Town Gazette");
  EXPECT_EQ(e.local[0].summary, "");
  EXPECT_EQ(e.missing, (std::vector<std::string>{"BBC World", "DW", "France 24", "Guardian"}));
  // The working directory for downloads must be gone once the edition is written.
  EXPECT_FALSE(fs::exists(s.data / "news-tmp"));
  EXPECT_EQ(news_edition_line(*out.path, true), "today's edition: `" + out.path->string() + "`");

  const std::string page = test::read_all(*out.path);
  // Pictures are embedded as data URLs, so no image on the page may point to a remote address.
  EXPECT_EQ(page.find(R"(src="http)"), std::string::npos);
  EXPECT_NE(page.find(R"(<img src="data:image/png;base64,)"), std::string::npos);
  // The picture was fetched once, though two stories show it.
  int picture_fetches = 0;
  for (const Json& r : s.requests()) {
    const std::string target = r["target"];
    if (target == "/pic.png") ++picture_fetches;
    // Requests to the wiki API must carry the news agent string; everything else, pictures
    // included, goes out with the browser one.
    if (target.starts_with("/w/api.php")) EXPECT_EQ(r["agent"], std::string(NEWS_USER_AGENT)) << target;
    else EXPECT_EQ(r["agent"], std::string(BROWSER_USER_AGENT)) << target;
  }
  EXPECT_EQ(picture_fetches, 1);
}

TEST(NewsEdition, WithEverySourceDownNoFileIsWrittenAndTheNewestIsLinked) {
  NewsSources s;
  // Stopping the server makes every source fail, so all eight names are expected as missing, in
  // the order they are listed.
  s.server.reset();
  // The entry for 8 October is a directory, and the .bak file and notes.html do not have the dated
  // name, so the file of 7 October is the newest real edition.
  fs::create_directories(s.hq / "News" / "2026-10-08.html");
  test::write_all(s.hq / "News" / "2026-10-07.html", "old");
  test::write_all(s.hq / "News" / "2026-10-08.html.bak", "x");
  test::write_all(s.hq / "News" / "notes.html", "x");
  const EditionOutcome out = write_news_edition(s.data, s.hq, 1791540000, 0);
  EXPECT_FALSE(out.written_today);
  EXPECT_EQ(out.path, s.hq / "News" / "2026-10-07.html");
  EXPECT_EQ(out.edition.missing, (std::vector<std::string>{"Wikipedia", "Al Jazeera", "BBC World", "DW", "France 24",
                                                           "Guardian", "GDELT", "Town (Google News)"}));
  EXPECT_EQ(news_edition_line(*out.path, false),
            "nothing new came back for today's file; the last edition: `" + out.path->string() + "`");
  fs::remove(s.hq / "News" / "2026-10-07.html");
  // The hand-made edition has no stories and no earlier file is left, so there is no path to link.
  EXPECT_FALSE(write_gathered_edition(edition(), s.hq).path);
}

}  // namespace
