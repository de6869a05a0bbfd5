#pragma once
// Plain downloads through /usr/bin/curl, and the address and percent-encoding
// helpers the features around them share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/script_run.hpp"
#include <string_view>
#include <vector>

namespace tamlix::core {

// The body of an https address, or nothing: a refused address (anything not
// starting "https://"), a failed or empty transfer, an HTTP error status, a
// redirect away from https, a body over `size_limit` or past `time_limit`
// seconds. `extra_headers` are whole header lines ("Name: value").
std::optional<std::string> http_fetch(std::string_view address, std::uint64_t time_limit_secs,
                                      std::string_view user_agent, std::uint64_t size_limit,
                                      const std::vector<std::string>& extra_headers);

// One value of a curl configuration file (read with -K), quoted and escaped.
std::string escape_curl_config_value(std::string_view value);

// A certificate file that every curl started from now on trusts instead of the
// system's, or none again: only a test's loopback https server sets one, from
// inside the process (no environment variable reaches it).
void set_trusted_ca_file(std::optional<std::filesystem::path> file);

// /usr/bin/curl with these arguments, reading no configuration of anyone's:
// "-q" first (no .curlrc, which an agent could write), and CURL_HOME and
// XDG_CONFIG_HOME pointing where no configuration can be.
Command curl_command(std::vector<std::string> args);

// One request to a service through /usr/bin/curl, with nothing of it on the
// command line or in a file: the address, the token's header and a JSON body
// are read from a configuration on standard input.
struct CurlCall {
  std::string address;
  std::string method;
  std::vector<std::string> limits;  // the time and size limits, as curl arguments
  // How long the program waits for curl before it stops it; none for a
  // transfer that curl's own stall rule alone may end (a large upload).
  std::optional<std::uint64_t> time_limit_secs = 600;
  std::string proto;                // "=https" or "=http"
  std::optional<std::string> token;
  std::string token_header = "Authorization: Bearer ";  // the header line, up to the token
  std::optional<std::string> json_body;
  // Multipart form parts: "name=@file;type=...;filename=..." and plain texts
  // ("name=text", sent as they are, so a leading "@" or "<" names no file).
  std::vector<std::string> form;
  std::vector<std::string> form_strings;
  // Header lines that hold no secret ("Name: value"), and a body sent from a
  // file as it is (bytes a configuration cannot carry).
  std::vector<std::string> headers = {};
  std::optional<std::filesystem::path> body_file = {};
  // A text body sent exactly as given (a leading "@" names no file); it
  // rides in the configuration, so it holds no NUL byte.
  std::optional<std::string> raw_body = {};
  // Where curl writes the response's header blocks (no secret goes there).
  std::optional<std::filesystem::path> dump_header = {};
  bool http2 = false;
  // "host:port" the request is made to in place of the address's own, keeping
  // its name for TLS: only a test's loopback service sets one.
  std::optional<std::string> connect_to = {};
  // Where the body goes in place of the answer (a file the program keeps).
  std::optional<std::filesystem::path> output = {};
  // Whether the answer says where a redirect would have led.
  bool redirect_url = false;
};
struct CurlAnswer {
  std::uint16_t status = 0;
  std::string body;
  std::string redirect = {};  // with redirect_url: the address a redirect names, "" for none
};
// The status and body; none when no status came back (curl's "000").
Result<std::optional<CurlAnswer>> curl_call(const CurlCall& call);
// The same, with what curl said on its error stream, for a caller whose
// sentence names why nothing answered.
struct CurlReply {
  std::optional<CurlAnswer> answer;
  std::string said;
};
Result<CurlReply> curl_call_saying(const CurlCall& call);
// The "host:port" on this computer that an environment variable names for a
// test's loopback service to stand in for a real one (CurlCall::connect_to);
// none when it is unset or names anything but this computer.
std::optional<std::string> loopback_connect_to(const char* variable);
// What curl wrote with -w "\n%{http_code}": the body and the status after the
// last line break; none without one, or for a status that is no number or 0.
std::optional<CurlAnswer> split_curl_output(std::string_view out);

// The host of an address as a browser's URL parser gives it (lower-cased,
// international names in ASCII form, IPv6 in brackets); "" when the address
// does not parse or has no host.
std::string url_host(std::string_view address);

// url_host for messages: "?" in place of "".
std::string address_host(std::string_view address);

// Whether the host is this computer: "localhost" in any case, 127/8 or ::1
// (brackets around it allowed). Plain http goes only there.
bool is_local_host(std::string_view host);

// Whether the host is this computer or an address of the home network
// (localhost, 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16, ::1).
bool is_local_network_host(std::string_view host);

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

// Strict: nothing for a bad escape or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// Lenient: a bad escape stays as written, invalid UTF-8 becomes U+FFFD.
std::string decode_percent_text(std::string_view text);

// The MIME type of the path's extension; "application/octet-stream" when unknown.
std::string mime_for_path(const std::filesystem::path& path);

}  // namespace tamlix::core
