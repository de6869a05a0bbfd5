/*
 * Carries JSON-RPC messages from standard input to the tool server on this computer over HTTP, and
 * writes its answers back as lines. The main thread parses each line and puts it in a shared
 * queue; a few workers take messages from there, forward each on a connection of its own and write
 * what comes back. Answers can therefore leave in another order than their messages came, and the
 * id ties them together. Without a configured server the bridge answers the handshake itself and
 * offers no tools. At the end of input the queue is closed, the workers finish what is left, and
 * they are joined.
 */
#include "brains/gemini_mcp.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brains/stream_json.hpp"
#include "build_info.hpp"
#include "core/files.hpp"
#include "core/net.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/glib_ptr.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;

namespace {

constexpr int READ_LIMIT_SECS = 170;
// Caps what is read of one answer's body, whatever length its header claims.
constexpr std::size_t BODY_LIMIT = 16 * 1024 * 1024;
// Enough that a request the server holds while it asks the owner does not
// hold up the others, few enough that a flood of lines cannot start a
// thread each.
constexpr std::size_t BRIDGE_WORKERS = 8;

// The parsed address of the tool server, checked to be this computer's own.
struct Target {
  std::uint16_t port = 0;
  // Kept percent-encoded, as it goes into the request line unchanged.
  std::string path_and_query;
};

Result<Target> parse_target(const std::string& url) {
  GError* err = nullptr;
  core::UriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &err));
  if (!uri) {
    std::string why = err && err->message ? err->message : "not an address";
    // GLib hands the error over to the caller, so it is freed here once its message has been
    // copied.
    if (err) g_error_free(err);
    return core::fail(why);
  }
  const char* scheme = g_uri_get_scheme(uri.get());
  // The host is compared as text, so "localhost" is refused too. This keeps the messages and the
  // bearer token on this computer.
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || std::string_view(scheme) != "http" || !host || std::string_view(host) != "127.0.0.1")
    return core::fail("not the app's own address");
  const int port = g_uri_get_port(uri.get());
  // GLib gives -1 for an address without a port, and no default is put in its place. The range
  // check also makes the cast to 16 bits lossless.
  if (port <= 0 || port > 65535) return core::fail("no port");
  Target t{static_cast<std::uint16_t>(port), g_uri_get_path(uri.get())};
  // GLib returns the query without its question mark, so it is put back.
  if (const char* query = g_uri_get_query(uri.get())) t.path_and_query += fmt::format("?{}", query);
  return t;
}


// Reads the answer's bytes through a buffer; one refill per short read.
struct AnswerReader {
  // Borrowed from the caller, which must keep the socket open as long as the reader is used.
  int fd;
  std::string buffer;
  // Bytes before this offset have been handed out. It never passes the buffer's size, which keeps
  // the subtraction in exactly() from wrapping round.
  std::size_t at = 0;
  bool ended = false;

  Result<void> fill() {
    char chunk[8192];
    const std::size_t n =
        TAMLIX_TRY(core::sys::reason_only(core::sys::receive_some(fd, chunk, sizeof chunk, "the browser tools")));
    // A read of zero bytes means the other side has closed the connection.
    if (n == 0) ended = true;
    buffer.append(chunk, n);
    return {};
  }
  // One line without its line end; none at the end of the stream.
  Result<std::optional<std::string>> line() {
    for (;;) {
      // Searches again from the line's start after each refill, so a line split over two reads
      // comes out whole.
      if (const auto feed = buffer.find('\n', at); feed != std::string::npos) {
        std::string out = buffer.substr(at, feed - at);
        at = feed + 1;
        if (out.ends_with('\r')) out.pop_back();
        return out;
      }
      if (ended) {
        // Bytes left without a line feed count as a last line; the call after that gives none.
        if (at >= buffer.size()) return std::optional<std::string>();
        std::string out = buffer.substr(at);
        at = buffer.size();
        return out;
      }
      TAMLIX_TRY(fill());
    }
  }
  Result<std::string> exactly(std::size_t n) {
    // The reads for the headers may already have brought part of the body, so the socket is read
    // only for what is still lacking.
    while (buffer.size() - at < n) {
      if (ended) return core::fail("the answer ended early");
      TAMLIX_TRY(fill());
    }
    std::string out = buffer.substr(at, n);
    at += n;
    return out;
  }
};

