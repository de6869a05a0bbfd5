#include "site_server/site_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/net.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "page_tools/preview_path.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::site_server {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadLimit = 16384;
constexpr int kReadSeconds = 10;
constexpr int kWriteSeconds = 30;
// A longer page is cut here, not refused: references beyond the first 2 MiB just don't count
// towards choosing the root.
constexpr std::size_t kPageScan = 2 * 1024 * 1024;
constexpr std::size_t kMaxSites = 8;
constexpr int kMaxCandidates = 7;
// Stands before each root-relative reference while the page's references are collected.
constexpr std::string_view kMarker = "\x01R";

// The running servers, oldest first. The lock must be held for any look at the list.
struct Sites {
  std::mutex lock;
  std::vector<ServedSite> list;
};

Sites& sites() {
  // Allocated and never freed, because detached threads may still ask for the table while the
  // process is ending.
  static auto* s = new Sites();
  return *s;
}

// Returns a copy, so the caller can go on using the entry after the lock is released, even if the
// table drops it meanwhile.
std::optional<ServedSite> site_at(std::uint16_t port) {
  auto& s = sites();
  std::lock_guard lock(s.lock);
  for (const ServedSite& site : s.list)
    if (site.port == port) return site;
  return std::nullopt;
}

// The accept loop of one server. It stops (closing the listening socket) at
// the first connection after its port was given to another folder; each
// connection is served on a thread of its own.
void site_accept_loop(int listener, std::uint16_t port, const fs::path& folder) {
  for (;;) {
    // Waits in short steps, so that the end of the run is noticed.
    pollfd ready{listener, POLLIN, 0};
    auto polled = core::sys::poll({&ready, 1}, 200);
    // Nothing came within 200 ms and the run goes on: poll again without touching the table.
    if (polled && *polled == 0 && !core::quitting()) continue;
    core::sys::Accepted accepted = polled && *polled > 0 ? core::sys::accept(listener) : core::sys::Accepted{};
    // A poll that failed (short of memory) is waited out like a failed accept.
    const int err = !polled ? ENOMEM : *polled > 0 ? accepted.err : EINTR;
    // The connection's thread closes it.
    const int connection = accepted.fd ? accepted.fd.release() : -1;
    // Asked afresh after each wake-up, as another thread may have dropped this entry. While
    // served_site is still adding it, this call waits for the table's lock.
    auto served = site_served_folder(port);
    if (core::quitting() || !served || *served != folder) {
      // The port was given up or taken over: this server is done.
      core::sys::close(connection);
      // EBADF says the descriptor is already closed. Its number may since belong to another file,
      // which a second close would hit.
      if (err != EBADF) core::sys::close(listener);
      return;
    }
    if (connection < 0) {
      // A socket that can no longer accept would fail forever.
      if (err == EBADF || err == EINVAL || err == ENOTSOCK) {
        if (err != EBADF) core::sys::close(listener);
        return;
      }
      // Out of descriptors and the like: wait a little rather than spin.
      if (err != EINTR && err != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Once started, the thread owns the connection and closes it. If it can't start, ownership
    // stays here.
    if (!core::start_detached("", [connection, folder] { serve_site_connection(connection, folder); }))
      core::sys::close(connection);
  }
}

// Takes over the listener whatever happens: the loop closes it when it ends, and a failed start
// closes it here. That is why served_site doesn't close it after a failure.
Result<void> start_site_accept_loop(int listener, std::uint16_t port, fs::path folder) {
  auto started = core::start_detached("", [listener, port, folder] { site_accept_loop(listener, port, folder); });
  if (!started) core::sys::close(listener);
  return started;
}

// Independent of the locale, and fine with bytes above 127, for which std::isspace is undefined
// when char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// ---- Choosing the site root ----

// The page's distinct root-relative references as relative paths, in order.
std::vector<std::string> root_references(std::string_view page) {
  // Lets the page rewriter do the finding: with the marker as prefix, each reference can then be
  // located by a plain search. src="/css/a.css?v=1" yields the piece "/css/a.css?v=1" and more
  // text, which is cut at the question mark and stripped to "css/a.css".
  const std::string marked = page_tools::rewrite_page_refs(page, kMarker, true);
  std::vector<std::string> out;
  std::size_t at = marked.find(kMarker);
  while (at != std::string::npos) {
    const std::size_t from = at + kMarker.size();
    const std::size_t next = marked.find(kMarker, from);
    std::string_view piece = std::string_view(marked).substr(from, next == std::string::npos ? std::string::npos : next - from);
    std::size_t end = 0;
    while (end < piece.size() && !is_space(piece[end]) &&
           std::string_view("\"'#?),>").find(piece[end]) == std::string_view::npos)
      ++end;
    piece = piece.substr(0, end);
    while (piece.starts_with('/')) piece.remove_prefix(1);
    // A bare "/" leaves nothing and says nothing about the root, so it is skipped, as is a piece
    // that doesn't decode. Repeats are dropped so that one file used often doesn't outweigh others
    // in site_root.
    if (!piece.empty())
      if (auto decoded = core::percent_decode(piece))
        if (std::find(out.begin(), out.end(), *decoded) == out.end()) out.push_back(*decoded);
    at = next;
  }
  return out;
}

// The folder the page's references resolve best against: the nearest of its
// folder and up to six parents inside the boundary, none when the page's own
// folder is not inside it.
std::optional<fs::path> site_root(const fs::path& dir, const fs::path& boundary, const std::vector<std::string>& refs) {
  if (!core::is_strictly_within(dir, boundary)) return std::nullopt;
  fs::path best = dir;
  std::size_t best_count = 0;
  fs::path candidate = dir;
  for (int i = 0; i < kMaxCandidates; ++i) {
    // The boundary itself is not strictly inside itself, so the climb stops below it and the home
    // folder is never chosen as a root.
    if (!core::is_strictly_within(candidate, boundary)) break;
    std::size_t count = 0;
    const core::FileBelow below{boundary, candidate.lexically_relative(boundary)};
    for (const std::string& ref : refs)
      if (page_tools::serve_preview_file(below, ref)) ++count;
    // Strictly more, so a tie goes to the folder nearest the page. For a page in site/blog using
    // css/a.css and js/b.js, blog finds 0 and site finds 2, so site wins. If nothing resolves
    // anywhere, the page's own folder stays.
    if (count > best_count) {
      best = candidate;
      best_count = count;
    }
    // The file system's root is its own parent, so without this test the climb could repeat there.
    if (!candidate.has_parent_path() || candidate.parent_path() == candidate) break;
    candidate = candidate.parent_path();
  }
  return best;
}

// A listener on 127.0.0.1 with a port the system picks, or the reason.
Result<std::pair<int, std::uint16_t>> listen_on_loopback() {
  auto listener = core::listen_on_loopback();
  if (!listener) return fail(fmt::format("can't listen: {}", listener.error()));
  return *listener;
}

// The table's entry for the root, adding one with a running server when
// there is none. The thread starts under the table's lock and the entry is
// added only once it runs, so a server that never ran leaves no entry (and
// pushes no older one out); its first connection waits for the lock and then
// finds its entry.
Result<ServedSite> served_site(const fs::path& root, const fs::path& boundary, const SiteThreadStart& start_thread) {
  auto& s = sites();
  std::lock_guard lock(s.lock);
  // A folder already served keeps its port and token, so addresses handed out earlier go on
  // working.
  for (const ServedSite& site : s.list)
    if (core::same_path(site.folder, root)) return site;
  // Opened once, from the home folder with no link on the way: a folder
  // swapped for a link later leads the server nowhere else.
  core::FileBelow held = TAMLIX_TRY(core::hold_folder({boundary, root.lexically_relative(boundary)}));
  const auto [fd, port] = TAMLIX_TRY(listen_on_loopback());
  auto token = core::random_hex(16);
  // The listener has not been handed to a thread yet, so this failure has to close it.
  if (!token) {
    core::sys::close(fd);
    return fail(token.error());
  }
  // From this call on the listener belongs to the starter, which closes it on failure.
  if (auto started = start_thread(fd, port, root); !started) return fail(started.error());
  s.list.push_back(ServedSite{root, port, *token, std::move(held)});
  // With eight sites running, a ninth pushes out the first in the list. That server's loop finds
  // its port gone at its next connection and closes its listener.
  if (s.list.size() > kMaxSites) s.list.erase(s.list.begin());
  return s.list.back();
}

// ---- One connection ----

void send_all(int fd, std::string_view bytes) { (void)core::sys::send_all(fd, bytes, "the site's visitor"); }

// The head's lines, trailing white space removed, or nothing when no whole
// head of UTF-8 lines came within the limit and the time.
std::optional<std::vector<std::string>> read_head_lines(int fd) {
  // The buffer only grows and taken marks how far it has been read, so its size measures the whole
  // head against the limit.
  std::string buffer;
  std::vector<std::string> lines;
  std::size_t taken = 0;
  char chunk[8192];
  for (;;) {
    std::size_t newline;
    while ((newline = buffer.find('\n', taken)) != std::string::npos) {
      std::string_view line = std::string_view(buffer).substr(taken, newline + 1 - taken);
      taken = newline + 1;
      // The connection is then closed without an answer, as with a head that is too long or too
      // slow.
      if (!core::is_valid_utf8(line)) return std::nullopt;
      while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
      // A blank line ends the head. If it is the very first line, the list is empty and serve
      // answers 400.
      if (line.empty()) return lines;
      lines.emplace_back(line);
    }
    // Tested after the complete lines have been used up, so a head that ends exactly at the limit
    // still passes.
    if (buffer.size() >= kHeadLimit) return std::nullopt;
    const auto n =
        core::sys::receive_some(fd, chunk, std::min(sizeof chunk, kHeadLimit - buffer.size()), "the site's visitor");
    if (!n || *n == 0) return std::nullopt;
    buffer.append(chunk, *n);
  }
}

void refuse(int fd, int status, std::string_view sentence) { send_all(fd, site_status_text(status, sentence)); }

void serve(int fd, const fs::path& folder) {
  (void)core::sys::set_socket_limits(fd, std::chrono::seconds(kReadSeconds), std::chrono::seconds(kWriteSeconds));
  // The port is read from the connection itself, then looked up. The folder must match too,
  // because the port may have passed to another site since the connection was accepted.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return;
  const auto site = site_at(ntohs(local.sin_port));
  if (!site || !core::same_path(site->folder, folder)) return;

  const auto lines = read_head_lines(fd);
  if (!lines) return;
  if (lines->empty()) return refuse(fd, 400, "bad request");
  const std::string_view request = lines->front();
  const std::size_t sp1 = request.find(' ');
  if (sp1 == std::string_view::npos) return refuse(fd, 400, "bad request");
  const std::string_view method = request.substr(0, sp1);
  std::string_view target = request.substr(sp1 + 1);
  // From "GET /t/a.html HTTP/1.1" this keeps "/t/a.html". Without a version the rest of the line
  // is the target.
  target = target.substr(0, target.find(' '));

  const std::string host = core::ascii_lower(request_header(*lines, "host").value_or(""));
  if (host != fmt::format("127.0.0.1:{}", site->port) && host != fmt::format("localhost:{}", site->port))
    return refuse(fd, 421, "not this server");
  // Browsers say here where a request comes from: "none" is an address the user opened,
  // "same-origin" this site's own page. Requests from other sites get 403, while a client that
  // sends no such header passes.
  if (auto fetch_site = request_header(*lines, "sec-fetch-site")) {
    const std::string lowered = core::ascii_lower(*fetch_site);
    if (lowered != "none" && lowered != "same-origin") return refuse(fd, 403, "only this site's own pages");
  }
  if (method != "GET" && method != "HEAD") return refuse(fd, 405, "read-only");

  const std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  // No query and an empty one are kept apart, so a redirect repeats a lone "?" just as it came.
  const std::optional<std::string_view> query =
      question == std::string_view::npos ? std::nullopt : std::optional(target.substr(question + 1));
  path = path.substr(0, path.find('#'));
  if (!path.starts_with('/') || !core::percent_decode(path.substr(1))) return refuse(fd, 400, "bad path");
  // Sends a folder's address on to the same one with a slash, query kept: "/t/docs?a=1" becomes
  // "/t/docs/?a=1". Without the slash, a browser would resolve the page's relative links against
  // the parent folder.
  auto redirect = [&](std::string_view to) {
    std::string location = std::string(to) + "/";
    if (query) location += "?" + std::string(*query);
    send_all(fd, fmt::format("HTTP/1.1 301 Moved Permanently\r\nLocation: {}\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n",
                             location));
  };

  // Everything lives under the server's token.
  const std::string prefix = "/" + site->token;
  if (path == prefix) return redirect(path);
  // The slash is part of the test, so a longer first segment that merely begins with the token
  // doesn't match.
  if (!path.starts_with(prefix + "/")) return refuse(fd, 404, "not there");
  const std::string_view raw = path.substr(prefix.size() + 1);
  const std::string decoded = core::percent_decode(raw).value_or("");

  // An empty path or one ending in a slash already has the form of a folder, so only other paths
  // are checked for needing the redirect.
  if (!decoded.empty() && !decoded.ends_with('/')) {
    if (auto named = page_tools::resolve_page_path(fs::path(), decoded))
      if (auto st = core::look_below(site->held / *named); st && *st && S_ISDIR((*st)->st_mode)) return redirect(path);
  }
  auto file = page_tools::serve_preview_file(site->held, decoded);
  // Judged by the name of the file found, which need not be the one in the request. Turning the
  // result into a refusal sends it through the same logging and answer as the rest.
  if (file && upkeep::secret_file_names(core::path_file_name(file->path)))
    file = std::unexpected(page_tools::PreviewRefusal{403, "that file's name says it holds a key"});
  if (!file) {
    core::debug_linef("site {} {} ({})", file.error().status, path, file.error().sentence);
    return refuse(fd, file.error().status, file.error().sentence);
  }
  // The site's answers are read whole: a file over 64 MiB is not sent.
  if (file->size > (64ull << 20)) return refuse(fd, 413, "too big");
  auto bytes = core::read_open_file(file->fd);
  if (!bytes) return refuse(fd, 404, "not readable");
  const std::string type = core::mime_for_path(file->path);
  std::string body = std::move(*bytes);
  // Root-relative references of its pages and style sheets stay under the token.
  const bool page = type.starts_with("text/html");
  // "/css/a.css" becomes the token's path followed by "/css/a.css"; unchanged, it would meet the
  // 404 for paths outside the token. A text that isn't UTF-8 goes out as it is.
  if ((page || type.starts_with("text/css")) && core::is_valid_utf8(body))
    body = page_tools::rewrite_page_refs(body, prefix, page);

  // Must follow the rewriting, which changes the length: the range, Content-Length and
  // Content-Range all describe the bytes as sent. A range that can't be used leads to the whole
  // body with 200.
  const auto range = parse_byte_range(request_header(*lines, "range"), body.size());
  std::string head = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  // Both ends of a range are inclusive, hence the one added: 0 to 99 is 100 bytes.
  const std::string_view sent =
      range ? std::string_view(body).substr(range->first, range->second - range->first + 1) : std::string_view(body);
  head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n", type, sent.size());
  if (range) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range->first, range->second, body.size());
  // No Referer: the token would go with it to every site the page links to.
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
          "Connection: close\r\n\r\n";
  send_all(fd, head);
  // HEAD gets the same head, Content-Length included, but no body.
  if (method != "HEAD") send_all(fd, sent);
}

std::optional<std::uint64_t> range_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!core::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as an unsigned overflow would silently wrap. At
    // 1844674407370955161 a further digit 5 still gives the largest 64-bit value, while a 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<fs::path> site_served_folder(std::uint16_t port) {
  auto site = site_at(port);
  if (!site) return std::nullopt;
  return site->folder;
}

