/*
 * Tells pictures by their leading bytes, finds the picture a web page names, and makes big
 * pictures smaller, working on bytes in memory throughout. shrink_picture drives most of it:
 * picture_header_size asks image_mime_sniff which layout to read, the codec measures what the
 * header reader cannot, and the size decides between keeping the original and encoding a JPEG.
 * page_image_url stands apart and walks the meta tags with the small attribute reader. No state is
 * kept between calls.
 */
#include "calendar/pictures.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/text.hpp"
#include "core/window_port.hpp"

namespace tamlix::calendar {

namespace {

constexpr int kLongestSide = 900;
// Weighed only when the longer side already fits. fetch_picture drops anything still above the
// same figure afterwards, so the two belong together.
constexpr std::size_t kLargestFile = 900'000;
constexpr int kJpegQuality = 72;
constexpr std::size_t kPageHead = 300'000;

// The length is tested first, so short input gives false: "WEBP" at 8 needs at least 12 bytes.
bool starts(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One tag's attributes, names lower-cased; `i` starts after the tag name and ends after its ">".
std::map<std::string, std::string> attributes(std::string_view html, std::size_t& i) {
  std::map<std::string, std::string> out;
  while (i < html.size()) {
    while (i < html.size() && (space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size() || html[i] == '>') break;
    std::string name;
    while (i < html.size() && !space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
      name += lower(html[i++]);
    while (i < html.size() && space(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        // A quote that is never closed takes the rest of the text as its value and leaves `i` at
        // the end, which stops the loops.
        const std::size_t end = html.find(quote, i);
        const std::size_t stop = end == std::string_view::npos ? html.size() : end;
        value = html.substr(i, stop - i);
        i = stop == html.size() ? stop : stop + 1;
      } else {
        while (i < html.size() && !space(html[i]) && html[i] != '>') value += html[i++];
      }
    }
    // emplace keeps the first value of a repeated attribute. A stray "=" yields an empty name
    // whose value is read and dropped, so the loop still moves forward.
    if (!name.empty()) out.emplace(std::move(name), std::move(value));
  }
  if (i < html.size()) ++i;
  return out;
}

}  // namespace

std::optional<std::string> image_mime_sniff(std::string_view bytes) {
  if (starts(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "image/gif";
  // RIFF also wraps sound and video, so the form name at byte 8 has to agree.
  if (starts(bytes, "RIFF") && starts(bytes, "WEBP", 8)) return "image/webp";
  if (starts(bytes, "ftypavif", 4) || starts(bytes, "ftypavis", 4)) return "image/avif";
  if (starts(bytes, "ftypheic", 4) || starts(bytes, "ftypheix", 4) || starts(bytes, "ftypmif1", 4)) return "image/heic";
  // The lengths are spelled out because these marks contain zero bytes, at which a plain literal
  // would end.
  if (starts(bytes, std::string_view("II*\0", 4)) || starts(bytes, std::string_view("MM\0*", 4))) return "image/tiff";
  if (starts(bytes, "BM") && bytes.size() > 14) return "image/bmp";
  if (starts(bytes, std::string_view("\0\0\1\0", 4)) && bytes.size() > 6) return "image/x-icon";
  return std::nullopt;
}

std::optional<std::string> page_image_url(std::string_view html) {
  static constexpr std::array<std::string_view, 4> kPreferred{"og:image", "og:image:url", "twitter:image",
                                                              "twitter:image:src"};
  // The head names the picture: a page's first 300,000 bytes, cut at a character.
  if (html.size() > kPageHead) {
    // UTF-8 continuation bytes look like 10xxxxxx; stepping back over them puts the cut at the
    // start of a character.
    std::size_t cut = kPageHead;
    while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;
    html = html.substr(0, cut);
  }
  std::array<std::optional<std::string>, kPreferred.size()> found;
  // Set even when the tag's content is missing or not https, so a later tag of the same name
  // cannot take its place.
  std::array<bool, kPreferred.size()> seen{};
  for (std::size_t at = 0; (at = html.find('<', at)) != std::string_view::npos;) {
    std::size_t i = at + 1;
    // The name must end after "meta", so "<metadata" is passed over; a bare "<meta>" is too,
    // having no attributes to read.
    if (html.size() < i + 4 || lower(html[i]) != 'm' || lower(html[i + 1]) != 'e' || lower(html[i + 2]) != 't' ||
        lower(html[i + 3]) != 'a' || (html.size() > i + 4 && !space(html[i + 4]) && html[i + 4] != '/')) {
      at = i;
      continue;
    }
    i += 4;
    const auto attrs = attributes(html, i);
    // The search resumes behind the whole tag, so a "<" inside a quoted value does not start
    // another one.
    at = i;
    std::string key;
    // "property" is tried first; "name" counts when that is absent or blank.
    for (const char* k : {"property", "name"})
      if (auto it = attrs.find(k); it != attrs.end() && key.empty()) key = core::lower_text(core::trim_text(it->second));
    const auto content = attrs.find("content");
    // Only the first tag of each name counts, and only for an https picture.
    for (std::size_t n = 0; n < kPreferred.size(); ++n)
      if (key == kPreferred[n] && !seen[n]) {
        seen[n] = true;
        if (content == attrs.end()) continue;
        // Entities are undone before the test and the return, so "&amp;amp;" style escapes in a
        // query string do not reach the fetch as written.
        std::string address = std::string(core::trim_text(core::unescape_html(content->second)));
        if (address.size() >= 8 && address.starts_with("https://")) found[n] = std::move(address);
      }
  }
  for (auto& f : found)
    if (f) return std::move(*f);
  return std::nullopt;
}

std::optional<core::PictureSize> picture_header_size(std::string_view bytes) {
  // Going through unsigned char keeps bytes from 0x80 up from turning negative and spoiling the
  // shifts.
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const auto be16 = [&](std::size_t i) { return at(i) << 8 | at(i + 1); };
  const auto le16 = [&](std::size_t i) { return at(i) | at(i + 1) << 8; };
  const auto le24 = [&](std::size_t i) { return at(i) | at(i + 1) << 8 | at(i + 2) << 16; };
  std::uint64_t w = 0, h = 0;
  const auto type = image_mime_sniff(bytes);
  if (type == std::optional<std::string>("image/png") && bytes.size() >= 24) {
    w = std::uint64_t{be16(16)} << 16 | be16(18);
    h = std::uint64_t{be16(20)} << 16 | be16(22);
  } else if (type == std::optional<std::string>("image/gif") && bytes.size() >= 10) {
    w = le16(6);
    h = le16(8);
  } else if (type == std::optional<std::string>("image/webp") && bytes.size() >= 16 && starts(bytes, "VP8", 12)) {
    // The fourth letter of the chunk name tells the three WebP layouts apart: extended "X",
    // lossless "L" and lossy " ".
    const char kind = bytes[15];
    if (kind == 'X' && bytes.size() >= 30) {
      w = 1 + le24(24);
      h = 1 + le24(27);
    } else if (kind == 'L' && bytes.size() >= 25) {
      // Two 14-bit fields, each holding the size minus one: a stored 799 means 800 pixels.
      const std::uint32_t bits = at(21) | at(22) << 8 | at(23) << 16 | at(24) << 24;
      w = 1 + (bits & 0x3FFF);
      h = 1 + ((bits >> 14) & 0x3FFF);
    } else if (kind == ' ' && bytes.size() >= 30) {
      w = le16(26) & 0x3FFF;
      h = le16(28) & 0x3FFF;
    }
  } else if (type == std::optional<std::string>("image/jpeg")) {
    std::size_t i = 2;
    while (i < bytes.size()) {
      if (at(i) != 0xFF) {
        ++i;
        continue;
      }
      while (i < bytes.size() && at(i) == 0xFF) ++i;
      if (i >= bytes.size()) break;
      const std::uint32_t marker = at(i);
      // These markers stand alone with no length after them, so just the marker byte is skipped.
      if ((marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
        ++i;
        continue;
      }
      // The frame headers carry the size; C4, C8 and CC lie in the same range but are not frame
      // headers. Height comes before width.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        if (i + 8 <= bytes.size()) {
          h = be16(i + 4);
          w = be16(i + 6);
        }
        break;
      }
      if (i + 2 >= bytes.size()) break;
      // The segment length counts its own two bytes, so this lands on the next marker. Even a
      // length of 0 moves one byte on.
      i = i + 1 + be16(i + 1);
    }
  }
  // Branches that found too few bytes leave 0 here, and the upper bound keeps the casts to int
  // exact.
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return core::PictureSize{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<Picture> shrink_picture(std::string_view bytes, const std::filesystem::path&, std::uint64_t) {
  auto size = picture_header_size(bytes);
  if (!size) size = core::measure_picture(bytes);
  if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
  core::PictureSize target = *size;
  const int longer = std::max(size->width, size->height);
  if (longer > kLongestSide) {
    const double scale = static_cast<double>(kLongestSide) / longer;
    // 3000 x 2000 scales by 0.3 to 900 x 600. A 9000 x 4 strip would round to a height of 0, hence
    // the floor of 1.
    target.width = std::max(1, static_cast<int>(size->width * scale + 0.5));
    target.height = std::max(1, static_cast<int>(size->height * scale + 0.5));
  } else if (bytes.size() <= kLargestFile) {
    return std::nullopt;
  }
  auto jpeg = core::picture_to_jpeg(bytes, target, kJpegQuality);
  if (!jpeg || !image_mime_sniff(*jpeg)) return std::nullopt;
  return Picture{"image/jpeg", std::move(*jpeg)};
}

}  // namespace tamlix::calendar