// "HTTP/1.1 200 OK" gives 200. A missing, partly numeric or too large number, such as "20x" or
// 70000, gives 0, which the caller reports as a failure.
std::uint16_t status_of(std::string_view status_line) {
  std::string_view rest = core::trim_text(status_line);
  const auto space = rest.find_first_of(" \t");
  if (space == std::string_view::npos) return 0;
  rest = core::trim_text(rest.substr(space));
  std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint16_t status = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
  return ec == std::errc() && end == word.data() + word.size() ? status : 0;
}

// The answer of one HTTP exchange: none for a 202, else the body as JSON.
Result<std::optional<core::json::Json>> forward(const BrowserMcpServer& server, const core::json::Json& message) {
  const Target target = TAMLIX_TRY(parse_target(server.url));
  // Invalid UTF-8 in a text is replaced; the default handler would throw instead.
  const std::string body = message.dump(-1, ' ', false, core::json::Json::error_handler_t::replace);

  const core::sys::Fd sock = TAMLIX_TRY(core::connect_to_loopback(target.port, std::chrono::seconds(READ_LIMIT_SECS)));

  const std::string request = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      target.path_and_query, target.port, server.token, body.size(), body);
  TAMLIX_TRY(core::sys::reason_only(core::sys::send_all(sock.get(), request, "the browser tools")));

  AnswerReader reader{sock.get(), {}, 0, false};
  const auto status_line = TAMLIX_TRY(reader.line());
  const std::uint16_t status = status_line ? status_of(*status_line) : 0;
  // Stays 0 without a Content-Length header. The body then reads as empty, which is enough for a
  // 202 but fails as JSON for a 200.
  std::size_t length = 0;
  for (;;) {
    const auto header = TAMLIX_TRY(reader.line());
    if (!header || core::trim_text(*header).empty()) break;
    const auto colon = header->find(':');
    if (colon == std::string::npos) continue;
    // HTTP header names do not depend on case, so "Content-Length" and "content-length" both
    // match.
    if (core::lower_text(core::trim_text(std::string_view(*header).substr(0, colon))) != "content-length") continue;
    const std::string_view value = core::trim_text(std::string_view(*header).substr(colon + 1));
    std::size_t parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // A value that is not a number from end to end counts as 0 and is not read in part.
    length = ec == std::errc() && end == value.data() + value.size() ? parsed : 0;
  }
  // Read before the status is judged, so an answer cut short reports that and not its status.
  const std::string answer = TAMLIX_TRY(reader.exactly(std::min(length, BODY_LIMIT)));

  if (status == 202) return std::optional<core::json::Json>();
  if (status == 401) return core::fail("this turn's key has ended");
  if (status != 200) return core::fail(fmt::format("HTTP {}", status));
  return std::optional<core::json::Json>(TAMLIX_TRY(core::json::parse_text(answer)));
}

core::json::Json error_answer(const core::json::Json& id, int code, std::string_view message) {
  return core::json::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The handshake when there is no tool server to forward to.
core::json::Json own_answer(const core::json::Json& id, const std::string& method, const core::json::Json& message) {
  const auto success = [&](core::json::Json result) { return core::json::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; };
  if (method == "ping") return success(core::json::Json::object());
  if (method == "initialize") {
    // Used when the client names no protocol version; otherwise its own is echoed back.
    core::json::Json version = "2025-03-26";
    if (message.contains("params") && message["params"].is_object() && message["params"].contains("protocolVersion"))
      version = message["params"]["protocolVersion"];
    return success(core::json::Json{{"protocolVersion", version},
                        {"capabilities", {{"tools", core::json::Json::object()}}},
                        {"serverInfo", {{"name", "tamlix_browser"}, {"version", core::kVersion}}}});
  }
  if (method == "tools/list") return success(core::json::Json{{"tools", core::json::Json::array()}});
  return error_answer(id, -32601, "method not found");
}

// Messages waiting for a worker, and whether standard input has ended.
struct BridgeQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<core::json::Json> messages;
  // Set once reading has ended; no message is added after that.
  bool closed = false;
};

