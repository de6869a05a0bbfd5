// Reading an MP4's facts from its boxes: files built box by box to show each
// rule, and real files made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/script_run.hpp"
#include "store/store_media.hpp"
#include "support/test_support.hpp"

namespace tamlix::store {
namespace {

namespace fs = std::filesystem;

// The number is written highest byte first, as MP4 wants it: 1000 becomes 00 00 03 e8. Only the
// low 32 bits are kept.
std::string u32(std::uint64_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return out;
}

// A box's size counts its own 8-byte header, so two bytes of content give a size of 10.
std::string box(std::string_view type, const std::string& content) {
  return u32(content.size() + 8) + std::string(type) + content;
}

// This is the version 0 layout: 4 bytes of version and flags, two 4-byte times, then the scale and
// the duration. The length in seconds is duration divided by scale.
std::string mvhd(std::uint32_t scale, std::uint32_t duration) {
  return box("mvhd", std::string(4, '\0') + std::string(8, '\0') + u32(scale) + u32(duration) + std::string(80, '\0'));
}

// A track: its handler, a sample entry (or none) and a header of the given width and height (16.16).
std::string trak(std::string_view handler, std::string_view entry, std::uint64_t w, std::uint64_t h, bool cut = false) {
  // In a version 0 track header 76 bytes come before the width and height. With cut the content
  // ends right there, so the two sizes are missing altogether.
  std::string tkhd_body = std::string(76, '\0');
  if (!cut) tkhd_body += u32(w) + u32(h);
  const std::string stsd =
      box("stsd", std::string(4, '\0') + u32(entry.empty() ? 0 : 1) + (entry.empty() ? "" : box(entry, std::string(8, '\0'))));
  const std::string mdia = box("mdia", box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0')) +
                                           box("minf", box("stbl", stsd)));
  return box("trak", box("tkhd", tkhd_body) + mdia);
}

std::string ftyp() { return box("ftyp", "isom" + u32(0)); }

struct Files {
  test::TempDir tmp;
  fs::path write(const std::string& bytes) {
    // The counter is shared by every Files in the process, so no name is used twice.
    static int n = 0;
    const fs::path p = tmp / ("f" + std::to_string(++n) + ".mp4");
    test::write_file(p, bytes);
    return p;
  }
};

TEST(Mp4, RefusalsOfTheFileWalk) {
  Files f;
  const std::string moov = box("moov", mvhd(1000, 5000) + trak("vide", "avc1", 640 << 16, 360 << 16));
  struct Case {
    std::string bytes;
    const char* error;
  };
  // A file must begin with ftyp, even if a good moov follows something else. A box that claims to
  // run past the end spoils the file although a whole moov stands before it: once with a size of
  // 1000, and once with size 1, which means that a 64-bit size follows, here 999.
  const Case cases[] = {
      {"", "is not an MP4 file"},
      {"1234567", "is not an MP4 file"},
      {moov, "is not an MP4 file"},
      {box("free", "x") + moov, "is not an MP4 file"},
      {ftyp() + moov + u32(1000) + "mdat", "has no moov box (not a finished MP4)"},
      {ftyp() + box("mdat", "xx"), "has no moov box (not a finished MP4)"},
      {ftyp() + u32(1) + "mdat" + std::string(4, '\0') + u32(999) + "x", "has no moov box (not a finished MP4)"},
      {ftyp() + box("moov", box("free", "")), "has no movie header"},
      {ftyp() + box("moov", box("mvhd", std::string(10, '\0'))), "has a short movie header"},
      {ftyp() + box("moov", mvhd(1000, 1) + trak("soun", "mp4a", 0, 0)), "has no video track"},
  };
  for (const Case& c : cases) {
    auto got = check_mp4(f.write(c.bytes));
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(check_mp4(f.tmp / "missing.mp4").error(), "can't be read");
}

TEST(Mp4, FactsOfTheMovie) {
  Files f;
  // A sound track first is passed over; 1920.5 rounds to 1921.
  const std::string tracks = trak("soun", "mp4a", 0, 0) + trak("vide", "avc1", (1920u << 16) + 0x8000, 1080u << 16);
  // The moov box stands before mdat, which is what faststart reports. The length is 1500 / 600 =
  // 2.5 seconds.
  auto streamed = check_mp4(f.write(ftyp() + box("moov", mvhd(600, 1500) + tracks) + box("mdat", "data")));
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed->codec, "avc1");
  EXPECT_DOUBLE_EQ(streamed->seconds, 2.5);
  EXPECT_EQ(streamed->width, 1921u);
  EXPECT_EQ(streamed->height, 1080u);
  EXPECT_TRUE(streamed->faststart);

  // A scale of 0 would mean dividing by zero; the length is given as 0 and the file is still
  // accepted.
  auto late = check_mp4(f.write(ftyp() + box("mdat", "data") + box("moov", mvhd(0, 10) + tracks)));
  ASSERT_TRUE(late) << late.error();
  EXPECT_FALSE(late->faststart);
  EXPECT_EQ(late->seconds, 0.0);

  // No media data at all, a last box running to the end, no sample entry, a header cut short.
  auto bare = check_mp4(f.write(ftyp() + box("moov", mvhd(1, 1) + trak("vide", "", 5, 5, true)) + u32(0) + "free"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->faststart);
  EXPECT_EQ(bare->codec, "");
  EXPECT_EQ(bare->width, 0u);
}

TEST(Mp4, TheMovieBoxIsReadUpTo64MiB) {
  Files f;
  const std::string head = mvhd(1, 1) + trak("vide", "avc1", 1 << 16, 1 << 16);
  const std::size_t limit = 67'108'864;
  // The limit covers the whole moov box, so the filler is 64 MiB less the moov header, the real
  // content and the free box's own header. One byte more, as below, is refused.
  std::string moov = box("moov", head + box("free", std::string(limit - 8 - head.size() - 8, '\0')));
  ASSERT_EQ(moov.size(), limit);
  EXPECT_TRUE(check_mp4(f.write(ftyp() + moov)));
  moov = box("moov", head + box("free", std::string(limit - 8 - head.size() - 8 + 1, '\0')));
  EXPECT_EQ(check_mp4(f.write(ftyp() + moov)).error(), "has a movie header too big to read");
}

TEST(Mp4, FilesMadeByFfmpeg) {
  Files f;
  auto make = [&](const char* name, const char* extra) {
    const fs::path p = f.tmp / name;
    core::Command c;
    c.program = "ffmpeg";
    c.args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10",
              "-pix_fmt", "yuv420p", "-c:v", "libx264"};
    for (auto part : std::string_view(extra).empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"-movflags", extra})
      c.args.push_back(part);
    c.args.push_back(p.string());
    auto ran = core::run_script_with_timeout(c, "ffmpeg", 60);
    // The lambda returns a path, and gtest's ASSERT macros work only in functions that return
    // nothing, so a failed run is noted here and shows again when the file is checked.
    EXPECT_TRUE(ran && ran->success) << (ran ? ran->stderr : ran.error());
    return p;
  };
  auto fast = check_mp4(make("fast.mp4", "+faststart"));
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(fast->codec, "avc1");
  // The encoded length needn't be exactly 2 seconds, so a small difference is allowed.
  EXPECT_NEAR(fast->seconds, 2.0, 0.05);
  EXPECT_EQ(fast->width, 320u);
  EXPECT_EQ(fast->height, 240u);
  EXPECT_TRUE(fast->faststart);
  auto plain = check_mp4(make("plain.mp4", ""));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->faststart);
}

}  // namespace
}  // namespace tamlix::store
