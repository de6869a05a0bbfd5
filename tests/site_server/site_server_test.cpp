#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/web_url.hpp"
#include "site_server/site_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::site_server {
namespace {

namespace fs = std::filesystem;

// One request to the loopback port; the whole answer.
std::string fetch(std::uint16_t port, const std::string& target, const std::string& host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nRange: bytes=0-\r\n\r\n", target, host);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST(SiteServer, ServesOnlyItsFolderUnderItsTokenAndItsOwnHost) {
  test::TempDir t;
  const fs::path site = fs::canonical(t.path());
  test::write_file(site / "page/index.html", "<link href=css/a.css>");
  test::write_file(site / "page/css/a.css", "body{}");
  test::write_file(site / "page/.git/config", "secret");
  test::write_file(site / "page/.env", "KEY=1");
  test::write_file(site / "page/server.pem", "key");
  test::write_file(site / "page/my-passwords.txt", "x");
  test::write_file(site / "outside.txt", "x");
  fs::create_symlink(site / "outside.txt", site / "page/out.txt");

  auto address = start_site_server(site / "page/index.html", site);
  ASSERT_TRUE(address) << address.error();
  auto url = *core::parse_web_url(*address);
  ASSERT_EQ(url.host, "127.0.0.1");
  const std::uint16_t port = *url.port;
  const std::string token = url.path.substr(1, url.path.find('/', 1) - 1);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(start_site_server(site / "page/index.html", site).value(), *address) << "one server a folder";
  EXPECT_EQ(site_served_folder(port), site / "page");

  const std::string own = fmt::format("127.0.0.1:{}", port);
  const std::string css = fetch(port, "/" + token + "/css/a.css", own);
  EXPECT_TRUE(css.starts_with("HTTP/1.1 206")) << css;
  EXPECT_NE(css.find("Content-Type: text/css"), std::string::npos);
  EXPECT_TRUE(css.ends_with("body{}"));
  EXPECT_TRUE(fetch(port, "/" + token + "/", own).ends_with("<link href=css/a.css>")) << "a folder's index page";
  EXPECT_TRUE(fetch(port, "/" + token + "/css/a.css", "attacker.example:" + std::to_string(port)).starts_with("HTTP/1.1 421"))
      << "another name for this address is not its host";
  for (const char* refused : {"/css/a.css", "/wrongtoken/css/a.css"})
    EXPECT_TRUE(fetch(port, refused, own).starts_with("HTTP/1.1 404")) << refused;
  for (std::string name : {".git/config", ".env", "server.pem", "my-passwords.txt", "out.txt", "../outside.txt", "%2e%2e/outside.txt"})
    EXPECT_TRUE(fetch(port, "/" + token + "/" + name, own).starts_with("HTTP/1.1 404")) << name;

  // The page's address reads as the file it serves.
  EXPECT_EQ(address_for_display(*address + "?a=1#b"), "file://" + (site / "page/index.html").string() + "?a=1#b");
  EXPECT_EQ(address_for_display(fmt::format("http://127.0.0.1:{}/{}/css/", port, token)),
            "file://" + (site / "page/css/index.html").string());
  EXPECT_EQ(address_for_display("https://Example.com"), "https://example.com/");
  EXPECT_EQ(address_for_display("not an address"), "not an address");
}

}  // namespace
}  // namespace tamlix::site_server