// The one place that closes the connection, so serve can return from anywhere without leaking it.
void serve_site_connection(int connection, const fs::path& folder) {
  serve(connection, folder);
  core::sys::close(connection);
}

std::optional<std::string> start_site_server(const fs::path& page, const fs::path& home) {
  return start_site_server(page, home, start_site_accept_loop);
}

// Gives the address for the page, or nothing when it needs no server or can't have one. The caller
// supplies the thread starter, which must take over the listener as start_site_accept_loop does.
std::optional<std::string> start_site_server(const fs::path& page, const fs::path& home,
                                             const SiteThreadStart& start_thread) {
  const std::string ext = core::ascii_lower(page.extension().string());
  if (ext != ".htm" && ext != ".html") return std::nullopt;
  if (!page.has_parent_path()) return std::nullopt;
  std::error_code ec;
  // Links are resolved on both sides first, so that the containment test compares real places. A
  // path that can't be resolved is used as given.
  fs::path dir = fs::canonical(page.parent_path(), ec);
  if (ec) dir = page.parent_path();
  fs::path boundary = fs::canonical(home, ec);
  if (ec) boundary = home;
  // A page lying directly in the home folder is turned down here, since its folder is the boundary
  // itself.
  if (!core::is_strictly_within(dir, boundary)) return std::nullopt;
  auto head = core::read_regular(core::FileBelow{boundary, (dir / page.filename()).lexically_relative(boundary)},
                                 {.max_bytes = kPageScan, .cut = true});
  if (!head || !*head) return std::nullopt;
  const std::vector<std::string> refs = root_references(core::lossy_utf8(**head));
  // Without root-relative references there is nothing a server would improve, so none is started.
  if (refs.empty()) return std::nullopt;
  const auto root = site_root(dir, boundary, refs);
  if (!root) return std::nullopt;

  auto site = served_site(*root, boundary, start_thread);
  if (!site) {
    core::debug_linef("site server: {}", site.error());
    return std::nullopt;
  }
  std::string below;
  for (const auto& part : (dir / page.filename()).lexically_relative(*root)) {
    if (!below.empty()) below += "/";
    below += encode_site_segment(part.native());
  }
  auto url = core::parse_web_url(fmt::format("http://127.0.0.1:{}/{}/{}", site->port, site->token, below));
  if (!url) return std::nullopt;
  return url->text();
}

