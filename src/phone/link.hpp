#pragma once
// The phone link's connections: one request per connection, read within its
// limits, handed to the router, answered with the link's fixed security
// headers and closed. The records every handler of the link works with and
// the small helpers they share live here too.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "core/sys.hpp"

namespace tamlix::phone {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the connection read it.
struct PhoneRequest {
  std::string method;
  std::string path;  // the request target as sent, query included, not decoded
  Headers headers;   // in arrival order, names in the case they were sent in
  std::string body;
  // A second handle on the socket, for a handler that waits and wants to
  // notice the peer going away.
  std::optional<core::sys::Fd> connection;
};

// What the router or a handler fills; the connection writes it.
struct PhoneReply {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
  Headers headers;  // written after the fixed lines, in this order
  std::optional<std::string> csp;  // none: the link's default policy
  bool head_only = false;
  bool frame_same_origin = false;
  // A file sent from where it lies, after the head (`body` stays empty):
  // `file_length` bytes from `file_offset`.
  std::shared_ptr<const core::sys::Fd> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// What the application lends the link: handlers reach turns, the owner and
// the windows only through it. Every operation may be left empty; `ready`
// is false for the stand-in the link runs with before the application has
// registered its own, which answers every request "Tamlix isn't ready yet."
// A refusal of the host's: the status and the sentence the phone shows.
struct PhoneRefusal {
  std::uint16_t status = 500;
  std::string sentence;
};
using PhoneAnswer = std::expected<Json, PhoneRefusal>;

// What one of this computer's commands answered: a value or raw bytes.
struct CommandBytes {
  std::string bytes;
};
using SheetAnswer = std::variant<Json, CommandBytes>;

struct PhoneHost {
  bool ready = false;
  // The body of api/ask as JSON text: {turn_id} for a turn started (or taken
  // by the quick lane), {held} for a message kept among the held ones.
  std::function<PhoneAnswer(const std::string& body)> phone_message_intake;
  // The owner's home folder, none while the application cannot tell it yet.
  std::function<std::optional<std::filesystem::path>()> phone_home_folder;
  // The running turn as the phone's state shows it (null without one).
  std::function<Json()> phone_turn_json;
  // The owner's answer to a question of the permission gate: what the gate
  // says back to him (none for nothing), or why it could not be taken.
  std::function<Result<std::optional<std::string>>(std::uint64_t id, const std::string& decision,
                                                   const std::filesystem::path& hq, const std::filesystem::path& home)>
      decide_gate;
  // Tells the windows of a tick kept from the phone (dovrin://card-check).
  std::function<void(const std::string& key, std::uint64_t card, std::uint64_t check, bool done)> notify_card_check;
  // The line a push notification would carry for one of her transcript lines
  // (phone delivery fills it; without it her newest line carries no `done`).
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const core::Turn& line)>
      push_event_text;
  // Cancels a turn on the phone's behalf: whether it was still running.
  std::function<Result<bool>(std::uint64_t turn_id)> phone_cancel_turn;
  // Waits at most that long for the turn's reply: its text, or none.
  std::function<std::optional<std::string>(std::uint64_t turn_id, std::chrono::milliseconds wait)> phone_wait_reply;
  // Tells the windows that the installed apps changed (dovrin://apps-changed).
  std::function<void()> notify_apps_changed;
  // Runs one of this computer's own page commands with its arguments: its
  // value, or the bytes of a command that answers bytes, or its sentence.
  std::function<Result<SheetAnswer>(const std::string& command, const Json& args)> run_command;
  // Asks the owner's Allow for an action of an app open on the phone: the
  // app's id, then the bridge's question, its text and the button's word.
  std::function<bool(const std::string& app_id, const std::string& question, const std::string& text,
                     const std::string& button)>
      phone_app_gate_text;
  // An app open on the phone posts a notice: the app's id, a title, a body.
  std::function<void(const std::string& app_id, const std::string& title, const std::string& body)> phone_app_notify;
  // Sends the prepared submission the token holds with the Submit sheet's
  // listing; nothing of its progress reaches this computer's windows.
  std::function<Result<Json>(const std::string& token, const Json& listing)> send_submission;
  // The words of a recording the phone made, through this computer's ears.
  std::function<Result<std::string>(std::string_view wav)> phone_dictate;
  // Writes the day story an app open on the phone asks for (photos.write):
  // the day, prompts or not, his notes and the words; the story or a sentence.
  std::function<Result<core::json::Json>(const std::string& day, bool prompts, const std::string& notes,
                                         std::uint32_t words)>
      write_day_story;
};

// The stand-in host, shared.
std::shared_ptr<const PhoneHost> placeholder_phone_host();

// Built once per connection, read-only for the router and the handlers.
struct PhoneContext {
  std::string token;
  std::string hq_root;
  std::filesystem::path config_dir;
  std::shared_ptr<const PhoneHost> host;
  bool from_this_mac = false;
};

// The router: fills every field of the reply.
using PhoneRouter = std::function<void(PhoneReply&, const PhoneRequest&, const PhoneContext&)>;

// The link token behind the lock it is changed under.
struct SharedToken {
  std::mutex lock;
  std::string token;
};

// What one accept loop is given.
struct PhoneServerStart {
  core::sys::Fd listener;
  std::filesystem::path config_dir;
  std::filesystem::path home;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedToken> token;
  std::shared_ptr<const PhoneHost> host;
  PhoneRouter router;
  // Whether a peer at that address may be served on this socket; the
  // access rules of the link (the accept loop asks for every connection).
  std::function<bool(const struct sockaddr_storage& peer, const struct sockaddr_storage& local)> admit;
  // Whether a peer address is this computer's own.
  std::function<bool(const struct sockaddr_storage& peer)> own_address;
  // Told once the loop has closed its listening socket and returns.
  std::function<void()> ended;
};

// The body of one accept loop thread; returns once the stop flag is seen.
void phone_server(PhoneServerStart start);

// Most connections one accept loop serves at once, and how long a new one
// waits for room.
inline constexpr int kMaxOpenConnections = 64;

// Fills the reply with the compact JSON of `value`.
void json_reply(PhoneReply& reply, std::uint16_t status, const Json& value);
// {"error": sentence} with the status.
void error_reply(PhoneReply& reply, std::uint16_t status, std::string_view sentence);
// 404 "Not found\n" as plain text.
void not_found_reply(PhoneReply& reply);
// The first header of that name, ASCII case ignored.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);
// The origin check every POST handler runs first: no Origin or no Host
// passes (the app and the Shortcut send none); else the Origin without its
// scheme must be the Host exactly.
bool request_from_page(const Headers& headers);

// ---- The pieces of a connection, for the handlers and the tests ----

// The Content-Length value as the link reads it: an unsigned decimal with
// one optional leading "+"; anything else counts as 0.
std::uint64_t content_length_value(std::optional<std::string_view> value);
// The largest body the path (query ignored) may announce.
std::uint64_t body_limit_for(std::string_view target);
// The head's request line and header lines (the head without its blank line).
void parse_request_head(std::string_view head, PhoneRequest& request);
// The reply as the bytes written on the wire.
std::string reply_bytes(const PhoneReply& reply);
// The reason phrase of a status.
std::string_view reason_phrase(std::uint16_t status);

// The content type of one of the phone's page files, by its name's ending:
// a page, a style sheet, else a script.
std::string_view page_content_type(std::string_view name);

// A port from the environment variable when it holds a port number, else the fallback.
std::uint16_t port_from_environment(const char* variable, std::uint16_t fallback);

// The link's Content-Security-Policy, for a reply that widens one directive.
std::string_view link_policy();

// The 500 answer of a handler that failed.
inline constexpr std::string_view kFailedSentence =
    "Something went wrong on this computer, so that didn't go through. Try again.";
inline constexpr std::string_view kNotReadySentence = "Tamlix isn't ready yet.";
inline constexpr std::string_view kNotFromPageSentence = "not from this page";

}  // namespace tamlix::phone
