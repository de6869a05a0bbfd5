/*
 * Checks that addresses are parsed and written back in a browser's normal form, that bad ones give
 * a reason, and that paths, origins and hosts are taken out correctly.
 */
#include "core/web_url.hpp"

#include <gtest/gtest.h>

namespace tamlix::core {
namespace {

TEST(WebUrl, AddressesAreWrittenAsABrowserWritesThem) {
  struct Case {
    std::string_view text, written;
  };
  // Default ports (443, 80) vanish while 8080 stays, and /a/./b/../c folds to /a/c. In 0x7f.1 the
  // first part is 127 and the last fills the other three bytes, giving 127.0.0.1.
  const Case cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"  https://example.com:443/a/./b/../c?x=1#f  ", "https://example.com/a/c?x=1#f"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"HTTPS://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://example.com/a b\"<>", "https://example.com/a%20b%22%3C%3E"},
      {"https://example.com/?q=a b'", "https://example.com/?q=a%20b%27"},
      {"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"about:blank", "about:blank"},
      {"tamlix-ui://localhost/index.html", "tamlix-ui://localhost/index.html"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
  };
  for (const Case& c : cases) {
    auto url = parse_web_url(c.text);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->text(), c.written) << c.text;
  }
  for (auto [text, why] : {std::pair{"https://", "empty host"}, std::pair{"relative/path", "relative URL without a base"},
                           std::pair{"https://a:99999/", "invalid port number"},
                           std::pair{"https://a b/", "invalid domain character"}})
    EXPECT_EQ(parse_web_url(text).error(), why) << text;
}

TEST(WebUrl, FilesOriginsAndHosts) {
  EXPECT_EQ(file_url_path(*parse_web_url("file:///tmp/a%20b.txt")), std::filesystem::path("/tmp/a b.txt"));
  // A file address that names another host has no local path.
  EXPECT_FALSE(file_url_path(*parse_web_url("file://server/share")));
  // A bare # would begin a fragment and cut the path short, so it is written as %23.
  EXPECT_EQ(file_url_of("/tmp/a b#.txt"), "file:///tmp/a%20b%23.txt");
  EXPECT_FALSE(file_url_of("relative"));
  EXPECT_EQ(web_origin("https://a.example:8443/x?y"), "https://a.example:8443");
  EXPECT_FALSE(web_origin("ftp://a.example/"));
  EXPECT_FALSE(web_origin("not an address"));
  EXPECT_EQ(host_of(*parse_web_url("https://Example.com./")), "example.com");
  // Only whole escapes are decoded; %zz and a lone % at the end pass through.
  EXPECT_EQ(percent_decoded_bytes("a%20b%zz%"), "a b%zz%");
}

}  // namespace
}  // namespace tamlix::core
