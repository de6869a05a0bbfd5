/*
 * Answers HTTP/1.1 POST requests on a loopback port, one detached thread per connection, and
 * decides from the path and bearer token whether a request may reach its handler.
 * start_browser_tools opens the listener, the accept loop hands each socket to
 * serve_browser_tools, and that loop reads, authorises, parses and dispatches one request after
 * another. The token lists live in ToolServerState behind its lock, so a token has to be added
 * before its first request and stops working once revoked. A thread-local slot lets code called by
 * the `/mcp` handler learn which turn is asking.
 */
#include "browser_tools/tool_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <set>

#include "browser_tools/mcp_endpoint.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/net.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/guard_verdict.hpp"

namespace tamlix::browser_tools {
namespace {

// The `/mcp` handler runs on the connection's own thread, so this slot reaches code far below it
// without passing the token along. It is filled just before the handler and emptied after it.
thread_local std::optional<std::string> t_request_token;
thread_local ToolServerState* t_request_state = nullptr;

// Guards turn_tabs, which is separate from the token lists and their lock.
std::mutex turn_tabs_lock;
// Pairs of turn and tab, oldest first, with at most one entry per turn because record_turn_tab
// removes the former one.
std::vector<std::pair<std::uint64_t, std::uint32_t>> turn_tabs;

// Connections open now, so that the end of the run can wake their threads.
// Never destroyed: a connection's detached thread may still end after the
// program's static objects are gone.
struct OpenConnections {
  std::mutex lock;
  std::set<int> fds;
};
OpenConnections& open_connections() {
  static auto* open = new OpenConnections;
  return *open;
}

// The whole text must be one number that fits the type: "+5" gives 5, while "", "-5", "12a" and an
// overflowing value give none.
template <class T>
std::optional<T> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

// Reads a connection through one 8192-byte buffer.
class ConnectionReader {
 public:
  // Make one reader per connection and keep it between requests: its buffer may already hold the
  // start of the next request.
  explicit ConnectionReader(int fd) : fd_(fd) {}

  // One line with its line end, at most `limit` bytes; none on an error, the
  // end of input, or a line longer than the limit.
  std::optional<std::string> line(std::size_t limit) {
    std::string out;
    while (true) {
      // Refills only once the buffer is used up, so a line that spans several reads is put
      // together piece by piece in `out`.
      if (at_ == end_ && !fill()) return std::nullopt;
      const char* start = buf_ + at_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - at_;
      // Tested before appending, so `out` never grows past the limit; a line of exactly `limit`
      // bytes still passes.
      if (out.size() + take > limit) return std::nullopt;
      out.append(start, take);
      at_ += take;
      if (nl) return out;
    }
  }

  // Returns exactly `n` bytes, or none if the input ends first. Zero gives an empty string without
  // touching the socket. The full size is reserved up front, so the caller must bound `n`
  // beforehand.
  std::optional<std::string> exactly(std::size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      if (at_ == end_ && !fill()) return std::nullopt;
      const std::size_t take = std::min(n - out.size(), end_ - at_);
      out.append(buf_ + at_, take);
      at_ += take;
    }
    return out;
  }

 private:
  // Overwrites the buffer from its start, so it may be called only when at_ == end_; otherwise
  // unread bytes would be lost. A read of zero bytes is the end of input and counts as failure.
  bool fill() {
    const auto n = core::sys::receive_some(fd_, buf_, sizeof buf_, "the browser tool call");
    if (!n || *n == 0) return false;
    at_ = 0;
    end_ = *n;
    return true;
  }

  int fd_;
  char buf_[8192];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "";
  }
}

// Content-Length is sent even for an empty body, since on a kept-open connection it tells the
// client where the answer ends. False means the send failed and the connection should be given up.
bool write_answer(int fd, int status, std::string_view body) {
  const std::string bytes =
      fmt::format("HTTP/1.1 {} {}\r\n{}Content-Length: {}\r\nCache-Control: no-store\r\n\r\n{}", status,
                  reason_phrase(status), body.empty() ? "" : "Content-Type: application/json\r\n", body.size(), body);
  return core::sys::send_all(fd, bytes, "the browser tool call").has_value();
}

