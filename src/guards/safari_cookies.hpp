#pragma once
// Safari's binary cookie files ("Cookies.binarycookies"), read from memory
// into cookie records. Reads only; what is taken over is the caller's choice.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// Seconds from 1970-01-01 to 2001-01-01, where Safari's clock starts.
inline constexpr double safari_epoch_offset = 978307200.0;

struct SafariCookie {
  std::string domain;
  std::string name;
  std::string path;
  std::string value;
  bool expires = false;  // a stored expiry above 0; 0 is a session cookie
  double expiry = 0;     // Unix seconds
  double created = 0;    // Unix seconds
  bool secure = false;
  bool http_only = false;
};

// Hands the cookies of every file to `each`, file by file, page by page,
// record by record, until it answers false. Parts that do not follow the
// format are passed over: a damaged record, a page, or the rest of a file.
void safari_cookies(const std::vector<std::string>& files, const std::function<bool(const SafariCookie&)>& each);

// Every cookie of the files, in order.
std::vector<SafariCookie> all_safari_cookies(const std::vector<std::string>& files);

// The text of a record from `offset` up to the first NUL byte, when the NUL
// lies inside the record and the text is valid UTF-8.
std::optional<std::string> record_text(std::string_view record, std::uint32_t offset);

}  // namespace tamlix::guards
