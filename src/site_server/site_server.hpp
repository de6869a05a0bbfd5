#pragma once
// The local site servers: an HTML page of this computer opened in the drawer
// is served with its folder over HTTP on the loopback address, so that its
// stylesheets, scripts and pictures load as they would from a web server. A
// server serves only that folder, under a random first path part of its own,
// answers only requests addressed to its own host and port, and never hands
// out a hidden file, a file in a hidden folder, or a file whose name says it
// holds a key or a secret.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::site_server {

// Serves the file's folder (a server already serving it is reused) and
// answers the file's address there: "http://127.0.0.1:{port}/{token}/{name}".
// "can't listen: {}" when no socket could be had.
Result<std::string> start_site_server(const std::filesystem::path& file, const std::filesystem::path& home);

// An address of a local site server as the "file:" address of the file it
// serves (a folder's index.html for a folder), its query and fragment kept;
// any other address that parses as the parser writes it; other text unchanged.
std::string address_for_display(std::string_view address);

// The folder served at the port now.
std::optional<std::filesystem::path> site_served_folder(std::uint16_t port);

// Answers one HTTP request on the connection from the folder, then closes it.
void serve_site_connection(int connection, const std::filesystem::path& folder);

}  // namespace tamlix::site_server
