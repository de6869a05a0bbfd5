#pragma once
// Web addresses as a browser reads and writes them: the scheme and host
// lower-cased, international host names in their ASCII form, the scheme's own
// port dropped, "." and ".." steps of a path resolved and the characters an
// address cannot hold percent-encoded, so that "https://Example.com" and
// "https://example.com:443/" are one address, written "https://example.com/".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::core {

struct WebUrl {
  std::string scheme;             // lower-case, without the ":"
  bool has_authority = false;     // written with "//"
  std::string userinfo;           // before the "@", as written (encoded)
  std::string host;               // empty when there is none
  std::optional<std::uint16_t> port;  // only when not the scheme's own
  std::string path;               // encoded; "/" at least for http, https, file
  std::optional<std::string> query;     // after "?", encoded
  std::optional<std::string> fragment;  // after "#", encoded

  // The address as the parser writes it back.
  std::string text() const;
  // The port written or the scheme's own; none for a scheme without one.
  std::optional<std::uint16_t> port_or_default() const;
};

// "http", "https", "ws", "wss", "ftp" and "file": schemes with hosts and paths.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// An absolute address, or the parser's short reason ("relative URL without a
// base", "empty host", "invalid port number", "invalid domain character",
// "invalid IPv6 address", "invalid IPv4 address").
Result<WebUrl> parse_web_url(std::string_view text);

// The local path of a "file:" address with no host (or "localhost"), its
// escapes decoded; none for any other address.
std::optional<std::filesystem::path> file_url_path(const WebUrl& url);
// The "file://" address of an absolute path; none for a relative one.
std::optional<std::string> file_url_of(const std::filesystem::path& path);

// Scheme, "://", host and a port that is not the scheme's own; the scheme and
// ":" for an address without a host; "(not an address)" for a text that does
// not parse, and "" for the empty text.
std::string page_origin(std::string_view address);

// The origin of an http or https address with a host (as page_origin gives
// it); none for any other address.
std::optional<std::string> web_origin(std::string_view address);

// "%XX" escapes decoded into the bytes they name; a malformed escape stays as written.
std::string percent_decoded_bytes(std::string_view text);

// The host of the address (""), lower-cased and without trailing dots.
std::string host_of(const WebUrl& url);

// Whether the host lies in the domain: trailing dots dropped and the host
// lower-cased; a domain with a dot matches itself and its subdomains, a bare
// label any host that has it between its dots. Callers pass lower-case domains.
bool host_in_domain(std::string_view host, std::string_view domain);

}  // namespace tamlix::core
