/*
 * Checks how a finished web page is found and judged after a turn. page_is_ready gives the reason
 * a file is not ready, or nothing when it is, and page_text supplies the visible words. Page paths
 * come from a report's Page line, the recorded Write calls, her reply or a walk through the docs
 * folder. find_turn_page brings these together for one turn, and opened_page_problem judges a page
 * the brain opened itself. Modification times decide whether a page belongs to the turn, so the
 * tests shift them by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/web_url.hpp"
#include "reflexes/finished_pages.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds a page that passes the checks unless the body spoils it: it has a title and closing tags,
// and 1400 letters take it past the smallest size. The doubled braces are literal ones for fmt.
std::string page_of(std::string_view body, std::size_t filler = 1400) {
  return fmt::format("<html><head><title>T</title><style>p{{color:red}}</style></head><body>{}<p>{}</p></body></html>",
                     body, std::string(filler, 'w'));
}

// The stream is a temporary, so the file is flushed and closed by the end of that statement and
// can be read at once. Binary mode keeps the byte counts exact.
fs::path write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Several rows break more than one rule, and the expected text shows which is reported first. The
// rows also mark what is allowed: an upper-case extension, a heading in place of a title, and
// "placeholder" inside a script.
TEST(FinishedPages, TheReasonsInTheirOrder) {
  TempDir t;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> reason;
  };
  // Opens html and never closes it. The size is far above the minimum, so length cannot be the
  // reason given.
  const std::string tail_open = "<html><body><title>x</title>" + std::string(70000, 'a');
  const Case cases[] = {
      {"notes.txt", page_of(""), "it isn't a visual"},
      {"short.html", "<html><title>t</title></html>", "it is only a start"},
      {"open.html", tail_open, "it is still being written"},
      {"bare.HTM", "<p>" + std::string(1400, 'w') + "</p>", "it has no title"},
      {"h1.html", "<h1>Only a heading</h1><p>" + std::string(1400, 'w') + "</p>", std::nullopt},
      {"lorem.html", page_of("Lorem Ipsum dolor"), "it still says \"lorem ipsum\""},
      {"script.html", page_of("<script>var todo: 1; // placeholder</script>"), std::nullopt},
      {"thin.html", "<html><title>t</title><body><!--" + std::string(1300, ' ') + "-->hi</body></html>",
       "it has almost no text"},
      {"ready.html", page_of("<h1>Roman concrete</h1>"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(page_is_ready(write(t.path() / c.name, c.text)), c.reason) << c.name;
  EXPECT_EQ(page_is_ready(t.path() / "gone.html"), "it isn't there");
  fs::create_directories(t.path() / "dir.html");
  EXPECT_EQ(page_is_ready(t.path() / "dir.html"), "it isn't a file");
  const auto old = write(t.path() / "old.html", page_of(""));
  // Three seconds back is before the turn when freshness is asked for. With the flag off, the same
  // file passes.
  fs::last_write_time(old, fs::last_write_time(old) - std::chrono::seconds(3));
  EXPECT_EQ(page_is_ready(old, true, now()), "it is from before this answer");
  EXPECT_EQ(page_is_ready(old, false, now()), std::nullopt);
  // Moving it two seconds forward leaves it one second old, which is within the allowance.
  fs::last_write_time(old, fs::last_write_time(old) + std::chrono::seconds(2));
  EXPECT_EQ(page_is_ready(old, true, now()), std::nullopt) << "a second before the turn is still fresh";
  // The smallest size is 1200 bytes.
  const std::string head = "<title>t</title>";
  // Exactly 1200 bytes with the title included. Dropping the first character gives 1199 and also
  // breaks the title tag, yet the size is what gets reported.
  const std::string exact = head + std::string(1200 - head.size(), 'w');
  EXPECT_EQ(page_is_ready(write(t.path() / "1199.html", exact.substr(1))), "it is only a start");
  EXPECT_EQ(page_is_ready(write(t.path() / "1200.html", exact)), std::nullopt);
}

TEST(FinishedPages, VisibleText) {
  // Text comes out in lower case with the tags removed. Script and svg contents are dropped whole,
  // so the "<" in "x<y" does not open a tag, and the line break becomes a single space.
  EXPECT_EQ(page_text("<P>Hello <b>World</b></p><script>x<y</script>\n<svg><text>no</text></svg>End"), "hello world end");
  // A tag that never closes takes the rest of the text with it.
  EXPECT_EQ(page_text("a <unclosed"), "a");
}

// The line may have a list mark, bold marks, backticks or a carriage return, but it must begin
// with "Page". Paths that climb out with ".." or start at the home folder are refused, and a line
// naming another type of file is passed over for the next.
TEST(FinishedPages, TheReportsPageLine) {
  TempDir hq;
  const fs::path home = "/home/owner";
  struct Case {
    const char* report;
    std::optional<fs::path> page;
  };
  const Case cases[] = {
      {"# Done\n- **Page:** `docs/a/a.html`\r\n", hq.path() / "docs/a/a.html"},
      {"* Page: docs/b.htm", hq.path() / "docs/b.htm"},
      {"**Page:**  docs/c.html", hq.path() / "docs/c.html"},
      {"Page: docs/../../etc/x.html", std::nullopt},
      {"Page: ~/x.html", std::nullopt},
      {"Page: docs/notes.md\nPage: docs/d.html", hq.path() / "docs/d.html"},
      {"The page: docs/e.html", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(report_page_path(c.report, hq.path(), home), c.page) << c.report;
  // The resolver by itself is wider than the report line: it strips spaces and backticks, expands
  // ~ and accepts an absolute path.
  EXPECT_EQ(resolve_page_path(" `~/Sites/x.html` ", hq.path(), home), home / "Sites/x.html");
  EXPECT_EQ(resolve_page_path("/tmp/y.html", hq.path(), home), fs::path("/tmp/y.html"));
}

// A Write call as the brain's stream gives it.
std::string write_call(const fs::path& file) {
  // The path goes into the JSON unescaped, so it must not contain quotes or backslashes.
  return fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"w1","name":"Write",)"
                     R"("input":{{"file_path":"{}","content":"x"}}}}]}}}})",
                     file.string()) +
         "\n";
}

void age(const fs::path& file, std::chrono::seconds by) { fs::last_write_time(file, fs::last_write_time(file) - by); }

TEST(FinishedPages, TheTurnsPage) {
  TempDir t;
  const fs::path hq = t.path() / "HQ";
  const fs::path home = t.path() / "home";
  // Taken before any page is written, so all of them count as written in this turn until age()
  // moves them back.
  const std::int64_t start = now();
  // Nothing written: no page; a page three folders below docs is not walked to.
  write(hq / "docs/a/b/c/deep.html", page_of("<h1>Deep</h1>"));
  EXPECT_EQ(find_turn_page("", "", hq, home, start).kind, TurnPage::Kind::NoPage);
  // Two levels below docs is walked; of two ready pages the newer one wins.
  const fs::path older = write(hq / "docs/a/b/older.html", page_of("<h1>Older</h1>"));
  const fs::path newer = write(hq / "docs/n/newer.html", page_of("<h1>Newer</h1>"));
  // One second is enough to make the order certain, and the older page still falls within the
  // turn's allowance. Both are therefore candidates and the time alone decides.
  age(older, std::chrono::seconds(1));
  TurnPage found = find_turn_page("", "", hq, home, start);
  EXPECT_EQ(found.kind, TurnPage::Kind::Ready);
  EXPECT_EQ(found.page, newer);
  // A page of an earlier turn, or one written outside docs, is not this turn's.
  age(newer, std::chrono::seconds(10));
  age(older, std::chrono::seconds(10));
  const fs::path outside = write(hq / "Log/page.html", page_of("<h1>Elsewhere</h1>"));
  // The outside page is new and finished, and both the Write call and the reply name it, yet it
  // does not count because it lies outside docs.
  EXPECT_EQ(find_turn_page(write_call(outside), "see Log/page.html", hq, home, start).kind, TurnPage::Kind::NoPage);
  // A named page that is unfinished is NotReady with its reason; hidden folders are passed over.
  write(hq / "docs/.cache/hidden.html", page_of("<h1>Hidden</h1>"));
  const fs::path draft = write(hq / "docs/x/x.html", page_of("<h1>Soon</h1>Coming soon"));
  found = find_turn_page(write_call(draft), "", hq, home, start);
  EXPECT_EQ(found.kind, TurnPage::Kind::NotReady);
  EXPECT_EQ(found.page, draft);
  EXPECT_EQ(found.why, "it still says \"coming soon\"");
  // Named in her reply under the home folder's ~ form, inside docs.
  fs::create_directories(home);
  // The link makes ~/HQ lead to the same folder as hq, so the path in the reply ends up inside
  // docs.
  fs::create_directory_symlink(hq, home / "HQ");
  write(hq / "docs/x/x.html", page_of("<h1>Roman concrete</h1>"));
  found = find_turn_page("", "Here it is: ~/HQ/docs/x/x.html", hq, home, start);
  EXPECT_EQ(found.kind, TurnPage::Kind::Ready);
}

TEST(FinishedPages, APageTheBrainOpenedItself) {
  TempDir t;
  const fs::path hq = t.path() / "HQ";
  const std::int64_t start = now();
  // The space in the folder name makes the file address differ from the plain path, so the address
  // has to be decoded before the file can be found.
  const fs::path page = write(hq / "docs/my page/p.html", page_of("<h1>Lorem ipsum</h1>"));
  const std::string address = *core::file_url_of(page);
  EXPECT_NE(address.find("%20"), std::string::npos);
  EXPECT_EQ(opened_page_problem(address, hq, t.path(), start), "it still says \"lorem ipsum\"");
  // The plain path, with spaces around it, must give the same reason as the address.
  EXPECT_EQ(opened_page_problem(" " + page.string() + " ", hq, t.path(), start), "it still says \"lorem ipsum\"");
  // Not a page file of this turn: nothing to say.
  EXPECT_EQ(opened_page_problem("docs/my page/p.html", hq, t.path(), start), std::nullopt);
  EXPECT_EQ(opened_page_problem("https://example.com/p.html", hq, t.path(), start), std::nullopt);
  age(page, std::chrono::seconds(10));
  // The page still says "lorem ipsum", but it is now older than the turn, so no problem is
  // reported.
  EXPECT_EQ(opened_page_problem(address, hq, t.path(), start), std::nullopt);
  write(hq / "docs/ok.html", page_of("<h1>Ready</h1>"));
  // A finished page gives the same empty result as one that is not this turn's, so an empty result
  // alone does not prove that the page was checked.
  EXPECT_EQ(opened_page_problem((hq / "docs/ok.html").string(), hq, t.path(), start), std::nullopt);
}

}  // namespace
}  // namespace tamlix::reflexes