// Takes the first "turn=" piece. For "a=1&turn=7" the first pass drops "a=1&" and the second
// returns 7. A missing or malformed number gives 0.
std::uint64_t query_turn(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("turn=")) return unsigned_number<std::uint64_t>(piece.substr(5)).value_or(0);
    if (amp == std::string_view::npos) return 0;
    query.remove_prefix(amp + 1);
  }
}

enum class Route { mcp, gate, guard, tessmoor };

std::optional<Route> route_of(std::string_view path) {
  if (path == "/mcp") return Route::mcp;
  if (path == "/gate") return Route::gate;
  if (path == "/guard") return Route::guard;
  if (path == "/tessmoor") return Route::tessmoor;
  return std::nullopt;
}

// No answer means the message was a notification, which gets 202 and an empty body; anything else
// is sent as JSON with 200.
std::string answer_text(const std::optional<core::json::Json>& answer, int& status) {
  if (!answer) {
    status = 202;
    return {};
  }
  status = 200;
  return core::json::dump_compact(*answer);
}

// Owns the listener and closes it on the way out. `state` is held as a bare pointer by this thread
// and by the connection threads, so it must outlive them; the routes are shared and live as long
// as any thread uses them.
void accept_browser_tools(int listener, ToolServerState* state, std::shared_ptr<const ToolRoutes> routes) {
  while (!core::quitting()) {
    core::sys::Accepted accepted = core::sys::accept(listener);
    if (!accepted.fd) {
      if (core::quitting()) break;
      // These two errors mean the listener itself is closed or shut, so trying again would spin;
      // other failures concern one attempt and the loop goes on.
      if (accepted.err == EBADF || accepted.err == EINVAL) break;
      continue;
    }
    // Closed by the call's thread, and shut by the quit step meanwhile.
    const int fd = accepted.fd.release();
    {
      std::lock_guard lock(open_connections().lock);
      // Registered before the thread starts, so that the thread's own erase cannot run ahead of
      // the insert and leave a stale number behind.
      open_connections().fds.insert(fd);
    }
    auto started = core::start_detached("browser-tool-call", [fd, state, routes] {
      serve_browser_tools(fd, *state, *routes);
      {
        std::lock_guard lock(open_connections().lock);
        // Must come before the close: the system may give the same number to a new connection at
        // once, and a later erase would remove that connection's entry.
        open_connections().fds.erase(fd);
      }
      core::sys::close(fd);
    });
    // Without a thread nobody else would release the socket, so the accept loop undoes the
    // registration and closes it here.
    if (!started) {
      {
        std::lock_guard lock(open_connections().lock);
        open_connections().fds.erase(fd);
      }
      core::sys::close(fd);
    }
  }
  core::sys::close(listener);
}

}  // namespace

ToolServerState& tool_server_state() {
  static ToolServerState state;
  return state;
}

void add_turn_token(ToolServerState& state, std::uint64_t turn, std::string token) {
  std::lock_guard lock(state.lock);
  state.tokens.push_back(TurnToken{turn, std::move(token)});
  while (state.tokens.size() > TURN_TOKENS_KEPT) state.tokens.erase(state.tokens.begin());
}

// Unlike the browser tokens, these have no size limit; an entry stays until revoke_turn_tokens is
// called for its turn.
void add_gate_token(ToolServerState& state, std::uint64_t turn, std::string token) {
  std::lock_guard lock(state.lock);
  state.gate_tokens.push_back(TurnToken{turn, std::move(token)});
}

namespace {

// A file that is already gone or cannot be removed is passed over, so one failure does not keep
// the others from being deleted.
void delete_token_files(const std::vector<DriverToken>& gone) {
  for (const DriverToken& t : gone) {
    std::error_code ec;
    if (!t.file.empty()) std::filesystem::remove(t.file, ec);
  }
}

}  // namespace

