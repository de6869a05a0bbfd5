/*
 * Runs the phone link's accept loop and carries each admitted connection from its first byte to
 * its close. phone_server admits a peer, takes a place in a shared count and starts a thread on
 * phone_connection, which reads the head and body within limits, calls the router and writes the
 * reply. The record handed to that thread holds its own copies and shared handles, so a connection
 * can outlive the loop that accepted it. Each place taken must be given back once, by the
 * connection's end or by the loop when the thread did not start. The remaining functions parse
 * requests and build replies for this path and for the handlers.
 */
#include "phone/link.hpp"

#include <glib.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::phone {
namespace {

constexpr std::size_t kPiece = 4096;
// Bounds a head that has not ended yet: read_head looks for the blank line first, so a head
// completed by the last piece may run somewhat past this.
constexpr std::size_t kHeadLimit = 8192;
constexpr auto kReadLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(30);
constexpr auto kRoomWait = std::chrono::seconds(15);
constexpr auto kRoomLook = std::chrono::milliseconds(10);

// Whatever default-src covers and no later directive names is denied. base-uri, form-action and
// frame-ancestors do not fall back to default-src, so they have to be spelled out.
constexpr std::string_view kDefaultPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; media-src 'self'; "
    "connect-src 'self'; frame-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A label for the other end, passed where the core::sys calls take a path; no such file is opened.
const std::filesystem::path kPeer = "the phone";

// The request line's words, split on any Unicode white space.
std::vector<std::string> unicode_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  const char* p = line.data();
  const char* end = line.data() + line.size();
  while (p < end) {
    // GLib returns null when the next character would begin at or past the end, so the last
    // character is closed off by hand.
    const char* next = g_utf8_find_next_char(p, end);
    if (!next) next = end;
    const gunichar c = g_utf8_get_char_validated(p, next - p);
    // GLib reports malformed or incomplete UTF-8 as the two highest values, 0xFFFFFFFF and
    // 0xFFFFFFFE. Those are kept out of the space test, and their bytes join the current word.
    if (c < 0xFFFFFFFE && core::is_unicode_space(static_cast<char32_t>(c))) {
      // Runs of white space and leading space add no empty words, so the method is words[0] even
      // after stray blanks.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(p, next);
    }
    p = next;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Both parts are kept because a read may bring the start of the body along with the end of the
// head; those bytes cannot be read from the socket again.
struct HeadRead {
  std::string head;  // up to and including the blank line
  std::string rest;  // what came after it in the same reads
};

// The head, or none when it did not end within the limit and the time.
std::optional<HeadRead> read_head(int fd) {
  std::string buffer;
  char piece[kPiece];
  for (;;) {
    if (buffer.size() >= 4) {
      if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos)
        return HeadRead{buffer.substr(0, end + 4), buffer.substr(end + 4)};
      if (buffer.size() >= kHeadLimit) return std::nullopt;
    }
    const auto n = core::sys::receive_some(fd, piece, sizeof piece, kPeer);
    if (!n || *n == 0) return std::nullopt;
    buffer.append(piece, *n);
  }
}

std::string target_path(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// Owns or shares everything the detached thread uses, since phone_server may already have
// returned. The count in `open` is shared with the accept loop for the same reason.
struct ConnectionRecord {
  core::sys::Fd socket;
  std::filesystem::path config_dir;
  std::filesystem::path home;
  std::string token;
  std::shared_ptr<const PhoneHost> host;
  PhoneRouter router;
  std::shared_ptr<std::atomic<int>> open;
  bool from_this_mac = false;
};

// A file's bytes after the head, a piece at a time: a video of gigabytes
// never sits in memory whole. A file that shrank meanwhile ends the answer short.
void send_file_part(int fd, const core::sys::Fd& file, std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t kFilePiece = 1u << 20;
  while (length > 0) {
    auto piece = core::sys::read_at(file, offset, static_cast<std::size_t>(std::min(length, kFilePiece)), kPeer);
    // The head with its Content-Length has gone out by now, so a failure can no longer become an
    // error reply; sending just stops.
    if (!piece || piece->empty() || !core::sys::send_all(fd, *piece, kPeer)) return;
    offset += piece->size();
    length -= std::min<std::uint64_t>(length, piece->size());
  }
}

// Turns an exception from a handler into the 500 answer. Without it the exception would leave
// phone_connection before the reply is sent and the place in the count given back.
void route_guarded(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context,
                   const PhoneRouter& router) {
  try {
    router(reply, request, context);
  } catch (...) {
    // Only the path is logged; the query is cut off.
    core::debug_linef("phone: {} {} panicked; answered 500", request.method, target_path(request.path));
    reply = PhoneReply{};
    error_reply(reply, 500, kFailedSentence);
  }
}

// Serves one request and closes. A head that cannot be read gets the 404 and a body announced too
// large the 413, both without reaching the router.
void phone_connection(ConnectionRecord record) {
  const int fd = record.socket.get();
  // Settings are loaded for each connection, so the context carries the hq_root they give at that
  // moment.
  PhoneContext context{record.token, core::load_settings(record.config_dir, record.home).hq_root, record.config_dir,
                       record.host, record.from_this_mac};
  (void)core::sys::set_socket_limits(fd, kReadLimit, kWriteLimit);
  PhoneReply reply;
  if (auto head = read_head(fd); !head) {
    not_found_reply(reply);
  } else {
    PhoneRequest request;
    parse_request_head(head->head, request);
    const std::uint64_t length = content_length_value(header_value(request.headers, "content-length"));
    const std::uint64_t limit = body_limit_for(request.path);
    // Decided on the announced length, before more of the body is read: with a limit of 32768, a
    // Content-Length of 32769 is refused at once.
    if (length > limit) {
      error_reply(reply, 413, "that message is too long for the phone.");
    } else {
      // The body starts with what arrived behind the head; the loop fetches only the remainder.
      request.body = std::move(head->rest);
      char piece[kPiece];
      while (request.body.size() < length) {
        const auto n = core::sys::receive_some(fd, piece, sizeof piece, kPeer);
        if (!n || *n == 0) break;
        request.body.append(piece, *n);
      }
      // One request per connection: if 8 bytes came for a Content-Length of 5, the last 3 are
      // dropped, not read as a next request.
      if (request.body.size() > length) request.body.resize(length);
      // A duplicate with an owner of its own, closed with the request before the reply is written.
      // If duplicating fails, the request still goes on, with `connection` left empty.
      if (const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); copy >= 0) request.connection.emplace(copy);
      route_guarded(reply, request, context, record.router);
    }
  }
  // File bytes follow only after the head went out whole, and not for a head-only reply, whose
  // Content-Length still tells the file's size.
  if (core::sys::send_all(fd, reply_bytes(reply), kPeer) && reply.file && !reply.head_only)
    send_file_part(fd, *reply.file, reply.file_offset, reply.file_length);
  // Shutdown acts on the socket itself, so the peer sees the end even if another descriptor for it
  // is still open; closing one descriptor would not do that.
  core::sys::shutdown(fd, SHUT_RDWR);
  // Closed before the place is given back, so the next connection is not let in while this one
  // still holds its descriptor.
  record.socket = core::sys::Fd{};
  record.open->fetch_sub(1);
}

// Takes one place among the open connections, waiting up to 15 s for one.
bool take_place(std::atomic<int>& open) {
  // The accept loop itself waits here, so no further connection is accepted meanwhile.
  const auto until = std::chrono::steady_clock::now() + kRoomWait;
  for (;;) {
    int now = open.load();
    // A failed exchange reloads `now`, so the limit is tested again with the fresh count: 63 may
    // become 64, while 64 leaves the loop to sleep and look again.
    while (now < kMaxOpenConnections)
      if (open.compare_exchange_weak(now, now + 1)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kRoomLook);
  }
}

}  // namespace

