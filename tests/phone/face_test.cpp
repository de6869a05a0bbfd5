// Her face clips on the phone, whole and by byte range, from the embedded assets.
#include "phone/face.hpp"

#include <gtest/gtest.h>

#include "frontend/asset_table.hpp"
#include "phone/phone_client.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// Turns the three possible results into text so that they fit in one table. std::get throws if the
// range is none of the kinds handled here, so a new kind cannot pass unseen.
std::string shown(const ClipRange& range) {
  if (std::holds_alternative<WholeClip>(range)) return "whole";
  if (std::holds_alternative<OutsideClip>(range)) return "416";
  const auto& part = std::get<ClipPart>(range);
  return fmt::format("{}-{}", part.first, part.last);
}

TEST(PhoneFace, Ranges) {
  // All for a clip of 300 bytes. An end past the clip is drawn in to 299, and "-100" means the
  // last 100 bytes, 200 to 299. A well-formed range with nothing in it to send is 416. What cannot
  // be read as one range of bytes, such as a list, another unit or a number too big for 64 bits,
  // is ignored and the whole clip is sent.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "whole"},
      {"bytes=0-", "0-299"},
      {" bytes=10-19 ", "10-19"},
      {"bytes=+10-+19", "10-19"},
      {"bytes=-500", "0-299"},
      {"bytes=-100", "200-299"},
      {"bytes=-0", "416"},
      {"bytes=20-10", "416"},
      {"bytes=300-", "416"},
      {"bytes=0-99999999", "0-299"},
      {"bytes=0-1,5-6", "whole"},
      {"bytes=x-5", "whole"},
      {"bytes=+-5", "whole"},
      {"bytes=-", "whole"},
      {"bytes=5", "whole"},
      {"items=0-5", "whole"},
      {"bytes=0-99999999999999999999", "whole"},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(shown(clip_range(header, 300)), want) << header.value_or("(none)");
  // An empty clip has no byte a range could name, yet the answer is the whole clip and not 416.
  EXPECT_EQ(shown(clip_range("bytes=0-5", 0)), "whole");
}

TEST(PhoneFace, ClipsOverTheLink) {
  test::IsolatedHome home;
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  const std::string token(64, 'f');
  const std::uint16_t port = test::start_test_link(home.data, home.tmp.path(), token, host);
  ASSERT_NE(port, 0);
  const auto clip = frontend::embedded_file("assets/emotes/thinking.mp4");
  // The part asked for below ends at byte 9, so the clip has to be longer than that.
  ASSERT_TRUE(clip && clip->size() > 10);
  // Extra headers must bring their own line end, because the blank line that closes the request
  // follows them directly.
  const auto get = [&](const std::string& path, const std::string& more = "") {
    return test::send_request(port, fmt::format("GET /p/{}/{} HTTP/1.1\r\nHost: x\r\n{}\r\n", token, path, more));
  };
  const auto whole = get("face/thinking.mp4");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, *clip);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Cache-Control"), "private, max-age=86400");
  // Sent once only, so no second caching rule can contradict this one.
  EXPECT_EQ(whole.count("Cache-Control"), 1u);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  const auto part = get("face/thinking.mp4", "range: bytes=2-9\r\n");
  ASSERT_EQ(part.status, 206);
  // Both ends of a range are included: 2 to 9 is 8 bytes. The header is sent in small letters
  // here, which must make no difference.
  EXPECT_EQ(part.body, clip->substr(2, 8));
  EXPECT_EQ(part.header("Content-Range"), fmt::format("bytes 2-9/{}", clip->size()));

  // The first byte asked for is the clip's size, one past its last byte. The refusal has no body
  // but still gives the size, so the player can ask again.
  const auto outside = get("face/thinking.mp4", fmt::format("Range: bytes={}-\r\n", clip->size()));
  EXPECT_EQ(outside.status, 416);
  EXPECT_EQ(outside.body, "");
  EXPECT_EQ(outside.header("Content-Range"), fmt::format("bytes */{}", clip->size()));

  // Names match by exact case and only with the ending .mp4; an unknown or empty name is simply
  // not found.
  for (const char* path : {"face/Thinking.mp4", "face/blinking.mp4", "face/.mp4", "face/idle.mov", "face/idle"})
    EXPECT_EQ(get(path).status, 404) << path;
  test::stop_test_link();
}

}  // namespace
}  // namespace tamlix::phone
