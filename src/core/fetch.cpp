/*
 * Runs curl as a child process for downloads and service calls, and holds the address checks and
 * text conversions that go with them. Both kinds of request start from curl_command, which sets
 * the environment and the first arguments. http_fetch passes its options on the command line and
 * gives back a body only when the whole run succeeded within the size limit. curl_call_saying
 * writes a configuration to curl's standard input and reads the status from the end of its output.
 * The trusted certificate file is state shared by these calls, behind its own mutex.
 */
#include "core/fetch.hpp"

#include <cstdlib>
#include <limits>
#include <mutex>

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::core {
namespace {

constexpr const char* kCurl = "/usr/bin/curl";

// Decodes "%XX" escapes; a bad escape gives nothing (strict) or stays (lenient).
std::optional<std::string> decode_escapes(std::string_view text, bool strict) {
  // Each "%" needs two hex digits after it. In "a%4" the "%" is at 1 and 1 + 2 reaches the size 3,
  // so the text is refused; "%41" passes.
  if (strict)
    for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1))
      if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return std::nullopt;
  return percent_decoded_bytes(text);
}

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

// Extensions are lower case and without the dot, as mime_for_path looks them up. The array size
// must match the rows: a missing row would leave an entry with an empty extension, which a name
// ending in a dot would match.
constexpr std::array<MimeEntry, 50> kMimeTable = {{
    {"js", "text/javascript; charset=utf-8"},   {"mjs", "text/javascript; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},        {"rs", "text/plain; charset=utf-8"},
    {"py", "text/plain; charset=utf-8"},        {"kt", "text/plain; charset=utf-8"},
    {"sh", "text/plain; charset=utf-8"},        {"ts", "text/plain; charset=utf-8"},
    {"go", "text/plain; charset=utf-8"},        {"rb", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},       {"log", "text/plain; charset=utf-8"},
    {"yml", "text/plain; charset=utf-8"},       {"tsx", "text/plain; charset=utf-8"},
    {"toml", "text/plain; charset=utf-8"},      {"yaml", "text/plain; charset=utf-8"},
    {"swift", "text/plain; charset=utf-8"},     {"markdown", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},       {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},         {"csv", "text/csv; charset=utf-8"},
    {"json", "application/json"},               {"map", "application/json"},
    {"xml", "application/xml"},                 {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},                 {"svg", "image/svg+xml"},
    {"png", "image/png"},                       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},                     {"gif", "image/gif"},
    {"webp", "image/webp"},                     {"avif", "image/avif"},
    {"ico", "image/x-icon"},                    {"bmp", "image/bmp"},
    {"woff", "font/woff"},                      {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},                        {"otf", "font/otf"},
    {"mp4", "video/mp4"},                       {"m4v", "video/mp4"},
    {"webm", "video/webm"},                     {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},                      {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},                       {"m4a", "audio/mp4"},
    {"gltf", "model/gltf+json"},                {"glb", "model/gltf-binary"},
}};

}  // namespace