void serve_queue(BridgeQueue& queue, const std::optional<BrowserMcpServer>& server) {
  for (;;) {
    core::json::Json message;
    {
      std::unique_lock hold(queue.lock);
      // The condition is tested before sleeping and after each wake, so a notice sent while this
      // worker was busy is not lost.
      queue.wake.wait(hold, [&] { return queue.closed || !queue.messages.empty(); });
      // Empty here means closed as well, so messages still waiting at the end of input are served
      // before a worker leaves.
      if (queue.messages.empty()) return;
      message = std::move(queue.messages.front());
      queue.messages.pop_front();
    }
    // Runs after the lock is released; a slow request would otherwise keep the reader and the
    // other workers from the queue.
    if (const auto answer = gemini_mcp_bridge(server, message)) write_stream_line(*answer);
  }
}

}  // namespace

fs::path gemini_mcp_config_path(const fs::path& home) { return home / ".gemini" / "config" / "mcp_config.json"; }

std::optional<core::json::Json> gemini_mcp_bridge(const std::optional<BrowserMcpServer>& server,
                                                  const core::json::Json& message) {
  // An id marks a request that expects an answer. A notification has none, and neither does a
  // batch, since an array is not an object.
  const bool has_id = message.is_object() && message.contains("id");
  const core::json::Json id = has_id ? message["id"] : core::json::Json();
  std::string method;
  if (message.is_object() && message.contains("method") && message["method"].is_string())
    method = message["method"].get<std::string>();
  if (!server) return has_id ? std::optional<core::json::Json>(own_answer(id, method, message)) : std::nullopt;

  auto answer = forward(*server, message);
  // Tests whether the exchange succeeded, not whether there is an answer: a 202 succeeds with
  // none, and nothing is written.
  if (answer) return *answer;
  // Nobody waits for the answer to a notification, so its failure is dropped in silence.
  if (!has_id) return std::nullopt;
  // The failure goes back as a JSON-RPC error under the request's id, so the client is not left
  // waiting.
  return error_answer(id, -32000,
                      fmt::format("Tamlix browser tools could not be reached ({}); keep the work in Tamlix and say the "
                                  "Tamlix browser connection is unavailable.",
                                  answer.error()));
}

int gemini_mcp_main() {
  const char* config = std::getenv("TAMLIX_AGY_BROWSER");
  const std::optional<BrowserMcpServer> server =
      read_browser_mcp_config(config ? std::optional<fs::path>(config) : std::nullopt);
  BridgeQueue queue;
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < BRIDGE_WORKERS; ++i) {
    // Workers hold references to this function's queue and server, so it must join them before it
    // returns.
    auto worker = core::start_thread(fmt::format("agy-mcp-{}", i), [&queue, &server] { serve_queue(queue, server); });
    // Fewer workers still serve the queue; having none at all is the failure handled below.
    if (!worker) break;
    workers.push_back(std::move(*worker));
  }
  if (workers.empty()) {
    std::fputs("tamlix --brain-adapter agy-mcp: could not start a worker thread\n", stderr);
    return 1;
  }

  // Reading stops at the end of input or at a line that is not UTF-8 text.
  for (std::string line; std::getline(std::cin, line) && core::is_valid_utf8(line);) {
    const std::string_view text = core::trim_text(line);
    if (text.empty()) continue;
    auto read = core::json::parse_text(text);
    // A line that does not parse offers no id to answer to, so it is skipped and reading goes on.
    if (!read) continue;
    core::json::Json message = std::move(*read);
    {
      std::lock_guard hold(queue.lock);
      queue.messages.push_back(std::move(message));
    }
    queue.wake.notify_one();
  }
  {
    std::lock_guard hold(queue.lock);
    // Changed under the lock, so a worker between testing its condition and falling asleep cannot
    // miss the notice that follows.
    queue.closed = true;
  }
  queue.wake.notify_all();
  for (std::thread& w : workers) w.join();
  return 0;
}

}  // namespace tamlix::brains
