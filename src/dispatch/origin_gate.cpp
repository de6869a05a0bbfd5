/*
 * Decides from a call's web view label, address, frame and Origin header whether it may run, and
 * recognises addresses that belong to installed apps. judge_call_origin uses app_url for the
 * address and clean_origin for the header, and reaches pass only after the refusals have been
 * ruled out. The functions keep no state.
 */
#include "dispatch/origin_gate.hpp"
#include "core/text.hpp"

#include <glib.h>

#include <algorithm>

#include <fmt/format.h>

namespace tamlix::dispatch {

std::optional<std::string_view> clean_origin(std::string_view value) {
  // The byte check covers the whole value before trimming, so a trailing newline makes it
  // unreadable instead of being trimmed off.
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
  }
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && space(value.front())) value.remove_prefix(1);
  while (!value.empty() && space(value.back())) value.remove_suffix(1);
  return value;
}

GateVerdict judge_call_origin(const CallOrigin& call, std::span<const std::string> own_origins) {
  // The app checks precede the Origin check, so an app's view is refused even if its header names
  // one of our origins.
  for (std::string_view prefix : REFUSED_LABEL_PREFIXES)
    if (call.label.starts_with(prefix)) return GateVerdict::installed_app;
  if (call.current_url && app_url(*call.current_url)) return GateVerdict::installed_app;

  if (!call.top_frame || !call.origin) return GateVerdict::foreign_origin;
  auto origin = clean_origin(*call.origin);
  if (!origin) return GateVerdict::foreign_origin;
  // Nothing is normalised here: a trailing slash or a different letter case does not match.
  bool ours = std::any_of(own_origins.begin(), own_origins.end(), [&](const std::string& o) { return o == *origin; });
  return ours ? GateVerdict::pass : GateVerdict::foreign_origin;
}

std::vector<std::string> own_origins_for(std::string_view scheme) { return {fmt::format("{}://localhost", scheme)}; }

bool is_valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> app_url(std::string_view address) {
  // g_uri_parse needs NUL-terminated text, which a string_view does not promise.
  std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<std::string> id;
  const char* scheme = g_uri_get_scheme(uri);
  if (scheme != nullptr && core::ascii_lower(scheme) == "zorvapp") {
    std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    std::string candidate;
    // Host notes gives the id notes; host localhost with path /notes/index.html also gives notes,
    // the part before the second slash.
    if (host.empty() || host == "localhost" || host.ends_with(".localhost")) {
      std::string_view path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
      while (path.starts_with('/')) path.remove_prefix(1);
      candidate = std::string(path.substr(0, path.find('/')));
    } else {
      candidate = host;
    }
    if (is_valid_app_id(candidate)) id = candidate;
  }
  // id holds its own copy, so it survives the release of the URI.
  g_uri_unref(uri);
  return id;
}

}  // namespace tamlix::dispatch
