#include "site_server/site_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "page_tools/preview_path.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::site_server {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr int kReadSeconds = 10;

struct Site {
  fs::path folder;
  std::string token;
  std::uint16_t port = 0;
};

struct Sites {
  std::mutex lock;
  std::vector<Site> list;
};

Sites& sites() {
  static auto* s = new Sites();
  return *s;
}

std::optional<Site> site_at(std::uint16_t port) {
  auto& s = sites();
  std::lock_guard lock(s.lock);
  for (const Site& site : s.list)
    if (site.port == port) return site;
  return std::nullopt;
}

std::optional<Site> site_for(const fs::path& folder) {
  auto& s = sites();
  std::lock_guard lock(s.lock);
  for (const Site& site : s.list)
    if (core::same_path(site.folder, folder)) return site;
  return std::nullopt;
}

void forget_site(std::uint16_t port) {
  auto& s = sites();
  std::lock_guard lock(s.lock);
  std::erase_if(s.list, [port](const Site& site) { return site.port == port; });
}

void install_hooks_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::fill_site_server_hooks([](core::SiteServerHooks& hooks) {
      hooks.site_served_folder = site_served_folder;
      hooks.serve_connection = serve_site_connection;
    });
  });
}

std::string site_address(const Site& site, std::string_view name) {
  return fmt::format("http://127.0.0.1:{}/{}/{}", site.port, site.token, core::percent_encode(name));
}

// ---- One connection ----

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void answer(int fd, int status, std::string_view reason, std::string_view body) {
  send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                           "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                           status, reason, body.size(), body));
}

// The request head, or nothing when it did not come whole in time.
std::optional<std::string> read_head(int fd) {
  timeval wait{kReadSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kHeadLimit) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head.substr(0, head.find("\r\n\r\n"));
}

std::optional<std::string> header_of(std::string_view head, std::string_view name) {
  for (std::string_view line : core::split_lines(head)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (core::ascii_lower(line.substr(0, colon)) != core::ascii_lower(name)) continue;
    return std::string(core::trim_text(line.substr(colon + 1)));
  }
  return std::nullopt;
}

struct ByteRange {
  std::uint64_t first = 0, last = 0;
};

// One "bytes=" range within a file of `size` bytes; none for a header that
// asks for anything else (the whole file is sent then).
std::optional<ByteRange> byte_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), core::is_ascii_digit))
      return std::nullopt;
    return std::stoull(std::string(digits));
  };
  auto from = number(spec.substr(0, dash));
  auto to = number(spec.substr(dash + 1));
  if (!from && to) {  // the last n bytes
    if (*to == 0) return std::nullopt;
    return ByteRange{*to >= size ? 0 : size - *to, size - 1};
  }
  if (!from || *from >= size) return std::nullopt;
  return ByteRange{*from, to ? std::min(*to, size - 1) : size - 1};
}

// The file of the folder a request path names, or the refusal's status.
Result<fs::path> requested_file(const fs::path& folder, std::string_view rest) {
  std::string relative = core::percent_decoded_bytes(rest);
  if (relative.empty() || relative.ends_with('/')) relative += "index.html";
  auto path = page_tools::resolve_page_path(folder, relative);
  if (!path) return fail(path.error());
  if (upkeep::secret_file_names(core::path_file_name(*path))) return fail("that file's name says it holds a key");
  std::error_code ec;
  const fs::path real = fs::canonical(*path, ec);
  if (ec) return fail("not found");
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec || !core::is_strictly_within(real, real_folder) || !fs::is_regular_file(real, ec))
    return fail("not found");
  return real;
}

