/*
 * Finds a picture's width and height from its leading bytes, without decoding pixels. The
 * extension picks the format, and the format's signature must then match. PNG, GIF, BMP and WebP
 * keep the size at fixed offsets, JPEG needs a walk through its segments, and SVG is searched as
 * text for its size attributes or its viewBox. Data that is too short or doesn't fit gives
 * nothing.
 */
#include "design_docs/image_size.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/files.hpp"

namespace tamlix::design_docs {

namespace {

// Going through unsigned char keeps bytes from 0x80 up from turning negative. Neither this nor the
// readers built on it check bounds, so callers must test the size first.
std::uint32_t byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t le16(std::string_view b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte(b, at + 2) << 16; }
std::uint32_t le32(std::string_view b, std::size_t at) { return le24(b, at) | byte(b, at + 3) << 24; }
std::uint32_t be16(std::string_view b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

std::optional<PixelSize> jpeg(std::string_view b) {
  if (b.size() < 11 || byte(b, 0) != 0xFF || byte(b, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Moves on only if nine bytes remain, which is what a frame header needs up to its width: marker
  // 2, length 2, precision 1, height 2, width 2.
  const auto move_to = [&](std::size_t next) {
    at = next;
    return next < b.size() && b.size() - next >= 9;
  };
  while (at < b.size()) {
    if (byte(b, at) != 0xFF) {
      if (!move_to(at + 1)) return std::nullopt;
      continue;
    }
    if (at + 1 >= b.size()) return std::nullopt;
    const std::uint32_t m = byte(b, at + 1);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9) || m == 0xFF) {
      if (!move_to(at + 2)) return std::nullopt;
      continue;
    }
    // C0 to CF are the frame headers that hold the size, except C4 (Huffman tables), C8 (reserved)
    // and CC (arithmetic coding conditions).
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (b.size() - at < 9) return std::nullopt;
      // JPEG stores the height before the width, hence the higher offset first.
      return PixelSize{be16(b, at + 7), be16(b, at + 5)};
    }
    if (b.size() - at < 4) return std::nullopt;
    const std::uint32_t len = be16(b, at + 2);
    // The length counts its own two bytes, so a smaller value is malformed. The next marker lies
    // at + 2 + len: a segment at 2 with length 16 leads to 20.
    if (len < 2) return std::nullopt;
    if (!move_to(at + 2 + len)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PixelSize> webp(std::string_view b) {
  if (b.size() < 16 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP" || b.substr(12, 3) != "VP8")
    return std::nullopt;
  // The fourth letter of the chunk name tells lossy (space), lossless (L) and extended (X) apart,
  // each with its own layout.
  switch (b[15]) {
    case ' ':
      if (b.size() < 30 || b.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
      // The low 14 bits are the size; the two above them are a scaling hint and are masked off.
      return PixelSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    case 'L':
      if (b.size() < 25) return std::nullopt;
      // Width and height are packed as 14 bits each, less one, across byte borders. Bytes 63 40 0C
      // 00 (hex) from offset 21 give 99 + 1 = 100 wide and (48 | 1) + 1 = 50 high.
      return PixelSize{((byte(b, 22) & 0x3F) << 8 | byte(b, 21)) + 1,
                       (((le16(b, 23) << 2) & 0x3FFF) | byte(b, 22) >> 6) + 1};
    case 'X':
      if (b.size() < 30) return std::nullopt;
      return PixelSize{le24(b, 24) + 1, le24(b, 27) + 1};
    default:
      return std::nullopt;
  }
}

std::uint32_t clamp_round(double v) {
  const double r = std::round(v);
  // Written as a negation so that NaN gives 0 too. The bounds come before the cast because
  // converting a double outside the target's range is undefined.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::optional<double> read_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole piece must be a number, so "12px" gives nothing. The finite test is needed because
  // from_chars also accepts "inf" and "nan".
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> attribute_number(std::string_view tag, std::string_view name) {
  const auto at = tag.find(std::string(name) + "=");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + name.size() + 1;
  while (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
  std::size_t end = i;
  while (end < tag.size() && ((tag[end] >= '0' && tag[end] <= '9') || tag[end] == '.')) ++end;
  // Only digits and dots are passed on, so a unit is left behind: width="640px" gives 640.
  const auto v = read_double(tag.substr(i, end - i));
  if (!v) return std::nullopt;
  return clamp_round(*v);
}

}  // namespace

std::optional<PixelSize> svg_canvas_size(std::string_view text) {
  const auto open = text.find("<svg");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view tag = text.substr(open);
  // Cutting at the tag's end keeps the width of a shape further down from being taken for the
  // canvas's.
  if (const auto close = tag.find('>'); close != std::string_view::npos) tag = tag.substr(0, close);
  const auto w = attribute_number(tag, "width");
  const auto h = attribute_number(tag, "height");
  // If either one is missing or rounds to 0, both are dropped and the viewBox decides.
  if (w && h && *w != 0 && *h != 0) return PixelSize{*w, *h};

  const auto vb = tag.find("viewBox=");
  if (vb == std::string_view::npos) return std::nullopt;
  std::size_t i = vb + 8;
  while (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
  std::size_t end = tag.find_first_of("\"'", i);
  if (end == std::string_view::npos) end = tag.size();
  const std::string_view value = tag.substr(i, end - i);
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= value.size()) {
    auto stop = value.find_first_of(" ,", start);
    if (stop == std::string_view::npos) stop = value.size();
    // Two separators in a row leave an empty piece, which isn't a number and is passed over, so
    // "0, 0, 640, 480" still gives four numbers.
    if (auto n = read_double(value.substr(start, stop - start))) numbers.push_back(*n);
    start = stop + 1;
  }
  if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  return PixelSize{clamp_round(numbers[2]), clamp_round(numbers[3])};
}

std::optional<PixelSize> image_size(std::string_view ext, std::string_view b) {
  if (ext == "png") {
    if (b.size() < 24 || b.substr(0, 4) != "\x89PNG") return std::nullopt;
    // The size follows the 8-byte signature and the first chunk's 4-byte length and 4-byte type,
    // hence offset 16.
    return PixelSize{be32(b, 16), be32(b, 20)};
  }
  if (ext == "gif") {
    if (b.size() < 10 || b.substr(0, 4) != "GIF8") return std::nullopt;
    return PixelSize{le16(b, 6), le16(b, 8)};
  }
  if (ext == "bmp") {
    if (b.size() < 26 || b.substr(0, 2) != "BM") return std::nullopt;
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // A negative height marks a bitmap stored top row first, so -480 means 480. It is widened to
    // 64 bits before negating because the lowest 32-bit value has no positive counterpart.
    return PixelSize{le32(b, 18), static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height)};
  }
  if (ext == "jpg" || ext == "jpeg") return jpeg(b);
  if (ext == "webp") return webp(b);
  // Only the first 8192 bytes are searched, so a root tag that starts later isn't found.
  if (ext == "svg") return svg_canvas_size(core::lossy_utf8(b.substr(0, std::min<std::size_t>(b.size(), 8192))));
  return std::nullopt;
}

}  // namespace tamlix::design_docs
