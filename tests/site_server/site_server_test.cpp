/*
 * Tests the local web server that shows a page from disk together with the files its root-relative
 * references need. Site lays out a small home folder, starts a server for one page and takes the
 * port and token out of the address it gets back; the tests then send real requests through curl
 * and compare whole answers. The running servers are shared by the process and Site does not stop
 * its own, so they carry over from test to test. The last test relies on that shared limit of
 * eight to see the oldest server pushed out.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/script_run.hpp"
#include "core/web_url.hpp"
#include "site_server/site_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::site_server {
namespace {

namespace fs = std::filesystem;

// The whole answer curl gets, head included.
std::string curl(const std::vector<std::string>& args) {
  // The -i flag puts the head in the output, and --path-as-is stops curl from folding ../ away
  // before the server can refuse it. --noproxy * keeps a proxy set in the environment from
  // answering instead. curl's own limit of 10 runs out before the 20 given to the runner, so a
  // stalled request reports curl's error.
  std::vector<std::string> all = {"-sS", "-i", "--path-as-is", "--noproxy", "*", "--max-time", "10"};
  all.insert(all.end(), args.begin(), args.end());
  const core::Command command = core::curl_command(std::move(all));
  auto got = core::run_script_with_timeout(command, "curl", 20);
  // A failed run comes back as text that matches no expected answer, so the checks fail and print
  // the reason.
  return got ? got->stdout : "curl: " + got.error();
}

// A page of a site below a home folder, served.
struct Site {
  test::TempDir t;
  // Only the temp folder is resolved, since canonical needs a path that exists and home does not
  // yet. Without it, a temp folder reached through a link would make the comparisons with the
  // served root fail.
  fs::path home = fs::canonical(t.path()) / "home";
  fs::path root = home / "site";
  std::string address;
  std::uint16_t port = 0;
  std::string token;

  Site() {
    // The references start with a slash and their files lie in site/assets, not in docs, so the
    // root has to be found one folder above the page.
    test::write_file(root / "docs/page.html",
                     R"(<link rel="stylesheet" href="/assets/app.css"><img src="/assets/logo.png"><a href="other.html">)");
    test::write_file(root / "assets/app.css", "body{background:url(/assets/bg.png)}");
    test::write_file(root / "assets/logo.png", "png");
    test::write_file(root / "docs/index.html", "docs");
    test::write_file(root / "docs/second.html", R"(<img src="/assets/logo.png">)");
    test::write_file(root / "thousand.bin", std::string(1000, 'x'));
    test::write_file(root / ".git/config", "secret");
    test::write_file(root / "server.pem", "key");
    test::write_file(root / "id_rsa", "key");
    test::write_file(home / "outside.txt", "x");
    fs::create_symlink(home / "outside.txt", root / "out.txt");
    // This link leads back to home, so linked/outside.txt names a real file that is reached only
    // through a linked folder.
    fs::create_symlink(home, root / "linked");
    // Without a server the address is empty and does not parse, and the port stays 0. Tests assert
    // on the port first, because a constructor cannot end the test itself.
    address = start_site_server(root / "docs/page.html", home).value_or("");
    auto url = core::parse_web_url(address);
    if (!url || !url->port) return;
    port = *url->port;
    // The path is /token/docs/page.html. With a 32-character token the second slash is at index
    // 33, so this takes 33 - 1 = 32 characters from index 1.
    token = url->path.substr(1, url->path.find('/', 1) - 1);
  }
  // The path goes in exactly as given, so tests can pass ../ and percent escapes unchanged.
  std::string at(std::string_view path) const { return fmt::format("http://127.0.0.1:{}/{}/{}", port, token, path); }
};

TEST(SiteServer, ServesThePagesSiteRootUnderItsToken) {
  Site s;
  ASSERT_NE(s.port, 0) << s.address;
  EXPECT_EQ(s.token.size(), 32u);
  EXPECT_EQ(s.address, s.at("docs/page.html")) << "the root is the folder the references resolve in";
  EXPECT_EQ(site_served_folder(s.port), s.root);
  EXPECT_EQ(start_site_server(s.root / "docs/second.html", s.home).value_or(""), s.at("docs/second.html"))
      << "a second page of the same root gets the same server";

  // Its root-relative references stay under the token, so they load.
  const std::string page = curl({s.address});
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page;
  EXPECT_NE(page.find(fmt::format(R"(href="/{}/assets/app.css")", s.token)), std::string::npos) << page;
  EXPECT_NE(page.find(fmt::format(R"(src="/{}/assets/logo.png")", s.token)), std::string::npos) << page;
  // A relative link already resolves under the token, so it is left as written.
  EXPECT_NE(page.find(R"(href="other.html")"), std::string::npos) << page;
  const std::string css = curl({fmt::format("http://127.0.0.1:{}/{}/assets/app.css", s.port, s.token)});
  EXPECT_NE(css.find("Content-Type: text/css"), std::string::npos) << css;
  // The doubled brace is fmt's way to write one, here the end of the CSS rule. The file bg.png
  // does not exist, so the rewriting does not depend on the target being there.
  EXPECT_TRUE(css.ends_with(fmt::format("url(/{}/assets/bg.png)}}", s.token))) << css;
  EXPECT_NE(css.find("Referrer-Policy: no-referrer"), std::string::npos) << "the token never leaves in a Referer";
  EXPECT_TRUE(curl({s.at("assets/logo.png")}).ends_with("\r\n\r\npng"));
}

TEST(SiteServer, AnswersOnlyReadsOfItsOwnFilesFromItsOwnHost) {
  Site s;
  ASSERT_NE(s.port, 0) << s.address;
  const std::string port = std::to_string(s.port);
  struct Case {
    std::vector<std::string> args;
    std::string_view status, body;
  };
  // A Host header given with -H replaces curl's own. The name matches in any letter case but the
  // port must be there and be the server's, while the method must be in capitals. A wrong or
  // absent token gives the same 404 as a missing file. The %2e%2e row shows that the path is
  // decoded before it is checked for climbing out.
  const Case cases[] = {
      {{"-H", "Host: LOCALHOST:" + port, s.at("docs/index.html")}, "200 OK", "docs"},
      {{"-H", "Host: 127.0.0.1", s.at("docs/index.html")}, "421 Misdirected Request", "not this server"},
      {{"-H", "Host: 127.0.0.1:1", s.at("docs/index.html")}, "421 Misdirected Request", "not this server"},
      {{"-H", "Host: rebound.example:" + port, s.at("docs/index.html")}, "421 Misdirected Request", "not this server"},
      {{"-H", "Sec-Fetch-Site: cross-site", s.at("docs/index.html")}, "403 Forbidden", "only this site's own pages"},
      {{"-H", "Sec-Fetch-Site: same-site", s.at("docs/index.html")}, "403 Forbidden", "only this site's own pages"},
      {{"-H", "Sec-Fetch-Site: none", s.at("docs/index.html")}, "200 OK", "docs"},
      {{"-H", "Sec-Fetch-Site: Same-Origin", s.at("docs/index.html")}, "200 OK", "docs"},
      {{"-X", "POST", s.at("docs/index.html")}, "405 Method Not Allowed", "read-only"},
      {{"-X", "get", s.at("docs/index.html")}, "405 Method Not Allowed", "read-only"},
      {{s.at("docs/")}, "200 OK", "docs"},
      {{s.at("%zz")}, "400 Bad Request", "bad path"},
      {{fmt::format("http://127.0.0.1:{}/docs/index.html", s.port)}, "404 Not Found", "not there"},
      {{fmt::format("http://127.0.0.1:{}/{}x/docs/index.html", s.port, s.token)}, "404 Not Found", "not there"},
      {{s.at("missing.html")}, "404 Not Found", "not there"},
      {{s.at(".git/config")}, "403 Forbidden", "that folder is never opened"},
      {{s.at("server.pem")}, "403 Forbidden", "that is a key file"},
      {{s.at("id_rsa")}, "403 Forbidden", "that file's name says it holds a key"},
      {{s.at("out.txt")}, "403 Forbidden", "that path goes through a link"},
      {{s.at("linked/outside.txt")}, "403 Forbidden", "that path goes through a link"},
      {{s.at("../outside.txt")}, "403 Forbidden", "that path climbs out of the page's folder"},
      {{s.at("%2e%2e/outside.txt")}, "403 Forbidden", "that path climbs out of the page's folder"},
  };
  for (const Case& c : cases) {
    const std::string got = curl(c.args);
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {}\r\n", c.status))) << c.args.back() << "\n" << got;
    // The blank line before the body pins the body from its first byte, so extra text on either
    // side fails the row.
    EXPECT_TRUE(got.ends_with(fmt::format("\r\n\r\n{}", c.body))) << c.args.back() << "\n" << got;
  }
}

TEST(SiteServer, FoldersRedirectAndFilesComeInRanges) {
  Site s;
  ASSERT_NE(s.port, 0) << s.address;
  // The slash is added before the query, so docs?x=1 becomes docs/?x=1. Without that slash the
  // browser would resolve the folder's relative links one level too high.
  const std::string moved = curl({s.at("docs?x=1")});
  EXPECT_TRUE(moved.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << moved;
  EXPECT_NE(moved.find(fmt::format("Location: /{}/docs/?x=1\r\n", s.token)), std::string::npos) << moved;
  EXPECT_NE(curl({fmt::format("http://127.0.0.1:{}/{}", s.port, s.token)}).find(fmt::format("Location: /{}/\r\n", s.token)),
            std::string::npos);

  struct Case {
    std::string range;
    std::string_view status;
    std::string length, content_range;
  };
  // The file has 1000 bytes, so the last 100 are 900-999, and 990-5000 is cut to 990-999, which is
  // 10 bytes. Of a list, the first range alone is answered. A range that cannot be used gives the
  // whole file with status 200, not an error.
  const Case cases[] = {
      {"bytes=0-99", "206 Partial Content", "100", "bytes 0-99/1000"},
      {"bytes=-100", "206 Partial Content", "100", "bytes 900-999/1000"},
      {"bytes=990-5000", "206 Partial Content", "10", "bytes 990-999/1000"},
      {"bytes=0-1, 5-9", "206 Partial Content", "2", "bytes 0-1/1000"},
      {"bytes=1000-", "200 OK", "1000", ""},
      {"bytes=5-3", "200 OK", "1000", ""},
      {"bytes=-0", "200 OK", "1000", ""},
      {"items=0-5", "200 OK", "1000", ""},
  };
  for (const Case& c : cases) {
    const std::string got = curl({"-H", "Range: " + c.range, s.at("thousand.bin")});
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {}\r\n", c.status))) << c.range << "\n" << got;
    EXPECT_NE(got.find("Content-Length: " + c.length + "\r\n"), std::string::npos) << c.range;
    // For a whole-file answer the expected range is empty, so the search is for the bare header
    // name, which must not occur.
    EXPECT_EQ(got.find("Content-Range: " + c.content_range) != std::string::npos, !c.content_range.empty()) << c.range;
    // Counts the body bytes really sent: everything after the head's end, less the 4 bytes of the
    // blank line.
    EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, std::stoul(c.length)) << c.range;
  }
  const std::string head = curl({"-I", s.at("thousand.bin")});
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("Connection: close\r\n\r\n")) << "HEAD gets no body: " << head;
}

TEST(SiteServer, RangesAndHeaders) {
  using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Both ends are counted in, as in HTTP. Spaces around the header and plus signs before the
  // numbers are accepted.
  EXPECT_EQ(parse_byte_range(" bytes=+5-+6 ", 10), (Range{{5, 6}}));
  // An empty file has no first byte to give, so even an open range yields none.
  EXPECT_EQ(parse_byte_range("bytes=0-", 0), Range{});
  EXPECT_EQ(parse_byte_range(std::nullopt, 10), Range{});
  EXPECT_EQ(parse_byte_range("Bytes=0-1", 10), Range{});
  // Asking for the last 20 of 10 bytes gives all of them, 0 to 9.
  EXPECT_EQ(parse_byte_range("bytes=-20", 10), (Range{{0, 9}}));
  // The number does not fit in 64 bits; it must give no range, not wrap round to a small one.
  EXPECT_EQ(parse_byte_range("bytes=99999999999999999999-", 10), Range{});
  const std::vector<std::string> lines{"GET / HTTP/1.1", "X-Other: 1", "Host : a:1 ", "host: b:2", "no colon"};
  // The first match wins, the name may have a space before its colon, and the value is trimmed.
  EXPECT_EQ(request_header(lines, "HOST"), "a:1");
  EXPECT_EQ(request_header(lines, "range"), std::nullopt);
  // The first line is the request line and is skipped even when it looks like a header.
  EXPECT_EQ(request_header({"Host: request line only"}, "host"), std::nullopt);
  EXPECT_EQ(encode_site_segment("a b~é.html"), "a%20b~%C3%A9.html");
  EXPECT_EQ(site_status_text(413, "too big"),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 7\r\n"
            "Connection: close\r\n\r\ntoo big");
  // A status without a phrase of its own falls back to the word Error.
  EXPECT_TRUE(site_status_text(500, "x").starts_with("HTTP/1.1 500 Error\r\n"));
}

// The reasons differ from page to page: references that are not root-relative, a file that is not
// HTML, bare slashes that name nothing, a page directly in home, one outside home, and one that
// does not exist. The missing target /x is not among them, since the pages of the last test point
// to a missing /a.png and do get a server.
TEST(SiteServer, PagesThatGetNoServer) {
  test::TempDir t;
  const fs::path home = fs::canonical(t.path()) / "home";
  test::write_file(home / "site/plain.html", R"(<a href="page.html"><a href="//cdn.example/x">)");
  test::write_file(home / "site/notes.txt", R"(<a href="/x">)");
  test::write_file(home / "site/only-root.html", R"(<a href="/"><a href="//">)");
  test::write_file(home / "top.html", R"(<a href="/x">)");
  test::write_file(t.path() / "elsewhere/page.html", R"(<a href="/x">)");
  for (const fs::path& page : {home / "site/plain.html", home / "site/notes.txt", home / "site/only-root.html",
                               home / "top.html", fs::canonical(t.path()) / "elsewhere/page.html", home / "site/gone.html"})
    EXPECT_EQ(start_site_server(page, home), std::nullopt) << page;
}

TEST(SiteServer, TheAddressShownIsTheFile) {
  Site s;
  ASSERT_NE(s.port, 0) << s.address;
  EXPECT_EQ(address_for_display(s.address + "?a=1#b"), "file://" + (s.root / "docs/page.html").string() + "?a=1#b");
  EXPECT_EQ(address_for_display(s.at("docs/")), "file://" + (s.root / "docs/index.html").string());
  const std::string by_name = fmt::format("http://localhost:{}/{}/docs/page.html", s.port, s.token);
  EXPECT_EQ(address_for_display(by_name), by_name);
  EXPECT_EQ(address_for_display(s.at(".git/config")), s.at(".git/config")) << "a refused file is not shown as a file";
  EXPECT_EQ(address_for_display("https://example.com/"), "https://example.com/");
  EXPECT_EQ(address_for_display("not an address"), "not an address");
}

// Whether the server closes a connection without a word.
bool closes_silently(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection counts as silent too, because the listener may already be closed.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return true;
  }
  // A request is sent so that a running server would have something to answer. MSG_NOSIGNAL keeps
  // a connection already closed at the other end from killing the test with SIGPIPE.
  const std::string request = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  pollfd ready{fd, POLLIN, 0};
  char c = 0;
  // Silence means that within 10 seconds the connection ends or fails before one byte arrives. A
  // server that just hangs makes poll return 0, and that does not count.
  const bool silent = ::poll(&ready, 1, 10000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
  ::close(fd);
  return silent;
}

TEST(SiteServer, EightSitesAtMostAndNoneWithoutItsThread) {
  test::TempDir t;
  const fs::path home = fs::canonical(t.path());
  // Each number gets its own folder and so its own root; pages sharing a root would share one
  // server and never reach the limit.
  auto page_of = [&](int i) {
    const fs::path page = home / fmt::format("site{}/index.html", i);
    test::write_file(page, R"(<img src="/a.png">)");
    return page;
  };
  const auto first = core::parse_web_url(start_site_server(page_of(0), home).value_or(""));
  ASSERT_TRUE(first && first->port);
  // With site0 these make eight, which also pushes out whatever earlier tests left running.
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(start_site_server(page_of(i), home)) << i;

  // A server whose thread does not start: no address, and nothing pushed out.
  const SiteThreadStart no_thread = [](int listener, std::uint16_t, fs::path) -> Result<void> {
    ::close(listener);
    // The listener has been handed over to this function, so it is closed here before the failure
    // is reported.
    return fail("no thread today");
  };
  // This has to come before the real ninth start: it shows that a failed start costs site0
  // nothing.
  EXPECT_EQ(start_site_server(page_of(8), home, no_thread), std::nullopt);
  EXPECT_EQ(site_served_folder(*first->port), home / "site0") << "a server that never ran took a place";
  const auto again = start_site_server(page_of(8), home);
  ASSERT_TRUE(again);
  EXPECT_TRUE(curl({*again}).starts_with("HTTP/1.1 200 OK")) << "the folder gets a server that runs";

  // That ninth one pushed the oldest out: its server closes its next connection and stops.
  EXPECT_EQ(site_served_folder(*first->port), std::nullopt);
  EXPECT_TRUE(closes_silently(*first->port));
  // The old server notices that it was pushed out when the connection above arrives, and closes
  // its listener a moment later, hence the repeated tries.
  EXPECT_TRUE(test::eventually([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*first->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
  })) << "its listener is closed";
}

}  // namespace
}  // namespace tamlix::site_server