std::optional<fs::path> site_url_path(const core::WebUrl& url) {
  // Matches the form start_site_server builds. The same site written with "localhost" is not
  // recognised, although serve accepts it.
  if (url.scheme != "http" || url.host != "127.0.0.1" || !url.port) return std::nullopt;
  const auto site = site_at(*url.port);
  if (!site) return std::nullopt;
  const std::string prefix = "/" + site->token;
  std::string_view path = url.path;
  if (path != prefix && !path.starts_with(prefix + "/")) return std::nullopt;
  path.remove_prefix(prefix.size());
  while (path.starts_with('/')) path.remove_prefix(1);
  const auto decoded = core::percent_decode(path);
  if (!decoded) return std::nullopt;
  // Uses the same lookup as serve, from the same held folder, so the path named is that of the
  // file a visitor would get.
  auto file = page_tools::serve_preview_file(site->held, *decoded);
  if (!file) return std::nullopt;
  return file->path;
}

// Shows a served page as its file address, with query and fragment carried over. Text that isn't a
// web URL comes back unchanged, and any other URL in its parsed form.
std::string address_for_display(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::string(address);
  if (auto file = site_url_path(*url)) {
    if (auto shown = core::file_url_of(*file)) {
      std::string text = *shown;
      if (url->query) text += "?" + *url->query;
      if (url->fragment) text += "#" + *url->fragment;
      return text;
    }
  }
  return url->text();
}