// One instance for all callers, created on first use. Its operations are empty, and calling an
// empty std::function throws, so `ready` has to be looked at first.
std::shared_ptr<const PhoneHost> placeholder_phone_host() {
  static const auto host = std::make_shared<const PhoneHost>();
  return host;
}

// The order per connection matters: the stop flag, then admission, then a place. A refused peer
// thus never uses up a place or the waiting time.
void phone_server(PhoneServerStart start) {
  auto open = std::make_shared<std::atomic<int>>(0);
  for (;;) {
    core::sys::Accepted accepted = core::sys::accept(start.listener.get());
    // Looked at only after accept returns, so the connection that was just accepted is dropped
    // unserved when the flag is set.
    if (start.stop->load()) break;
    if (!accepted.fd) continue;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    sockaddr_storage local{};
    socklen_t local_size = sizeof local;
    const bool peer_known =
        ::getpeername(accepted.fd.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
    const bool local_known =
        ::getsockname(accepted.fd.get(), reinterpret_cast<sockaddr*>(&local), &local_size) == 0;
    // A peer that cannot be told is another machine, and an unknown socket no overlay one.
    if (!peer_known) peer.ss_family = AF_UNSPEC;
    if (!local_known) local.ss_family = AF_UNSPEC;
    // A refused peer is cut off without a single byte of answer.
    if (!start.admit(peer, local)) {
      core::sys::shutdown(accepted.fd.get(), SHUT_RDWR);
      continue;
    }
    if (!take_place(*open)) {
      core::debug_linef("phone: {} requests still open after {} s; one was closed unanswered", kMaxOpenConnections,
                        kRoomWait.count());
      continue;
    }
    std::string token;
    {
      // Held just for the copy. The connection keeps the token in force now, even if it is changed
      // while the request runs.
      std::lock_guard lock(start.token->lock);
      token = start.token->token;
    }
    // An unknown peer counts as foreign without own_address being asked, so from_this_mac stays
    // false for it.
    auto record = std::make_shared<ConnectionRecord>(ConnectionRecord{std::move(accepted.fd), start.config_dir,
                                                                      start.home, std::move(token), start.host,
                                                                      start.router, open,
                                                                      peer_known && start.own_address(peer)});
    auto started = core::start_detached("phone-conn", [record] { phone_connection(std::move(*record)); });
    // A thread that did not start never ran the body: the record still holds the socket.
    if (!started) open->fetch_sub(1);
  }
  // The listener is closed before `ended` is told, which may therefore count on that. Connections
  // already started may still be running then.
  start.listener = core::sys::Fd{};
  if (start.ended) start.ended();
}

std::string_view link_policy() { return kDefaultPolicy; }

// The whole text must be a number from 1 to 65535: "8080" is taken, while "0", "70000", "+80" and
// "80a" give the fallback.
std::uint16_t port_from_environment(const char* variable, std::uint16_t fallback) {
  const char* text = std::getenv(variable);
  if (!text) return fallback;
  const std::string_view value(text);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc{} || end != value.data() + value.size() || port == 0 || port > 65535) return fallback;
  return static_cast<std::uint16_t>(port);
}

