// The news edition's figures: the HTML reader over a 2 MB portal page (goal:
// under 50 ms), and writing an edition with 40 embedded pictures (goal:
// under 200 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_home.hpp"
#include "calendar/html_reader.hpp"
#include "calendar/news_page.hpp"
#include "core/text.hpp"

namespace {

using namespace tamlix;

const std::string& portal_page() {
  static const std::string page = [] {
    std::string html = R"(<div class="current-events-content">)";
    // The size is tested only between days, so the page stops after a whole section, slightly past
    // 2,000,000 bytes, and the last closing div still matches the opening one.
    for (int day = 0; html.size() < 2'000'000; ++day) {
      html += R"(<div class="current-events-content-heading">Armed conflicts and attacks</div><ul>)";
      for (int i = 0; i < 20; ++i)
        html += R"(<li><a href="/wiki/Topic_)" + std::to_string(i) + R"(" title="Topic">Topic &amp; more</a><ul><li>)"
                R"(A story of the day <b>with</b> <a href="/wiki/Place" title="Place">a place</a>. )"
                R"((<a rel="nofollow" class="external text" href="https://news.example/)" + std::to_string(day) + R"(">Agency</a>)</li></ul></li>)";
      html += "</ul>";
    }
    return html + "</div>";
  }();
  return page;
}

void BM_HtmlReaderPortal2MB(benchmark::State& state) {
  for (auto _ : state) {
    // The tree is local to the iteration, so freeing it counts towards the time along with the
    // parsing.
    calendar::HtmlElement root = calendar::parse_markup(portal_page(), false);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_HtmlReaderPortal2MB)->Unit(benchmark::kMillisecond);

calendar::NewsEdition edition_of_40_pictures() {
  calendar::NewsEdition e;
  e.date = "2026-10-09";
  e.date_words = "Friday 9 October 2026";
  e.time = "07:00";
  // 300,000 bytes become 400,000 base64 characters, four for every three, so 40 pictures come to
  // about 16 MB of text.
  const std::string picture = "data:image/jpeg;base64," + core::base64_encode(std::string(300'000, '\x7f'));
  for (int i = 0; i < 40; ++i) {
    calendar::Story s;
    // Every third story, starting with number 0, goes to the conflicts desk: 14 of the 40, which
    // leaves 26 for Politics.
    s.desk = i % 3 ? "Politics" : "Armed conflicts and attacks";
    s.kicker = "Ukraine / Russia";
    s.title = "Story number " + std::to_string(i) + " in Kyiv and Moscow";
    s.url = "https://example.org/" + std::to_string(i);
    s.picture = picture;
    e.world.push_back(std::move(s));
  }
  for (const char* name : {"Al Jazeera", "BBC World", "DW", "France 24", "Guardian"}) e.wire.push_back({name, {}});
  return e;
}

void BM_EditionWith40Pictures(benchmark::State& state) {
  // The edition is made once before the loop, so the base64 work stays out of the time and only
  // the page building is measured.
  const calendar::NewsEdition e = edition_of_40_pictures();
  for (auto _ : state) {
    std::string page = calendar::news_page_html(e);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EditionWith40Pictures)->Unit(benchmark::kMillisecond);

// The same page written into HQ's News folder, as the digest writes it (the
// atomic write's fsyncs included).
void BM_EditionFileWith40Pictures(benchmark::State& state) {
  const calendar::NewsEdition e = edition_of_40_pictures();
  const std::filesystem::path hq = bench::bench_home("news-edition") / "HQ";
  std::filesystem::create_directories(hq);
  for (auto _ : state) {
    // Each pass writes the same edition into the same folder, so passes after the first run in a
    // folder already used.
    auto out = calendar::write_gathered_edition(e, hq);
    benchmark::DoNotOptimize(out);
  }
  std::error_code ec;
  // The parent goes too, because HQ is only a subfolder of the home made above; with an error
  // code, a failed removal does not throw.
  std::filesystem::remove_all(hq.parent_path(), ec);
}
BENCHMARK(BM_EditionFileWith40Pictures)->Unit(benchmark::kMillisecond);

}  // namespace