void send_file(int fd, const fs::path& file, bool head_only, const std::optional<std::string>& range_header) {
  auto opened = core::sys::open(file, core::sys::Open{O_RDONLY | O_NOFOLLOW});
  if (!opened) return answer(fd, 404, "Not Found", "not found");
  const core::sys::Fd in = std::move(*opened);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer(fd, 404, "Not Found", "not found");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto range = range_header ? byte_range(*range_header, size) : std::nullopt;
  const std::uint64_t first = range ? range->first : 0;
  const std::uint64_t count = range ? range->last - range->first + 1 : size;
  std::string head = range ? std::string("HTTP/1.1 206 Partial Content\r\n") : std::string("HTTP/1.1 200 OK\r\n");
  head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n",
                      core::mime_for_path(file), count);
  if (range) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range->first, range->last, size);
  head += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
          "Connection: close\r\n\r\n";
  if (!send_all(fd, head) || head_only) return;
  if (::lseek(in.get(), static_cast<off_t>(first), SEEK_SET) < 0) return;
  char buf[64 * 1024];
  std::uint64_t left = count;
  while (left > 0) {
    ssize_t n = ::read(in.get(), buf, std::min<std::uint64_t>(sizeof buf, left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    left -= static_cast<std::uint64_t>(n);
  }
}

void serve(int fd, const fs::path& folder) {
  auto head = read_head(fd);
  if (!head) return answer(fd, 400, "Bad Request", "no request");
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  auto site = site_at(ntohs(local.sin_port));
  if (!site || !core::same_path(site->folder, folder)) return answer(fd, 404, "Not Found", "not found");

  const std::string_view first_line = std::string_view(*head).substr(0, head->find("\r\n"));
  const std::size_t sp1 = first_line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return answer(fd, 400, "Bad Request", "not a request");
  const std::string_view method = first_line.substr(0, sp1);
  std::string_view target = first_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET" && method != "HEAD") return answer(fd, 405, "Method Not Allowed", "this server only reads");

  // Another name for the loopback address (a rebound site name) is not this server.
  const std::string own_host = fmt::format("127.0.0.1:{}", site->port);
  if (core::ascii_lower(header_of(*head, "Host").value_or("")) != own_host)
    return answer(fd, 421, "Misdirected Request", "this server answers only its own address");

  target = target.substr(0, target.find_first_of("?#"));
  const std::string prefix = "/" + site->token + "/";
  if (!target.starts_with(prefix)) return answer(fd, 404, "Not Found", "not found");
  auto file = requested_file(folder, target.substr(prefix.size()));
  if (!file) return answer(fd, 404, "Not Found", file.error());
  send_file(fd, *file, method == "HEAD", header_of(*head, "Range"));
}

}  // namespace

std::optional<fs::path> site_served_folder(std::uint16_t port) {
  auto site = site_at(port);
  if (!site) return std::nullopt;
  return site->folder;
}

void serve_site_connection(int connection, const fs::path& folder) {
  serve(connection, folder);
  ::close(connection);
}

Result<std::string> start_site_server(const fs::path& file, const fs::path& /*home*/) {
  install_hooks_once();
  std::error_code ec;
  fs::path folder = fs::canonical(file.parent_path(), ec);
  if (ec) folder = file.parent_path();
  const std::string name = core::path_file_name(file);
  if (auto site = site_for(folder)) return site_address(*site, name);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("can't listen: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("can't listen: {}", std::strerror(err)));
  }
  auto token = core::random_hex(16);
  if (!token) {
    ::close(fd);
    return fail(fmt::format("can't listen: {}", token.error()));
  }
  Site site{folder, *token, ntohs(addr.sin_port)};
  {
    auto& s = sites();
    std::lock_guard lock(s.lock);
    s.list.push_back(site);
  }
  if (auto started = core::start_site_accept_loop(fd, site.port, folder); !started) {
    forget_site(site.port);
    return fail(fmt::format("can't listen: {}", started.error()));
  }
  core::debug_linef("browser tools: serving {} on 127.0.0.1:{}", core::path_text(folder), site.port);
  return site_address(site, name);
}

std::string address_for_display(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::string(address);
  if (url->scheme == "http" && url->host == "127.0.0.1" && url->port) {
    if (auto site = site_at(*url->port)) {
      const std::string prefix = "/" + site->token + "/";
      if (url->path.starts_with(prefix) || url->path == prefix.substr(0, prefix.size() - 1)) {
        std::string rest = url->path.size() > prefix.size() ? core::percent_decoded_bytes(url->path.substr(prefix.size()))
                                                             : std::string();
        fs::path file = site->folder / rest;
        if (rest.empty() || rest.ends_with('/')) file /= "index.html";
        if (auto shown = core::file_url_of(file.lexically_normal())) {
          std::string text = *shown;
          if (url->query) text += "?" + *url->query;
          if (url->fragment) text += "#" + *url->fragment;
          return text;
        }
      }
    }
  }
  return url->text();
}

}  // namespace tamlix::site_server