void add_driver_token(ToolServerState& state, DriverToken token) {
  // Dropped tokens are collected here and their files deleted after the lock is released, so
  // requests checking a token do not wait for the disk.
  std::vector<DriverToken> gone;
  {
    std::lock_guard lock(state.lock);
    state.drivers.push_back(std::move(token));
    while (state.drivers.size() > kDriverTokenLimit) {
      auto oldest = std::find_if(state.drivers.begin(), state.drivers.end(),
                                 [](const DriverToken& t) { return t.owner != kDrawerDriver; });
      // Only the drawer's tokens are left, and those are not dropped, so the list may stay above
      // the limit.
      if (oldest == state.drivers.end()) break;
      gone.push_back(std::move(*oldest));
      state.drivers.erase(oldest);
    }
  }
  delete_token_files(gone);
}

void revoke_driver_tokens(ToolServerState& state, std::uint64_t owner) {
  std::vector<DriverToken> gone;
  {
    std::lock_guard lock(state.lock);
    std::vector<DriverToken> kept;
    // Splits the list in one pass, which keeps the remaining tokens in age order, as
    // add_driver_token relies on when it drops the oldest.
    for (DriverToken& t : state.drivers) (t.owner == owner ? gone : kept).push_back(std::move(t));
    state.drivers = std::move(kept);
  }
  delete_token_files(gone);
}

// The inner block ends the lock before revoke_driver_tokens, which takes the same non-recursive
// mutex; calling it inside would deadlock.
void revoke_turn_tokens(ToolServerState& state, std::uint64_t turn) {
  {
    std::lock_guard lock(state.lock);
    const auto of_turn = [turn](const TurnToken& t) { return t.turn == turn; };
    std::erase_if(state.tokens, of_turn);
    std::erase_if(state.gate_tokens, of_turn);
  }
  revoke_driver_tokens(state, turn);
}

bool token_is_live(ToolServerState& state, std::string_view token) {
  std::lock_guard lock(state.lock);
  bool live = false;
  // Goes on after a match, so the number of comparisons does not reveal which entry matched.
  for (const TurnToken& t : state.tokens) live |= core::same_token(t.token, token);
  return live;
}

bool gate_token_valid(ToolServerState& state, std::uint64_t turn, std::string_view token) {
  std::lock_guard lock(state.lock);
  bool valid = false;
  // Token and turn must match in the same entry: a valid token of turn 4 is refused when the query
  // says turn=5.
  for (const TurnToken& t : state.gate_tokens) valid |= core::same_token(t.token, token) && t.turn == turn;
  return valid;
}

