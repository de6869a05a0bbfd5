#pragma once
// Safari's binary cookie files, read from memory: the cookies a sign-in made
// in Safari, as the hand-off would bring them into a drawer tab. Linux has no
// Safari, so nothing here is wired to a command; the reader stands alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::keeper {

struct SavedCookie {
  std::string domain;
  std::string name;
  std::string path;
  std::string value;
  std::optional<double> expires;  // seconds since 1970; none for a session cookie
  double created = 0;
  bool secure = false;
  bool http_only = false;
};
TAMLIX_RECORD(SavedCookie,
  (domain, req),
  (name, req),
  (path, req),
  (value, req),
  (expires, opt),
  (created, req),
  (secure, req),
  (http_only, req));

// Every cookie of the file, in file order, without Cloudflare's bot and
// waiting-room cookies; a malformed part gives no cookies of its own.
std::vector<SavedCookie> read_binary_cookies(std::string_view bytes);

}  // namespace tamlix::keeper