// The program waits twice the time limit plus 15 seconds, so a limit of 30 gives 75. The limit is
// capped at a day before doubling, which keeps the sum from overflowing.
std::optional<std::string> http_fetch(std::string_view address, std::uint64_t time_limit_secs,
                                      std::string_view user_agent, std::uint64_t size_limit,
                                      const std::vector<std::string>& extra_headers) {
  if (address.size() < 8 || !address.starts_with("https://")) return std::nullopt;
  // With -f an HTTP error status makes curl fail, so the run's success covers it. -L follows
  // redirects, and the two protocol options keep both the first request and each redirect on
  // https.
  Command c = curl_command({"-fsSL",         "--compressed", "--retry",     "1",       "--retry-delay",
                            "1",             "--proto",      "=https",      "--proto-redir", "=https",
                            "--max-redirs",  "5",            "--max-time",  std::to_string(time_limit_secs),
                            "-A",            std::string(user_agent),       "--max-filesize", std::to_string(size_limit)});
  for (const auto& h : extra_headers) {
    c.args.push_back("-H");
    c.args.push_back(h);
  }
  c.args.push_back("--");
  c.args.emplace_back(address);
  // One byte over the limit is enough to refuse the body; curl leaves nothing behind.
  c.output_cap = static_cast<std::size_t>(std::min<std::uint64_t>(size_limit, kDefaultOutputCap * 64)) + 1;
  c.kill_group_on_exit = true;
  // curl's own limit ends it; this one only guards against a curl that hangs
  // (two tries, one second apart).
  auto run = run_command_bytes(c, "curl", std::min<std::uint64_t>(time_limit_secs, 86'400) * 2 + 15);
  if (!run || !run->success || run->out.empty()) return std::nullopt;
  // Measured again on the bytes received, because --compressed unpacks the body and it can grow
  // beyond what was transferred.
  if (run->out.size() > size_limit) return std::nullopt;
  return std::move(run->out);
}

// A bare quote would end the value early and a raw line break would end its line, so both are
// escaped, as is the backslash that does the escaping. The text a"b comes out as "a\"b", outer
// quotes included.
std::string escape_curl_config_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::optional<CurlAnswer>> curl_call(const CurlCall& call) {
  return TAMLIX_TRY(curl_call_saying(call)).answer;
}

// An HTTP error status is still an answer here, since -f is not passed. Only a curl that could not
// be run gives an error; when no status came back, the reply has no answer and `said` holds curl's
// message.
Result<CurlReply> curl_call_saying(const CurlCall& call) {
  std::string config = fmt::format("url = {}\n", escape_curl_config_value(call.address));
  // The token rides in the configuration on curl's standard input: no file
  // holds it, even for the length of the call.
  if (call.token) config += fmt::format("header = {}\n", escape_curl_config_value(call.token_header + *call.token));
  // data-binary reads a leading "@" as a file name, but no JSON text begins with one.
  if (call.json_body) {
    config += "header = \"Content-Type: application/json\"\n";
    config += fmt::format("data-binary = {}\n", escape_curl_config_value(*call.json_body));
  }
  // In `form` a leading "@" or "<" in a value makes curl read a file; form-string below takes the
  // same characters literally.
  for (const std::string& part : call.form) config += fmt::format("form = {}\n", escape_curl_config_value(part));
  for (const std::string& part : call.form_strings)
    config += fmt::format("form-string = {}\n", escape_curl_config_value(part));
  for (const std::string& line : call.headers) config += fmt::format("header = {}\n", escape_curl_config_value(line));
  // curl opens the file itself because of the "@", so its bytes do not pass through the
  // configuration.
  if (call.body_file)
    config += fmt::format("data-binary = {}\n", escape_curl_config_value("@" + call.body_file->string()));
  if (call.raw_body) config += fmt::format("data-raw = {}\n", escape_curl_config_value(*call.raw_body));
  if (call.dump_header)
    config += fmt::format("dump-header = {}\n", escape_curl_config_value(call.dump_header->string()));
  if (call.http2) config += "http2\n";
  if (call.connect_to) config += fmt::format("connect-to = {}\n", escape_curl_config_value("::" + *call.connect_to));
  if (call.output) config += fmt::format("output = {}\n", escape_curl_config_value(call.output->string()));
  std::vector<std::string> args = {"-sS"};
  args.insert(args.end(), call.limits.begin(), call.limits.end());
  // curl writes this after the body, so the status is the last line and the redirect address, when
  // asked for, the line before it. An empty body with status 200 arrives as "\n200".
  const std::string written = call.redirect_url ? "\n%{redirect_url}\n%{http_code}" : "\n%{http_code}";
  for (std::string a : {std::string("--proto"), call.proto, std::string("-X"), call.method, std::string("-w"), written,
                        std::string("-K"), std::string("-")})
    args.push_back(std::move(a));
  Command c = curl_command(std::move(args));
  c.input = std::move(config);
  c.kill_group_on_exit = true;
  // Without a limit the largest number is passed, which leaves the ending to curl's own limits.
  auto run = run_command_bytes(c, "curl", call.time_limit_secs.value_or(std::numeric_limits<std::uint64_t>::max()));
  if (c.input) std::fill(c.input->begin(), c.input->end(), '\0');
  if (!run) return fail(fmt::format("couldn't run curl: {}", run.error()));
  CurlReply reply{split_curl_output(run->out), std::string(trim_text(lossy_utf8(run->err)))};
  // split_curl_output took off the status alone, so the redirect line is still at the end of the
  // body. Output "hi\n\n200" leaves "hi\n"; cutting at the last line break gives the redirect ""
  // and the body "hi".
  if (reply.answer && call.redirect_url) {
    std::string& body = reply.answer->body;
    const std::size_t cut = body.rfind('\n');
    reply.answer->redirect = cut == std::string::npos ? body : body.substr(cut + 1);
    body.resize(cut == std::string::npos ? 0 : cut);
  }
  return reply;
}

std::optional<std::string> loopback_connect_to(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  // The last colon separates the port, so an IPv6 host in brackets such as "[::1]:8443" keeps its
  // own colons.
  const auto colon = text.rfind(':');
  // An empty port is refused here because the digit check below would pass on no characters.
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  const std::string_view port = text.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (!is_local_host(text.substr(0, colon))) return std::nullopt;
  return std::string(text);
}

// Searches from the end, as the body may hold line breaks of its own.
std::optional<CurlAnswer> split_curl_output(std::string_view out) {
  const std::size_t cut = out.rfind('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view digits = trim_text(out.substr(cut + 1));
  // from_chars does not accept a plus sign, so one is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned status = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  // The whole line must be a number that fits the 16-bit status: "200x" and 70000 are refused, and
  // so is "000", which reads as 0.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || status == 0 || status > 65535)
    return std::nullopt;
  return CurlAnswer{static_cast<std::uint16_t>(status), std::string(out.substr(0, cut))};
}

std::string url_host(std::string_view address) {
  auto url = parse_web_url(address);
  return url ? url->host : std::string();
}

std::string address_host(std::string_view address) {
  std::string host = url_host(address);
  return host.empty() ? "?" : host;
}

// Names are not looked up: apart from "localhost", only a literal address can match. Brackets are
// stripped first, as inet_pton does not accept them.
bool is_local_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (ascii_lower(host) == "localhost") return true;
  const std::string text(host);
  unsigned char v6[16];
  // A text that parses as IPv6 is decided here, so of those addresses ::1 alone counts.
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(std::begin(v6), std::end(v6), std::begin(loopback));
  }
  unsigned char v4[4];
  return inet_pton(AF_INET, text.c_str(), v4) == 1 && v4[0] == 127;
}

bool is_local_network_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (ascii_lower(host) == "localhost") return true;
  std::string text(host);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(std::begin(v6), std::end(v6), std::begin(loopback));
  }
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) != 1) return false;
  // The mask keeps the upper four bits of the second number, which admits 172.16 to 172.31: 20 &
  // 0xF0 is 16 and matches, 32 & 0xF0 is 32 and does not.
  return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168) ||
         (v4[0] == 169 && v4[1] == 254);
}

