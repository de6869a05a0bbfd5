/*
 * Reads the address and bearer token of one tool server from a JSON file. The checks go from the
 * outside in (file, JSON, entry, url, headers, token) and the first that fails ends the reading
 * with none, so a caller gets both values or nothing.
 */
#include "brains/browser_mcp.hpp"

#include <glib.h>

#include "core/files.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

namespace {

// Compares the parsed parts, not the raw text: a port may be present, but localhost or /mcp/ is
// refused. The strings belong to uri, so the result is worked out before the unref.
bool is_loopback_mcp_url(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  const bool ok = scheme && std::string_view(scheme) == "http" && host && std::string_view(host) == "127.0.0.1" &&
                  path && std::string_view(path) == "/mcp";
  g_uri_unref(uri);
  return ok;
}

}  // namespace

std::optional<BrowserMcpServer> read_browser_mcp_config(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  const auto text = core::read_text_or_error(*file);
  if (!text) return std::nullopt;
  const auto read = core::json::parse_text(*text);
  if (!read) return std::nullopt;
  const core::json::Json& config = *read;
  const auto pointer = core::json::Json::json_pointer("/mcpServers/tamlix_browser");
  // at() throws on a missing path, so contains() has to come first.
  if (!config.contains(pointer)) return std::nullopt;
  const auto& entry = config.at(pointer);
  if (!entry.is_object()) return std::nullopt;
  const auto url = entry.find("url");
  if (url == entry.end() || !url->is_string() || !is_loopback_mcp_url(url->get<std::string>())) return std::nullopt;
  const auto headers = entry.find("headers");
  if (headers == entry.end() || !headers->is_object()) return std::nullopt;
  const auto auth = headers->find("Authorization");
  if (auth == headers->end() || !auth->is_string()) return std::nullopt;
  const std::string value = auth->get<std::string>();
  if (!value.starts_with("Bearer ")) return std::nullopt;
  return BrowserMcpServer{url->get<std::string>(), value.substr(7)};
}

}  // namespace tamlix::brains
