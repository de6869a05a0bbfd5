/*
 * Checks that a picture's width and height can be read from its first bytes. The helpers here and
 * in pictures.hpp build just enough of each header, byte by byte, and the tests compare the size
 * with the numbers put in. Cut or odd headers must give no size instead of a wrong one.
 */
#include <gtest/gtest.h>

#include "design_docs/image_size.hpp"
#include "design_docs/pictures.hpp"

namespace tamlix::design_docs {
namespace {

using namespace std::string_literals;

using test_pictures::png;

// Lowest byte first, as GIF, BMP and WebP store numbers: 300 in two bytes becomes 2C 01.
std::string le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A JPEG start: an EXIF segment, then a frame header of the given marker.
std::string jpeg(unsigned char frame, std::uint16_t w, std::uint16_t h, std::size_t exif_bytes = 20) {
  std::string b = "\xFF\xD8\xFF\xE1"s;
  // The segment length counts its own two bytes, so 20 bytes of EXIF are written as 22.
  b += static_cast<char>((exif_bytes + 2) >> 8);
  b += static_cast<char>((exif_bytes + 2) & 0xFF);
  b += std::string(exif_bytes, 'e');
  b += "\xFF"s + static_cast<char>(frame) + "\0\x11\x08"s;
  // The frame header holds height before width, high byte first.
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(h & 0xFF);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(w & 0xFF);
  return b + "\x03\x01\x22\0"s;
}

TEST(ImageSize, RasterHeaders) {
  const auto p = png(640, 480);
  EXPECT_EQ(image_size("png", p), PixelSize(640, 480));
  // The extension alone picks the reader, and it has to be in lower case already. PNG bytes under
  // another extension give nothing.
  EXPECT_EQ(image_size("jpg", p), std::nullopt);
  EXPECT_EQ(image_size("PNG", p), std::nullopt);
  // The height ends at byte 24, so 23 bytes are one too few.
  EXPECT_EQ(image_size("png", p.substr(0, 23)), std::nullopt);
  EXPECT_EQ(image_size("tiff", p), std::nullopt);

  EXPECT_EQ(image_size("gif", "GIF89a"s + le(300, 2) + le(200, 2)), PixelSize(300, 200));
  // A negative height marks a bitmap stored from the top row down; the size is its absolute value,
  // 90.
  const std::string bmp = "BM"s + std::string(16, '\0') + le(120, 4) + le(static_cast<std::uint32_t>(-90), 4);
  EXPECT_EQ(image_size("bmp", bmp), PixelSize(120, 90));

  EXPECT_EQ(image_size("jpg", jpeg(0xC0, 1024, 768)), PixelSize(1024, 768));
  EXPECT_EQ(image_size("jpeg", jpeg(0xC2, 33, 44)), PixelSize(33, 44));
  // The cut falls inside the 200-byte EXIF segment, so the frame header is never reached.
  EXPECT_EQ(image_size("jpg", jpeg(0xC0, 1024, 768, 200).substr(0, 150)), std::nullopt);
  // A segment length of 1 can't even cover its own two bytes and has to be refused.
  EXPECT_EQ(image_size("jpg", "\xFF\xD8\xFF\xE1\0\x01"s + std::string(20, '\0')), std::nullopt);
}

TEST(ImageSize, WebpForms) {
  const std::string head = "RIFF"s + le(100, 4) + "WEBPVP8";
  // Lossless 1 by 1: 14-bit fields of width-1 and height-1, both zero.
  EXPECT_EQ(image_size("webp", head + "L" + le(10, 4) + "\x2f" + "\0\0\0\0"s), PixelSize(1, 1));
  // Lossless 400 by 300: width-1 = 399, height-1 = 299 packed after the signature byte.
  const std::uint32_t bits = 399u | (299u << 14);
  EXPECT_EQ(image_size("webp", head + "L" + le(10, 4) + "\x2f" + le(bits, 4)), PixelSize(400, 300));
  // The top two bits of each field are a scale, not part of the size: 0xC000 | 640 must still read
  // as 640.
  const std::string lossy = head + " " + le(10, 4) + "\0\0\0\x9D\x01\x2A"s + le(0xC000 | 640, 2) + le(480, 2);
  EXPECT_EQ(image_size("webp", lossy), PixelSize(640, 480));
  EXPECT_EQ(image_size("webp", head + "X" + le(10, 4) + le(0, 4) + le(1919, 3) + le(1079, 3)), PixelSize(1920, 1080));
  EXPECT_EQ(image_size("webp", head + "Q" + std::string(20, '\0')), std::nullopt);
}

TEST(ImageSize, SvgCanvas) {
  // Numbers are rounded, so 12.5 gives 13, and 0.4 gives 0, which sends the reader to the viewBox.
  // The viewBox also steps in when one side is missing; its last two numbers are the size.
  const std::vector<std::pair<std::string, std::optional<PixelSize>>> cases = {
      {R"(<svg width="640" height="480">)", PixelSize(640, 480)},
      {R"(<svg width='640px' height=480>)", PixelSize(640, 480)},
      {R"(<svg width="50%" height="12.5">)", PixelSize(50, 13)},
      {R"(<svg width="0.4" height="10" viewBox="0 0 1024 768">)", PixelSize(1024, 768)},
      {R"(<svg width="10" viewBox="0,0,1024,768">)", PixelSize(1024, 768)},
      {R"(<svg viewBox="-8 -8 16 16">)", PixelSize(16, 16)},
      {R"(<svg viewBox="0 0 16">)", std::nullopt},
      {R"(<svg width = "640" height = "480">)", std::nullopt},
      {R"(<svg stroke-width="2" height="3">)", PixelSize(2, 3)},
      {R"(<?xml version="1.0"?><!-- no tag -->)", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(svg_canvas_size(text), want) << text;
  // Only a limited start of the text is searched, and this tag lies past it.
  EXPECT_EQ(image_size("svg", "<!--" + std::string(9000, ' ') + R"(--><svg width="1" height="1">)"), std::nullopt);
  EXPECT_EQ(image_size("svg", R"(<svg width="7" height="9"/>)"), PixelSize(7, 9));
}

}  // namespace
}  // namespace tamlix::design_docs
