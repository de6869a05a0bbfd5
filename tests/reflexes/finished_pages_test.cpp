#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "reflexes/finished_pages.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string page_of(std::string_view body, std::size_t filler = 1400) {
  return fmt::format("<html><head><title>T</title><style>p{{color:red}}</style></head><body>{}<p>{}</p></body></html>",
                     body, std::string(filler, 'w'));
}

fs::path write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(FinishedPages, TheReasonsInTheirOrder) {
  TempDir t;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> reason;
  };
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
  fs::last_write_time(old, fs::last_write_time(old) - std::chrono::seconds(3));
  EXPECT_EQ(page_is_ready(old, true, now()), "it is from before this answer");
  EXPECT_EQ(page_is_ready(old, false, now()), std::nullopt);
  fs::last_write_time(old, fs::last_write_time(old) + std::chrono::seconds(2));
  EXPECT_EQ(page_is_ready(old, true, now()), std::nullopt) << "a second before the turn is still fresh";
  // The smallest size is 1200 bytes.
  const std::string head = "<title>t</title>";
  const std::string exact = head + std::string(1200 - head.size(), 'w');
  EXPECT_EQ(page_is_ready(write(t.path() / "1199.html", exact.substr(1))), "it is only a start");
  EXPECT_EQ(page_is_ready(write(t.path() / "1200.html", exact)), std::nullopt);
}

TEST(FinishedPages, VisibleText) {
  EXPECT_EQ(page_text("<P>Hello <b>World</b></p><script>x<y</script>\n<svg><text>no</text></svg>End"), "hello world end");
  EXPECT_EQ(page_text("a <unclosed"), "a");
}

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
  EXPECT_EQ(resolve_named_page(" `~/Sites/x.html` ", hq.path(), home), home / "Sites/x.html");
  EXPECT_EQ(resolve_named_page("/tmp/y.html", hq.path(), home), fs::path("/tmp/y.html"));
}

}  // namespace
}  // namespace tamlix::reflexes
