#pragma once
// A web address read by GLib's URI parser into the parts the features look
// at, with the scheme and host lower-cased, a written default port dropped
// and the path left percent-encoded as given.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::core {

struct WebAddress {
  std::string scheme;
  std::string host;
  int port = -1;  // -1 when none was written (or it was the scheme's default)
  bool userinfo = false;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when the parser refuses the text.
std::optional<WebAddress> parse_web_address(std::string_view text);

}  // namespace tamlix::core
