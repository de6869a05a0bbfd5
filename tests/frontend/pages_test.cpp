/*
 * Tests the steps that turn a page request into a response: choosing a file name, finding the
 * carried file, naming its content type, and filling nonces and script hashes into the policy. The
 * file choice takes its existence check as a function, so a small set stands in for the real
 * table. The nonce source is passed in too, which makes the expected text exact.
 */
#include "frontend/pages.hpp"

#include "frontend/asset_table.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tamlix::frontend;

TEST(Pages, RequestsFindTheirFileAndUnknownOnesTheMainPage) {
  const std::set<std::string> files = {"index.html", "main.js", "screens/overview.js", "phone/index.html",
                                       "schema-map.html", "a b.js"};
  auto exists = [&](const std::string& p) { return files.contains(p); };
  // A name is tried as written, with ".html" added, and as a folder's index: "/schema-map" gives
  // schema-map.html and "/phone" gives phone/index.html. "/main" fits none of these, since main.js
  // is not guessed, and gets the main page.
  struct Case {
    const char* request;
    const char* file;
  } cases[] = {
      {"/", "index.html"},          {"", "index.html"},          {"/main.js", "main.js"},
      {"/main", "index.html"},      {"/schema-map", "schema-map.html"}, {"/phone/", "phone/index.html"},
      {"/phone", "phone/index.html"}, {"/a%20b.js", "a b.js"},   {"/nothing/here", "index.html"},
      {"/%zz", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_for_request(c.request, exists), c.file) << c.request;
  // The fallback must exist as well; with no files at all there is no answer.
  EXPECT_EQ(page_for_request("/x", [](const std::string&) { return false; }), std::nullopt);
}

TEST(Pages, CarriedFilesAreFoundByTheirPathWithOrWithoutItsLeadingSlash) {
  for (const char* path : {"index.html", "/index.html", "screens/overview.js", "/screens/overview.js"}) {
    EXPECT_TRUE(has_embedded_file(path)) << path;
    EXPECT_TRUE(embedded_file(path).has_value()) << path;
  }
  // "ndex.html" catches a lookup that drops the first character without checking that it is a
  // slash, and "//index.html" one that drops more than one.
  for (const char* path : {"", "/", "ndex.html", "//index.html", "index.htm", "screens", "nothing.js"}) {
    EXPECT_FALSE(has_embedded_file(path)) << path;
    EXPECT_FALSE(embedded_file(path).has_value()) << path;
  }
  EXPECT_EQ(embedded_file("index.html"), embedded_file("/index.html"));
}

TEST(Pages, TypesComeFromTheBodyThenTheExtension) {
  EXPECT_EQ(content_type_of("/main.js", "export {}"), "text/javascript");
  EXPECT_EQ(content_type_of("/theme.css", "a{}"), "text/css");
  EXPECT_EQ(content_type_of("/index.html", "<!doctype html>"), "text/html");
  EXPECT_EQ(content_type_of("/app-icon.png", std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
  EXPECT_EQ(content_type_of("/fonts/inter.woff2", "wOF2...."), "font/woff2");
  // The length is given because the leading zero bytes would otherwise end the string at once. The
  // literal is split so that the "f" is not read as another digit of \x18.
  EXPECT_EQ(content_type_of("/emotes/idle.mp4", std::string("\0\0\0\x18" "ftypisom", 12)), "video/mp4");
  EXPECT_EQ(content_type_of("/noext", "plain"), "text/html");
  // The svg extension wins here even over a body that starts like a PNG.
  EXPECT_EQ(content_type_of("/logo.svg", "\x89PNG\r\n\x1a\n"), "image/svg+xml");
}

TEST(Pages, ThePolicyCarriesTheScriptHashesAndFreshNonces) {
  unsigned long long next = 41;
  // Counts up before returning, so the first draw is 42 and the second page gets 43. Text and
  // policy must show the same number, or the browser would not match the style to its nonce.
  auto random64 = [&] { return ++next; };
  const std::string page = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">x</style>";
  auto first = complete_page(kContentSecurityPolicy, page, {"'sha256-AAA='", "'sha256-BBB='"}, random64);
  EXPECT_EQ(first.text, "<style nonce=\"42\">x</style>");
  EXPECT_NE(first.policy.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='"), std::string::npos) << first.policy;
  EXPECT_NE(first.policy.find("style-src 'self' 'unsafe-inline' 'nonce-42'"), std::string::npos) << first.policy;
  auto second = complete_page(kContentSecurityPolicy, page, {}, random64);
  EXPECT_EQ(second.text, "<style nonce=\"43\">x</style>");
  EXPECT_NE(second.policy.find("'nonce-43'"), std::string::npos);
  // A page without placeholders and no hashes keeps the policy as configured.
  EXPECT_EQ(complete_page(kContentSecurityPolicy, "<p>", {}, random64).policy, std::string(kContentSecurityPolicy));
}
