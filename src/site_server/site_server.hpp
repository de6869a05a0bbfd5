#pragma once
// The local site servers: an HTML page of this computer opened in the drawer
// is served with its site folder over HTTP on the loopback address, so that
// its root-relative style sheets, scripts and pictures load as they would
// from a web server. A server serves only that folder, under a random first
// path part of its own (pages and style sheets it sends have their
// root-relative references moved under it), answers only requests addressed
// to its own host and port that no other site's page made, reads only, and
// never hands out a hidden file, a file in a hidden folder, a link out of the
// folder or a file whose name says it holds a key or a secret.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/web_url.hpp"

namespace tamlix::site_server {

// One served folder.
struct ServedSite {
  std::filesystem::path folder;
  std::uint16_t port = 0;
  std::string token;  // the first path part of every address it answers
  // The folder as it was opened when the server started, below the home
  // folder with no link on the way: every request is answered from it.
  core::FileBelow held;
};

// Starts the thread that accepts a server's connections; takes the listener over.
using SiteThreadStart = std::function<Result<void>(int listener, std::uint16_t port, std::filesystem::path folder)>;

// The page's address on the server of its site root (the folder its
// root-relative references belong to, below the home folder):
// "http://127.0.0.1:{port}/{token}/{path below the root}". Nothing when the
// page is no HTML page, has no root-relative reference, does not lie below
// the home folder or no server can listen. A running server is reused.
std::optional<std::string> start_site_server(const std::filesystem::path& page, const std::filesystem::path& home);
// The same with the server's thread started by `start_thread`; a thread that
// does not start leaves no server behind.
std::optional<std::string> start_site_server(const std::filesystem::path& page, const std::filesystem::path& home,
                                             const SiteThreadStart& start_thread);

// The folder served at the port now.
std::optional<std::filesystem::path> site_served_folder(std::uint16_t port);

// The local file a site-server address serves, when the file rules let it out.
std::optional<std::filesystem::path> site_url_path(const core::WebUrl& url);

// A site-server address as the "file:" address of the file it serves, its
// query and fragment kept; any other address that parses as the parser
// writes it; other text unchanged.
std::string address_for_display(std::string_view address);

// The whole plain-text answer to a refused request.
std::string site_status_text(int status, std::string_view sentence);

// Answers one HTTP request on the connection from the folder, then closes it.
void serve_site_connection(int connection, const std::filesystem::path& folder);

// The byte range (first, last, both inclusive) a Range header asks of a file
// of `length` bytes; nothing for a header to answer with the whole file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::optional<std::string_view> header,
                                                                       std::uint64_t length);

// A header's value from a request head's lines (the request line first).
std::optional<std::string> request_header(const std::vector<std::string>& lines, std::string_view name);

// One path part for an address: every byte but ASCII letters, digits and
// "-._~" as "%XX".
std::string encode_site_segment(std::string_view component);

}  // namespace tamlix::site_server