// Works on bytes, not characters: a space becomes "%20" and "é" in UTF-8 becomes "%C3%A9". "/" is
// encoded as well, so a whole path loses its separators. The cast to unsigned char keeps bytes
// above 127 from being formatted as negative numbers.
std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += c;
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

// Well-formed escapes are not enough: "%FF" decodes to a byte that is not UTF-8 and gives nothing.
std::optional<std::string> percent_decode(std::string_view text) {
  auto bytes = decode_escapes(text, true);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// The dereference relies on decode_escapes returning nothing only in strict mode.
std::string decode_percent_text(std::string_view text) { return lossy_utf8(*decode_escapes(text, false)); }

// The text after the last dot of the last component decides, in any case: "a.tar.GZ" is looked up
// as "gz". A leading dot alone, as in ".profile", starts no extension.
std::string mime_for_path(const std::filesystem::path& path) {
  std::string_view s = path.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  std::string_view name = s.substr(s.rfind('/') == std::string_view::npos ? 0 : s.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext = lower_text(name.substr(dot + 1));
  for (const auto& e : kMimeTable)
    if (e.ext == ext) return std::string(e.type);
  return "application/octet-stream";
}

namespace {

// Guards trusted_ca, which may be set on one thread while another builds a command.
std::mutex trusted_lock;
std::optional<std::filesystem::path> trusted_ca;

}  // namespace

void set_trusted_ca_file(std::optional<std::filesystem::path> file) {
  std::lock_guard hold(trusted_lock);
  trusted_ca = std::move(file);
}

// The caller's arguments come after the ones set here, in their own order.
Command curl_command(std::vector<std::string> args) {
  Command c;
  c.program = kCurl;
  // curl honours -q only as its first argument, so nothing may be put before it.
  c.args = {"-q"};
  {
    std::lock_guard hold(trusted_lock);
    if (trusted_ca) c.args.insert(c.args.end(), {"--cacert", trusted_ca->string()});
  }
  c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // /dev/null is not a folder, so looking for a configuration file beneath it finds none.
  for (const char* name : {"CURL_HOME", "XDG_CONFIG_HOME"}) c.env_set.emplace_back(name, "/dev/null");
  // Nothing of a shell's or an agent's steers where it sends or what it logs,
  // nor runs inside curl while it reads a token.
  c.env_unset = {"SSLKEYLOGFILE", "CURL_CA_BUNDLE", "CURLOPT_COOKIEFILE", "LD_PRELOAD"};
  return c;
}

}  // namespace tamlix::core
