/*
 * Checks what a finished task's file can show: its kind, title, picture data, a still of a video
 * or the video's raw bytes, and which paths may be opened at all. The fixtures build on a
 * temporary home and HQ, and the functions under test are handed those places, so the user's real
 * folders are not involved. The path table tests the gate by itself, while the other tests go
 * through the preview calls. The video tests make real clips, so ffmpeg and the truncate tool must
 * be installed.
 */
#include "runs/previews.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "page_tools/preview_path.hpp"
#include "runs/task_fixture.hpp"

namespace tamlix::runs {
namespace {

using testing_support::quoted;
using testing_support::sh;

// Letter case does not matter, and both a file without an extension and one with an unlisted
// extension give no kind rather than an error.
TEST(PreviewKind, ByTheExtensionInAnyCase) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/a/b.PNG", "picture"}, {"/a/b.html", "page"}, {"/a/b.HTM", "page"},  {"/a/b.webm", "video"},
      {"/a/b.pdf", "pdf"},     {"/a/b.txt", std::nullopt}, {"/a/README", std::nullopt}, {"/a/b.svg", "picture"}};
  for (const auto& [path, kind] : cases) EXPECT_EQ(preview_kind(path), kind) << path;
}

// An empty optional means that no title is expected, which is not the same as an empty title.
struct TitleCase {
  std::string page;
  std::optional<std::string> title;
};

class PageTitleTable : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PageTitleTable, TakesTheTitleElseTheFirstHeading) { EXPECT_EQ(page_title(GetParam().page), GetParam().title); }

// A title of nothing but white space counts as missing, so the h1 is used with its inner tags
// removed and its entities decoded. A title that never closes gives nothing. The cut is at 140
// characters: 139 letters and an é are kept whole although they take 141 bytes, and only the "yy"
// goes.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTitleTable,
    ::testing::Values(
        TitleCase{"<html><TITLE lang=en>Roman &amp; Greek\n  </title>", "Roman & Greek"},
        TitleCase{"<title>\n</title><h1 class=x>The <b>Shop</b> &mdash; Home</h1>", "The Shop — Home"},
        TitleCase{"<title>It&#39;s &quot;ok&quot; &middot; a > b</title>", "It's \"ok\" · a b"},
        TitleCase{"<p>nothing</p>", std::nullopt}, TitleCase{"<title>never closed", std::nullopt},
        TitleCase{"<title>" + std::string(200, 'x') + "</title>", std::string(140, 'x')},
        TitleCase{"<title>" + std::string(139, 'x') + "é" + "yy</title>", std::string(139, 'x') + "é"}));

class PreviewTest : public testing_support::TaskHome {
 protected:
  PreviewPlaces places() const { return PreviewPlaces{home, hq}; }
};

TEST_F(PreviewTest, PicturesPagesAndPdfs) {
  test::write_file(home / "art/Logo.PNG", "\x89PNG..");
  auto picture = result_preview_in(places(), (home / "art/Logo.PNG").string());
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->kind, "picture");
  EXPECT_EQ(picture->data_url, "data:image/png;base64," + core::base64_encode("\x89PNG.."));
  // One byte for the escape, three letters and two dots.
  EXPECT_EQ(picture->bytes, 6u);
  EXPECT_EQ(picture->title, std::nullopt);

  test::write_file(hq / "site/index.html", "<title>Garden shop</title>");
  // The file was written under hq but is asked for through the tilde, so this relies on the
  // fixture's HQ being the folder HQ inside home.
  auto page = result_preview_in(places(), "~/HQ/site/index.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->kind, "page");
  EXPECT_EQ(page->title, "Garden shop");
  EXPECT_EQ(page->data_url, std::nullopt);

  test::write_file(home / "doc/a.pdf", "%PDF");
  auto pdf = result_preview_in(places(), (home / "doc/a.pdf").string());
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->kind, "pdf");
  EXPECT_EQ(pdf->data_url, std::nullopt);
  EXPECT_EQ(pdf->title, std::nullopt);
  // Missing values are written as null instead of being left out, so a reader finds the same keys
  // for each kind.
  EXPECT_EQ(core::json::write_compact(*pdf), R"({"kind":"pdf","data_url":null,"title":null,"bytes":4})");

  // This file was never written, yet the answer is about its kind: the extension is judged before
  // the file is looked for.
  EXPECT_EQ(result_preview_in(places(), (home / "doc/a.txt").string()).error(), "not a page, picture or video");
}

