// Her files on the phone: api/page opens one file under a token, and the
// "/v/" route serves that file alone, over the real link.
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

TEST_F(PhoneFilePage, OneFileOpensUnderItsToken) {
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
  EXPECT_EQ(shown.header("Content-Security-Policy"), "frame-ancestors 'self'");
  // Only that file: its folder's others stay closed.
  const auto other = get(base + "/style.css");
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.body, "only the file she named is open there");
  EXPECT_EQ(get("/v/0123456789abcdef/x.html").status, 403);

  EXPECT_TRUE(url_of(page(Json{{"path", (site / "notes.md").string()}})).ends_with("/notes.md?view=1"));
  const std::string md = url_of(page(Json{{"path", (site / "notes.md").string()}}));
  EXPECT_EQ(get(md).body, "# notes");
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
