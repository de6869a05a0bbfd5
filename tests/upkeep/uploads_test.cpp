// The uploads folder's names, types, ids and attachment lines.
#include "upkeep/uploads.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

TEST(Uploads, SafeNames) {
  struct Case {
    std::string sent, type, want;
  };
  const std::string long_stem(100, 'a');
  const std::vector<Case> cases = {
      {"photo.png", "", "photo.png"},
      {"C:\\Users\\me\\scan 1.pdf", "", "scan 1.pdf"},
      {"../../etc/passwd", "", "passwd"},
      {"caf\xc3\xa9 (1).jpg", "", "caf_ _1_.jpg"},
      {"bad\xff.txt", "", "bad_.txt"},
      {"...hidden...", "", "hidden"},
      {"", "", "attachment"},
      {"...", "image/png", "attachment.png"},
      {"IMG_0001", " IMAGE/JPEG ; q=1", "IMG_0001.jpg"},
      {"clip", "video/quicktime", "clip.mov"},
      {"notes", "text/html", "notes"},
      {"heif", "image/heif", "heif.heif"},
      {long_stem + ".jpeg", "", std::string(75, 'a') + ".jpeg"},
      {long_stem, "", std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_upload_name(c.sent, c.type), c.want) << c.sent;
}

TEST(Uploads, MimeTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.heif", "image/heic"}, {"a.m4v", "video/mp4"},
      {"a.mov", "video/quicktime"}, {"a.pdf", "application/pdf"}, {"a.log", "text/plain"},
      {"a.zip", "application/zip"}, {".png", "application/octet-stream"}, {"png", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(upload_mime(name), want) << name;
}

TEST(Uploads, IdsNameOnlyRealFilesInTheirDateFolder) {
  test::TempDir data;
  test::write_file(data / "uploads/2026-01-31/0123abcd-photo.png", "png");
  test::write_file(data / "secret.txt", "no");
  std::filesystem::create_directories(data / "uploads/2026-01-31/0123abcd-folder");
  std::filesystem::create_symlink(data / "secret.txt", data / "uploads/2026-01-31/0123abcd-link.txt");
  EXPECT_EQ(uploads_path(data.path(), "2026-01-31/0123abcd-photo.png"), data / "uploads/2026-01-31/0123abcd-photo.png");
  for (const char* id : {"2026-01-31/0123abcd-missing.png", "2026-01-31/0123abcd-folder", "2026-01-31/0123abcd-link.txt",
                         "2026-1-31/0123abcd-photo.png", "2026/01/31/0123abcd-photo.png", "2026-01-31/0123abcg-photo.png",
                         "2026-01-31/0123abcd_photo.png", "2026-01-31/0123abcd-", "2026-01-31/0123abcd-.hidden",
                         "2026-01-31/0123abcd-x/../../../secret.txt", "2026-01-31", ""})
    EXPECT_EQ(uploads_path(data.path(), id), std::nullopt) << id;
  EXPECT_EQ(uploads_path(data.path(), "2026-01-31/0123abcd-" + std::string(92, 'n')), std::nullopt);
}

TEST(Uploads, AttachmentLines) {
  const std::filesystem::path at = "/d/uploads/2026-01-31/0123abcd-x";
  EXPECT_EQ(line_for("Photo.PNG", at, 0), "attached picture: Photo.PNG (1 KB) at /d/uploads/2026-01-31/0123abcd-x");
  EXPECT_EQ(line_for("a.pdf", at, 1025), "attached pdf: a.pdf (2 KB) at " + at.string());
  EXPECT_EQ(line_for("a.zip", at, 1048575), "attached file: a.zip (1024 KB) at " + at.string());
  EXPECT_EQ(line_for("a.heic", at, 1048576), "attached picture: a.heic (1.0 MB) at " + at.string());
  EXPECT_EQ(line_for("notes", at, 5 * 1048576 + 524288), "attached file: notes (5.5 MB) at " + at.string());
}

}  // namespace
}  // namespace tamlix::upkeep