// A picture over the limit is not an error. Its kind and size still come back, only the data is
// left out, so a caller has to check data_url before showing it.
TEST_F(PreviewTest, PictureSizeLimitIsInclusive) {
  test::write_file(home / "big/exact.png", std::string(PICTURE_PREVIEW_MAX_BYTES, 'a'));
  test::write_file(home / "big/over.png", std::string(PICTURE_PREVIEW_MAX_BYTES + 1, 'a'));
  auto exact = result_preview_in(places(), (home / "big/exact.png").string());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->data_url.has_value());
  auto over = result_preview_in(places(), (home / "big/over.png").string());
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->data_url, std::nullopt);
  EXPECT_EQ(over->kind, "picture");
  EXPECT_EQ(over->bytes, PICTURE_PREVIEW_MAX_BYTES + 1);
}

// The title's text alone fills PAGE_HEAD_BYTES, so its closing tag lies beyond the part that is
// read. It then counts as never closed, and the heading in front of it is taken.
TEST_F(PreviewTest, ATitleClosedPastTheHeadFallsBackToTheHeading) {
  test::write_file(home / "p/long.html",
                   "<h1>Heading</h1><title>" + std::string(PAGE_HEAD_BYTES, 'x') + "</title>");
  auto page = result_preview_in(places(), (home / "p/long.html").string());
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->title, "Heading");
}

struct PathCase {
  std::string name;
  std::string path;  // "~/..." or a path below the temporary folder given as "@/..."
  std::string error;  // empty: accepted
};

// PreviewTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in testing::Test a second time.
class PreviewPathTable : public PreviewTest, public ::testing::WithParamInterface<PathCase> {};

// All the files and links are made for each case, so a refusal comes from the path's own rule and
// not from a file that isn't there. Only "missing" names a file that was left out.
TEST_P(PreviewPathTable, HoldsPreviewsToTheHomeFolderAndHq) {
  test::write_file(home / "ok/pic.png", "p");
  test::write_file(home / ".ssh/id.png", "p");
  test::write_file(home / "Library/doc.pdf", "p");
  test::write_file(home / "ok/api_token.png", "p");
  test::write_file(home / "ok/token-guide.md", "p");
  test::write_file(tmp.path() / "elsewhere/pic.png", "p");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", home / "linked");
  std::filesystem::create_symlink(home / "ok/pic.png", home / "ok/link.png");
  std::string path = GetParam().path;
  // Only the @ is dropped and the slash stays, so "@/elsewhere/pic.png" becomes the temporary
  // folder followed by /elsewhere/pic.png.
  if (path.starts_with("@/")) path = tmp.path().string() + path.substr(1);
  auto checked = page_tools::check_preview_path(path, home, hq);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(checked) << GetParam().name << ": " << checked.error();
  } else {
    ASSERT_FALSE(checked) << GetParam().name;
    std::string want = GetParam().error;
    // The mark may stand anywhere in the expected error, and again just the one character is
    // replaced.
    if (auto at = want.find("@/"); at != std::string::npos) want.replace(at, 1, tmp.path().string());
    EXPECT_EQ(checked.error(), want) << GetParam().name;
  }
}

// "climbs" and "outside" lead to the same file, as ok/../.. ends in the folder above home, but the
// climbing is reported first. Both link cases are refused for the link itself; link.png even
// points at a picture that is accepted under its own name. The case names become part of the test
// names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, PreviewPathTable,
    ::testing::Values(
        PathCase{"plain", "  ~/ok/pic.png ", ""},
        PathCase{"markdown_named_token", "~/ok/token-guide.md", ""},
        PathCase{"relative", "ok/pic.png", "only a full path (/… or ~/…) can be opened"},
        PathCase{"home_itself", "~/", "that is your home folder, not a page"},
        PathCase{"outside", "@/elsewhere/pic.png", "that file is outside your home folder and HQ"},
        PathCase{"climbs", "~/ok/../../elsewhere/pic.png", "that path climbs out of where it points"},
        PathCase{"hidden_tool_folder", "~/.ssh/id.png", "that folder is never opened"},
        PathCase{"library", "~/Library/doc.pdf", "that folder is never opened"},
        PathCase{"private_name", "~/ok/api_token.png", "that file's name says it holds something private"},
        PathCase{"missing", "~/ok/gone.png", "@/home/ok/gone.png isn't there"},
        PathCase{"link_named", "~/ok/link.png", "that is not a plain file"},
        PathCase{"through_linked_folder", "~/linked/pic.png", "that path goes through a link"}),
    [](const auto& info) { return info.param.name; });

