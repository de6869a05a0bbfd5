// Her files on the phone: api/page opens a file's folder under a token, and
// the "/v/" route serves that folder's files, opened beneath it with no link
// followed, any size by range, over the real link.
#include "phone/file_page.hpp"

#include <gtest/gtest.h>

#include "page_tools/served_previews.hpp"
#include "phone/phone_client.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

class PhoneFilePage : public ::testing::Test {
 protected:
  PhoneFilePage() {
    page_tools::forget_served_previews();
    test::write_file(site / "my page.html", R"(<link rel="stylesheet" href="/style.css"><img src="/a.png">)");
    test::write_file(site / "style.css", "body { background: url(/bg.png); }");
    test::write_file(site / "pics/sun.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    test::write_file(site / "app.js", "document.title = 'made';");
    test::write_file(home.tmp / "beside.html", "beside");
    test::write_file(site / "notes.md", "# notes");
    test::write_file(site / "plan.xyz", "plan");
    host->ready = true;
    host->phone_home_folder = [this] { return std::optional<fs::path>(home.tmp.path()); };
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  ~PhoneFilePage() override {
    test::stop_test_link();
    page_tools::forget_served_previews();
  }
  test::WireAnswer page(const Json& body) {
    const std::string text = body.dump();
    return test::send_request(port, fmt::format("POST /p/{}/api/page HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                                                token, text.size(), text));
  }
  std::string url_of(const test::WireAnswer& answer) {
    EXPECT_EQ(answer.status, 200) << answer.raw;
    if (answer.status != 200) return "";
    return Json::parse(answer.body)["url"].get<std::string>();
  }
  test::WireAnswer get(const std::string& path) {
    return test::send_request(port, fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", path));
  }
  test::IsolatedHome home;
  fs::path site = home.tmp / "work site";
  std::string token = std::string(64, 'e');
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::uint16_t port = 0;
};

TEST_F(PhoneFilePage, TheFilesFolderOpensUnderItsToken) {
  ASSERT_NE(port, 0);
  // Percent-encoded, with file:// and blanks around it: the same file.
  const std::string written = " file://" + (site / "my%20page.html").string() + "\n";
  const std::string url = url_of(page(Json{{"path", written}}));
  ASSERT_TRUE(url.starts_with("/v/")) << url;
  ASSERT_TRUE(url.ends_with("/my%20page.html")) << url;
  const std::string base = url.substr(0, url.rfind('/'));
  const auto shown = get(url);
  ASSERT_EQ(shown.status, 200) << shown.raw;
  EXPECT_EQ(shown.header("Content-Type"), "text/html; charset=utf-8");
  // Its addresses stay under its token; no key script is added on the phone.
  EXPECT_EQ(shown.body, fmt::format(R"(<link rel="stylesheet" href="{0}/style.css"><img src="{0}/a.png">)", base));
  EXPECT_EQ(shown.header("X-Frame-Options"), "SAMEORIGIN");
  // Her scripts run, in an origin of their own: never the link's.
  const std::string policy = shown.header("Content-Security-Policy").value_or("");
  EXPECT_TRUE(policy.starts_with("sandbox allow-scripts ")) << policy;
  EXPECT_EQ(policy.find("allow-same-origin"), std::string::npos) << policy;
  EXPECT_TRUE(policy.ends_with("; frame-ancestors 'self'")) << policy;
  // The rest of its folder comes with it: the style sheet rewritten, a script, a picture byte for byte.
  const auto css = get(base + "/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, fmt::format("body {{ background: url({}/bg.png); }}", base));
  EXPECT_EQ(get(base + "/app.js").body, "document.title = 'made';");
  const auto sun = get(base + "/pics/sun.png");
  EXPECT_EQ(sun.status, 200);
  EXPECT_EQ(sun.header("Content-Type"), "image/png");
  EXPECT_EQ(sun.body, std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  // Nothing above it.
  const auto above = get(base + "/%2e%2e/beside.html");
  EXPECT_EQ(above.status, 403);
  EXPECT_EQ(above.body, "that path climbs out of the page's folder");
  EXPECT_EQ(get("/v/0123456789abcdef/x.html").status, 403);

  EXPECT_TRUE(url_of(page(Json{{"path", (site / "notes.md").string()}})).ends_with("/notes.md?view=1"));
  const std::string md = url_of(page(Json{{"path", (site / "notes.md").string()}}));
  EXPECT_EQ(get(md).body, "# notes");
}

TEST_F(PhoneFilePage, AFileStraightInTheHomeFolderOpensAlone) {
  const std::string url = url_of(page(Json{{"path", (home.tmp / "beside.html").string()}}));
  ASSERT_TRUE(url.ends_with("/beside.html")) << url;
  EXPECT_EQ(get(url).body, "beside");
  const auto other = get(url.substr(0, url.rfind('/')) + "/work%20site/style.css");
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.body, "only the file she named is open there");
}

// A link an agent lays after the folder was opened leads nowhere: each file
// is opened beneath the place the folder was judged against.
TEST_F(PhoneFilePage, LinksLaidAfterTheFolderOpenedAreRefused) {
  const std::string url = url_of(page(Json{{"path", (site / "my page.html").string()}}));
  const std::string base = url.substr(0, url.rfind('/'));
  test::write_file(home.tmp / "private/plans.txt", "his plans");
  fs::create_symlink(home.tmp / "private/plans.txt", site / "plans.txt");
  fs::remove_all(site / "pics");
  fs::create_directory_symlink(home.tmp / "private", site / "pics");
  for (const std::string rest : {"/plans.txt", "/pics/plans.txt"}) {
    const auto answer = get(base + rest);
    EXPECT_EQ(answer.status, 403) << rest;
    EXPECT_EQ(answer.body, "that path goes through a link") << rest;
  }
  // The served folder itself swapped for a link elsewhere.
  fs::rename(site, home.tmp / "moved site");
  fs::create_directory_symlink(home.tmp / "private", site);
  const auto swapped = get(base + "/plans.txt");
  EXPECT_EQ(swapped.status, 403);
  EXPECT_EQ(swapped.body, "that path goes through a link");
}

// A video she rendered goes from where it lies, however big, a part at a time.
TEST_F(PhoneFilePage, ABigFileIsSentByRange) {
  const std::uint64_t size = (65ull << 20) + 11;
  {
    const fs::path video = site / "render.mp4";
    test::write_file(video, "");
    fs::resize_file(video, size);
    std::FILE* f = std::fopen(video.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(size - 11), SEEK_SET);
    std::fputs("the end.mp4", f);
    std::fclose(f);
  }
  const std::string url = url_of(page(Json{{"path", (site / "render.mp4").string()}}));
  ASSERT_TRUE(url.ends_with("/render.mp4")) << url;
  const auto head = test::send_request(port, fmt::format("HEAD {} HTTP/1.1\r\nHost: x\r\n\r\n", url));
  EXPECT_EQ(head.status, 200) << head.raw;
  EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(head.header("Content-Type"), "video/mp4");
  EXPECT_EQ(head.body, "");
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::uint64_t length;
  };
  const std::string total = std::to_string(size);
  const Case cases[] = {
      {"bytes=-11", 206, fmt::format("bytes {}-{}/{}", size - 11, size - 1, total), 11},
      {fmt::format("bytes={}-", size - 4), 206, fmt::format("bytes {}-{}/{}", size - 4, size - 1, total), 4},
      {"bytes=0-3", 206, "bytes 0-3/" + total, 4},
      // A part that stops short of the end is cut to what one answer carries.
      {"bytes=0-33554431", 206, "bytes 0-16777215/" + total, 16u << 20},
      {fmt::format("bytes={}-", size), 416, "bytes */" + total, 28},
  };
  for (const Case& c : cases) {
    const auto answer =
        test::send_request(port, fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nRange: {}\r\n\r\n", url, c.range));
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_EQ(answer.header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(answer.body.size(), c.length) << c.range;
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.length)) << c.range;
  }
  const auto end = test::send_request(port, fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nRange: bytes=-11\r\n\r\n", url));
  EXPECT_EQ(end.body, "the end.mp4");
}

TEST_F(PhoneFilePage, RefusalsAndTheSecondChance) {
  for (const Json& body : {Json{{"path", "file://"}}, Json{{"path", "  "}}, Json::object(), Json{{"path", 3}}}) {
    const auto answer = page(body);
    EXPECT_EQ(answer.status, 400) << body.dump();
    EXPECT_EQ(answer.body, R"({"error":"no file named"})") << body.dump();
  }
  // A prefix in capitals is a path as written, and no such file is there.
  EXPECT_EQ(page(Json{{"path", "FILE://" + (site / "notes.md").string()}}).status, 403);
  EXPECT_EQ(page(Json{{"path", "/etc/passwd"}}).status, 403);
  const auto refused = page(Json{{"path", (site / "plan.xyz").string()}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"the browser opens pages, pictures, PDFs, text and media, not that kind of file"})");
  // Once her reply names it, a file of a kind no preview shows still opens.
  test::write_file(home.data / "transcript.jsonl",
                   Json{{"id", "1"}, {"role", "dovrin"}, {"text", "The plan is in " + (site / "plan.xyz").string()}, {"ts", 1}}.dump() + "\n");
  EXPECT_TRUE(path_in_her_replies(home.data, (site / "plan.xyz").string()));
  EXPECT_FALSE(path_in_her_replies(home.data, (site / "notes.md").string()));
  const std::string url = url_of(page(Json{{"path", (site / "plan.xyz").string()}}));
  ASSERT_TRUE(url.ends_with("/plan.xyz")) << url;
  EXPECT_EQ(get(url).body, "plan");
  // A link on the way is refused even then.
  fs::create_directory_symlink(site, home.tmp / "linked");
  test::write_file(home.data / "transcript.jsonl",
                   Json{{"id", "1"}, {"role", "dovrin"}, {"text", (home.tmp / "linked" / "plan.xyz").string()}, {"ts", 1}}.dump() + "\n");
  const auto linked = page(Json{{"path", (home.tmp / "linked" / "plan.xyz").string()}});
  EXPECT_EQ(linked.status, 403);
  EXPECT_EQ(linked.body, R"({"error":"that path goes through a link"})");
}

TEST_F(PhoneFilePage, NoHomeYet) {
  host->phone_home_folder = [] { return std::optional<fs::path>(); };
  PhoneReply reply;
  handle_api_page(reply, R"({"path":"/x/y.html"})", PhoneContext{token, "", home.data, host, false});
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"Tamlix isn't ready yet."})");
}

}  // namespace
}  // namespace tamlix::phone