std::string site_status_text(int status, std::string_view sentence) {
  std::string_view reason = "Error";
  switch (status) {
    case 400: reason = "Bad Request"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 421: reason = "Misdirected Request"; break;
    default: break;
  }
  // The length counts bytes, not characters, which is what Content-Length requires.
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     status, reason, sentence.size(), sentence);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::optional<std::string_view> header,
                                                                       std::uint64_t length) {
  if (!header || length == 0) return std::nullopt;
  std::string_view value = trim_ascii(*header);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  // Of several ranges the first one counts: "bytes=0-9,20-29" is read as 0-9.
  value = trim_ascii(value.substr(0, value.find(',')));
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = value.substr(0, dash);
  const std::string_view after = value.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = length - 1;
  if (before.empty()) {
    const auto count = range_number(after);
    if (!count) return std::nullopt;
    // "-200" asks for the last 200 bytes: of 1000, that is 800 to 999. A count above the length
    // means the whole body.
    first = *count > length ? 0 : length - *count;
  } else {
    const auto from = range_number(before);
    if (!from) return std::nullopt;
    first = *from;
    if (!after.empty()) {
      const auto to = range_number(after);
      if (!to) return std::nullopt;
      // An end past the body is pulled back: "900-5000" of 1000 bytes gives 900 to 999, and "900-"
      // gives the same.
      last = std::min(*to, length - 1);
    }
  }
  // Also catches "-0", whose start equals the length. The caller may thus rely on first <= last <
  // length when it cuts the body.
  if (first >= length || last < first) return std::nullopt;
  return std::pair{first, last};
}

std::optional<std::string> request_header(const std::vector<std::string>& lines, std::string_view name) {
  // Starts after the request line, which may contain a colon itself. Names are compared without
  // regard to case, and the first match wins.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (core::ascii_lower(trim_ascii(line.substr(0, colon))) != core::ascii_lower(name)) continue;
    return std::string(trim_ascii(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::string encode_site_segment(std::string_view component) { return core::percent_encode(core::lossy_utf8(component)); }

}  // namespace tamlix::site_server