class VideoTest : public PreviewTest {
 protected:
  // Each clip is 320 by 240 at ten frames a second, and the sizes expected of the stills follow
  // from that.
  std::filesystem::path make_video(const std::string& name, int secs) {
    const auto path = home / "vid" / name;
    std::filesystem::create_directories(path.parent_path());
    sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=" + std::to_string(secs) +
       ":size=320x240:rate=10 -pix_fmt yuv420p " + quoted(path));
    return path;
  }

  // The JPEG's height and width from its frame header.
  static std::pair<int, int> jpeg_size(const std::string& jpeg) {
    // The first two bytes are the start marker, which has no length field, so the walk begins
    // behind them.
    std::size_t i = 2;
    while (i + 9 < jpeg.size()) {
      const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
      const std::size_t len = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
      // C0 to C2 are frame headers. Behind the marker come two bytes of length and one of
      // precision, so the height is at i + 5 and the width at i + 7, high byte first: 00 60 is 96.
      if (marker >= 0xC0 && marker <= 0xC2) {
        auto at = [&](std::size_t k) { return (static_cast<unsigned char>(jpeg[k]) << 8) | static_cast<unsigned char>(jpeg[k + 1]); };
        return {at(i + 5), at(i + 7)};
      }
      // The stored length counts its own two bytes but not the marker's two.
      i += 2 + len;
    }
    return {0, 0};
  }
};

// Two seconds is where both rules meet at 1.0. Zero, negative and NaN durations all give the very
// start.
TEST(StillTime, HalfOfAShortVideoElseOneSecond) {
  const std::vector<std::pair<double, double>> cases{{1.0, 0.5}, {10.0, 1.0}, {2.0, 1.0}, {0.0, 0.0}, {-3.0, 0.0},
                                                     {std::numeric_limits<double>::quiet_NaN(), 0.0}};
  for (const auto& [duration, at] : cases) EXPECT_DOUBLE_EQ(still_time(duration), at) << duration;
}

TEST_F(VideoTest, AStillIsASmallJpeg) {
  for (int secs : {1, 10}) {
    const auto video = make_video("clip" + std::to_string(secs) + ".mp4", secs);
    auto still = result_preview_still_in(places(), video.string());
    ASSERT_TRUE(still) << still.error();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(still->starts_with(prefix));
    const auto jpeg = core::base64_decode(std::string_view(*still).substr(prefix.size()));
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8"));
    const auto [h, w] = jpeg_size(*jpeg);
    // The still keeps the clip's shape: 320 by 240 is 4 to 3, and 128 * 3 / 4 is 96.
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 96);
  }
  test::write_file(home / "vid/pic.png", "p");
  EXPECT_EQ(result_preview_still_in(places(), (home / "vid/pic.png").string()).error(), "not a video");
  // The name passes as a video, so this failure has to come from reading the contents.
  test::write_file(home / "vid/broken.mp4", "not a video at all");
  EXPECT_FALSE(result_preview_still_in(places(), (home / "vid/broken.mp4").string()));
}

TEST_F(VideoTest, BytesUpToTheLimitAndAStillBeyondIt) {
  const auto video = make_video("clip.mp4", 1);
  auto bytes = result_preview_bytes_in(places(), video.string());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, test::read_all(video));

  // Padded past 48 MiB: too big to send, still fine for a still.
  const auto big = home / "vid/big.mp4";
  // With faststart the index sits ahead of the pictures, so the zeros that truncate adds at the
  // end don't get between a reader and what it needs.
  sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -pix_fmt yuv420p "
     "-movflags +faststart " + quoted(big));
  sh("truncate -s " + std::to_string(VIDEO_BYTES_MAX + 1) + " " + quoted(big));
  EXPECT_EQ(result_preview_bytes_in(places(), big.string()).error(), "too big to preview");
  auto still = result_preview_still_in(places(), big.string());
  EXPECT_TRUE(still) << still.error();
  // No such file exists; as with previews, the kind is refused first.
  EXPECT_EQ(result_preview_bytes_in(places(), (home / "vid/x.html").string()).error(), "not a video");
}

}  // namespace
}  // namespace tamlix::runs