std::optional<std::uint64_t> driver_turn(ToolServerState& state, std::string_view token) {
  std::lock_guard lock(state.lock);
  for (const DriverToken& t : state.drivers)
    if (core::same_token(t.token, token)) return t.owner;
  return std::nullopt;
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (names_equal(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> bearer_token(const Headers& headers) {
  const auto value = find_header(headers, "authorization");
  // Seven is the length of "Bearer " with its space. Header values arrive trimmed from the
  // connection, so a header with no token is just "Bearer", six characters, and gives none.
  if (!value || value->size() < 7 || !value->starts_with("Bearer ")) return std::nullopt;
  return std::string(core::trim_text(std::string_view(*value).substr(7)));
}

void set_request_token(const Headers& headers, ToolServerState& state) {
  t_request_token = bearer_token(headers);
  // Only the address is kept, so clear_request_token must run before that state goes away.
  t_request_state = &state;
}

void clear_request_token() {
  t_request_token.reset();
  t_request_state = nullptr;
}

bool request_token_live() {
  if (!t_request_token) return true;
  return token_is_live(t_request_state ? *t_request_state : tool_server_state(), *t_request_token);
}

// Also 0 when the token was revoked or pushed out of the list while the request was running.
std::uint64_t token_owner() {
  if (!t_request_token) return 0;
  ToolServerState& state = t_request_state ? *t_request_state : tool_server_state();
  std::lock_guard lock(state.lock);
  for (const TurnToken& t : state.tokens)
    if (core::same_token(t.token, *t_request_token)) return t.turn;
  return 0;
}

void record_turn_tab(std::uint64_t turn, std::uint32_t tab) {
  std::lock_guard lock(turn_tabs_lock);
  // Removing and appending again moves the turn to the newest place, so the size limit drops the
  // turn that has gone longest without recording a tab.
  std::erase_if(turn_tabs, [turn](const auto& entry) { return entry.first == turn; });
  turn_tabs.emplace_back(turn, tab);
  while (turn_tabs.size() > TURN_TABS_KEPT) turn_tabs.erase(turn_tabs.begin());
}

std::optional<std::uint32_t> turn_tab(std::uint64_t turn) {
  std::lock_guard lock(turn_tabs_lock);
  for (auto it = turn_tabs.rbegin(); it != turn_tabs.rend(); ++it)
    if (it->first == turn) return it->second;
  return std::nullopt;
}

void reset_turn_tabs_for_tests() {
  std::lock_guard lock(turn_tabs_lock);
  turn_tabs.clear();
}

// Each return ends the connection but leaves the descriptor open; closing it is the caller's job.
// Where the loop continues instead, the request has been read to its last byte, so the next one
// starts in the right place.
void serve_browser_tools(int fd, ToolServerState& state, const ToolRoutes& routes) {
  (void)core::sys::set_socket_limits(fd, std::chrono::seconds(120), std::nullopt);
  ConnectionReader reader(fd);
  while (true) {
    // The request line counts toward the head limit with the headers.
    std::size_t head = 0;
    const auto request_line = reader.line(HEAD_LIMIT);
    if (!request_line) return;
    head += request_line->size();
    std::string_view rest = *request_line;
    // Cuts the next word off the front of `rest`, which is a view into request_line. At the end of
    // the line it gives an empty word, which the check below treats as a broken request.
    auto next_word = [&rest]() {
      rest = core::trim_text(rest);
      const std::size_t end = std::min(rest.find_first_of(" \t\r\n\v\f"), rest.size());
      std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end);
      return word;
    };
    const std::string method(next_word());
    const std::string target(next_word());
    if (method.empty() || target.empty()) return;

    Headers headers;
    while (true) {
      // Request line and headers share one allowance: a 20-byte request line leaves 65516 bytes
      // for the headers, including the blank line that ends them.
      if (head >= HEAD_LIMIT) return;
      const auto line = reader.line(HEAD_LIMIT - head);
      if (!line) return;
      head += line->size();
      std::string_view text = *line;
      // Stripping the line end turns the bare "\r\n" after the last header into an empty text,
      // which is how the end of the head is recognised.
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
      if (text.empty()) break;
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos) continue;
      headers.emplace_back(std::string(core::trim_text(text.substr(0, colon))),
                           std::string(core::trim_text(text.substr(colon + 1))));
    }

    std::size_t length = 0;
    if (const auto declared = find_header(headers, "content-length"))
      length = unsigned_number<std::size_t>(*declared).value_or(0);
    // Checked before reading because exactly() reserves the declared length at once.
    if (length > BODY_LIMIT) return;
    // The body is read before any answer is chosen; otherwise, after a 405 or 400 that keeps the
    // connection open, its bytes would be taken for the next request line.
    const auto body = reader.exactly(length);
    if (!body) return;

    const std::string_view target_view = target;
    const std::size_t question = target_view.find('?');
    const std::string_view path = target_view.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? "" : target_view.substr(question + 1);
    const auto route = route_of(path);
    if (!route) {
      (void)write_answer(fd, 404, "");
      return;
    }

    // The turn from the query is only a claim until gate_token_valid finds it bound to the same
    // token. The other two routes ignore the query.
    const std::uint64_t turn = *route == Route::gate || *route == Route::guard ? query_turn(query) : 0;
    const auto token = bearer_token(headers);
    std::uint64_t driver = 0;
    bool allowed = false;
    if (token) {
      switch (*route) {
        case Route::mcp: allowed = token_is_live(state, *token); break;
        case Route::gate:
        case Route::guard: allowed = gate_token_valid(state, turn, *token); break;
        case Route::tessmoor:
          if (const auto owner = driver_turn(state, *token)) {
            allowed = true;
            driver = *owner;
          }
          break;
      }
    }
    if (!allowed) {
      (void)write_answer(fd, 401, "");
      return;
    }
    // Browsers attach Origin to cross-origin requests, so a request carrying it is refused even
    // when its token is valid.
    if (find_header(headers, "origin")) {
      (void)write_answer(fd, 403, "");
      return;
    }
    if (method != "POST") {
      if (!write_answer(fd, 405, "")) return;
      continue;
    }

    auto message = core::json::parse_text(*body);
    // Each route reports unreadable JSON in its own form: a JSON-RPC parse error, a bare 400, or
    // for `/tessmoor` an error object with status 200.
    if (!message) {
      bool written = false;
      switch (*route) {
        case Route::mcp:
        case Route::gate:
          written = write_answer(fd, 400, core::json::dump_compact(rpc_error(nullptr, -32700, "parse error")));
          break;
        case Route::guard: written = write_answer(fd, 400, ""); break;
        case Route::tessmoor: written = write_answer(fd, 200, R"({"error":"bad request"})"); break;
      }
      if (!written) return;
      continue;
    }

    int status = 200;
    std::string text;
    switch (*route) {
      case Route::mcp: {
        set_request_token(headers, state);
        std::optional<core::json::Json> answer = routes.mcp ? routes.mcp(*message) : std::nullopt;
        // The token may have been revoked while the handler ran. The answer is then withheld and
        // the connection ended, though whatever the handler did stays done.
        if (!request_token_live()) {
          clear_request_token();
          (void)write_answer(fd, 401, "");
          return;
        }
        clear_request_token();
        text = answer_text(answer, status);
        break;
      }
      case Route::gate: text = answer_text(routes.gate ? routes.gate(*message, turn) : std::nullopt, status); break;
      // Without a handler the verdict is `ask`, so a missing check leads to a question rather than
      // to permission.
      case Route::guard: {
        const guards::OutwardAction action{core::json::text_of(*message, "kind"), core::json::text_of(*message, "action"),
                                           core::json::text_of(*message, "target"), core::json::text_of(*message, "payload"),
                                           core::json::text_of(*message, "why")};
        const guards::GuardAnswer verdict =
            routes.guard ? routes.guard(turn, action)
                         : guards::GuardAnswer{guards::Verdict::ask, "it couldn't check, so you decide", "unavailable"};
        text = guards::guard_answer_json(verdict);
        break;
      }
      case Route::tessmoor:
        // `driver` is the owner recorded with the token: a turn number, or kDrawerDriver for the
        // drawer's own sign-in.
        text = core::json::dump_compact(routes.tessmoor ? routes.tessmoor(*message, driver)
                                                        : core::json::Json{{"error", "the password keeper isn't available here"}});
        break;
    }
    if (!write_answer(fd, status, text)) return;
  }
}

void start_browser_tools(ToolServerState& state, ToolRoutes routes) {
  if (state.up.load()) return;
  auto listener = core::listen_on_loopback();
  if (!listener) {
    core::debug_linef("browser tools: could not listen: {}", listener.error());
    return;
  }
  const auto [fd, port] = *listener;
  bool expected = false;
  // Two callers may both pass the first check and both bind a port. The exchange lets one win, and
  // the loser closes its own listener.
  if (!state.up.compare_exchange_strong(expected, true)) {
    core::sys::close(fd);
    return;
  }
  state.port.store(port);
  core::debug_linef("browser tools: serving on 127.0.0.1:{}", port);
  auto shared = std::make_shared<const ToolRoutes>(std::move(routes));
  ToolServerState* served = &state;
  core::on_quit("browser tools", [fd] {
    // Shuts the sockets without closing them: this wakes threads blocked in accept or in a read,
    // and each thread then closes its own descriptor.
    core::sys::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(open_connections().lock);
    for (int open : open_connections().fds) core::sys::shutdown(open, SHUT_RDWR);
  });
  if (!core::start_detached("browser-tools", [fd, served, shared] { accept_browser_tools(fd, served, shared); }))
    core::sys::close(fd);
}

}  // namespace tamlix::browser_tools