std::string_view page_content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/javascript; charset=utf-8";
}

void json_reply(PhoneReply& reply, std::uint16_t status, const Json& value) {
  // Clears what a handler may have filled before, such as headers, a file or a policy; headers of
  // its own must be added after this call.
  reply = PhoneReply{};
  reply.status = status;
  // With the default handler, dump throws on invalid UTF-8; here the bad bytes are replaced and
  // the reply still goes out.
  reply.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  reply.content_type = "application/json; charset=utf-8";
}

void error_reply(PhoneReply& reply, std::uint16_t status, std::string_view sentence) {
  json_reply(reply, status, Json{{"error", sentence}});
}

void not_found_reply(PhoneReply& reply) {
  reply = PhoneReply{};
  reply.status = 404;
  reply.body = "Not found\n";
  reply.content_type = "text/plain; charset=utf-8";
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (core::ascii_lower(key) == core::ascii_lower(name)) return value;
  return std::nullopt;
}

bool request_from_page(const Headers& headers) {
  const auto origin = header_value(headers, "origin");
  const auto host = header_value(headers, "host");
  if (!origin || !host) return true;
  std::string_view rest = *origin;
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  return rest == *host;
}

// A missing, malformed or overflowing value gives 0, and phone_connection then hands the router an
// empty body.
std::uint64_t content_length_value(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return n;
}

// The path's ending decides, whatever stands before it: "/x/api/upload?name=a" may announce
// 52428800 bytes. The app bridge's limit is 10 MiB plus 64 KiB, 10551296 bytes, and other paths
// get 32768.
std::uint64_t body_limit_for(std::string_view target) {
  const std::string path = target_path(target);
  if (path.ends_with("/api/dictate")) return 6 * 1024 * 1024;
  if (path.ends_with("/api/upload")) return 50 * 1024 * 1024;
  // "/w/__tamlix/api" counts: its third character closes the beginning and opens the ending.
  if (path.size() >= 13 && path.starts_with("/w/") && path.ends_with("/__tamlix/api")) return 10 * 1024 * 1024 + 64 * 1024;
  return 32 * 1024;
}

// Bad UTF-8 is replaced first, so the words and headers stored are valid text. An empty request
// line leaves method and path empty.
void parse_request_head(std::string_view head, PhoneRequest& request) {
  const std::string text = core::lossy_utf8(head);
  std::string_view rest = text;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (first) {
      first = false;
      auto words = unicode_words(line);
      if (!words.empty()) request.method = words[0];
      if (words.size() > 1) request.path = words[1];
      continue;
    }
    if (line.empty()) break;
    // Only the first colon splits: "Host: studio:8790" gives the value "studio:8790". A line
    // without one is skipped.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(core::trim_text(line.substr(0, colon)), core::trim_text(line.substr(colon + 1)));
  }
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Statuses outside the list still go out with their number: the relay's 502 is written as
    // "HTTP/1.1 502 Error".
    default: return "Error";
  }
}

std::string reply_bytes(const PhoneReply& reply) {
  // A handler's own Cache-Control takes the place of the no-store line instead of standing beside
  // it. The name is compared exactly, so it must be spelled this way.
  bool own_cache_line = false;
  for (const auto& [name, value] : reply.headers)
    if (name == "Cache-Control") own_cache_line = true;
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Referrer-Policy: no-referrer\r\n"
      "X-Frame-Options: {}\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: {}\r\nConnection: close\r\n",
      reply.status, reason_phrase(reply.status), reply.content_type, reply.file ? reply.file_length : reply.body.size(),
      own_cache_line ? "" : "Cache-Control: no-store\r\n", reply.frame_same_origin ? "SAMEORIGIN" : "DENY",
      reply.csp ? std::string_view(*reply.csp) : kDefaultPolicy);
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  // A head-only reply keeps the Content-Length of the body it leaves out.
  if (!reply.head_only) out += reply.body;
  return out;
}

}  // namespace tamlix::phone
