// The uploads folder's names, types, ids and attachment lines.
#include "upkeep/uploads.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"
#include "upkeep/commands.hpp"
#include "window/gtk/picture_codec.hpp"

namespace tamlix::upkeep {
namespace {

// safe_upload_name takes the name as sent and the declared type, and gives a name of at most 80
// characters. Slash and backslash both end a folder part, so what follows the last one remains.
// Leading dots and blanks go, while the closing dots of "...hidden..." stay.
TEST(Uploads, SafeNames) {
  struct Case {
    std::string sent, type, want;
  };
  const std::string long_stem(100, 'a');
  // An é is two bytes but gives one underscore. The type supplies an extension for a name without
  // one, whatever its case, blanks or parameters; text/html supplies none. Shortening cuts the
  // stem and keeps the extension: 116 b's and ".JPG" become 76 b's and ".jpg", 80 in all.
  const std::vector<Case> cases = {
      {"photo.png", "", "photo.png"},
      {"C:\\Users\\me\\scan 1.pdf", "", "scan 1.pdf"},
      {"../../etc/passwd", "", "passwd"},
      {"caf\xc3\xa9 (1).jpg", "", "caf_ _1_.jpg"},
      {"bad\xff.txt", "", "bad_.txt"},
      {"...hidden...", "", "hidden..."},
      {"  .notes.md  ", "", "notes.md"},
      {"R\xc3\xa9sum\xc3\xa9 (final)!.pdf", "", "R_sum_ _final__.pdf"},
      {"notes", "text/plain; charset=utf-8", "notes.txt"},
      {std::string(116, 'b') + ".JPG", "", std::string(76, 'b') + ".jpg"},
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
  // The type comes from what follows the last dot, so "a.tar.gz" is looked up as gz and falls back
  // to application/octet-stream. The dot that starts ".png" doesn't begin an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.heif", "image/heic"}, {"a.m4v", "video/mp4"},
      {"a.mov", "video/quicktime"}, {"a.pdf", "application/pdf"}, {"a.log", "text/plain"},
      {"a.zip", "application/zip"}, {".png", "application/octet-stream"}, {"png", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(upload_mime(name), want) << name;
}

// An id is a date folder, a slash, eight hex digits, a dash and a name. uploads_path answers
// nullopt unless it has that shape and a real file stands there.
TEST(Uploads, IdsNameOnlyRealFilesInTheirDateFolder) {
  test::TempDir data;
  test::write_file(data / "uploads/2026-01-31/0123abcd-photo.png", "png");
  test::write_file(data / "secret.txt", "no");
  // The folder and the link both have well-formed ids, so what refuses them is the kind of entry
  // on disk. A check that followed links would accept the second.
  std::filesystem::create_directories(data / "uploads/2026-01-31/0123abcd-folder");
  std::filesystem::create_symlink(data / "secret.txt", data / "uploads/2026-01-31/0123abcd-link.txt");
  EXPECT_EQ(uploads_path(data.path(), "2026-01-31/0123abcd-photo.png"), data / "uploads/2026-01-31/0123abcd-photo.png");
  // In the id ending in x/../../../secret.txt, the first .. undoes x and the next two leave the
  // date folder and uploads, so the path would end at the secret.txt written above.
  for (const char* id : {"2026-01-31/0123abcd-missing.png", "2026-01-31/0123abcd-folder", "2026-01-31/0123abcd-link.txt",
                         "2026-1-31/0123abcd-photo.png", "2026/01/31/0123abcd-photo.png", "2026-01-31/0123abcg-photo.png",
                         "2026-01-31/0123abcd_photo.png", "2026-01-31/0123abcd-", "2026-01-31/0123abcd-.hidden",
                         "2026-01-31/0123abcd-x/../../../secret.txt", "2026-01-31", ""})
    EXPECT_EQ(uploads_path(data.path(), id), std::nullopt) << id;
  EXPECT_EQ(uploads_path(data.path(), "2026-01-31/0123abcd-" + std::string(92, 'n')), std::nullopt);
}

// Sizes round up to whole kilobytes with a floor of 1: 0 bytes reads 1 KB, 1025 reads 2 KB, and
// 1048575 still reads 1024 KB. From 1048576 bytes the unit is MB with one decimal. The kind
// follows the name's extension, not the path.
TEST(Uploads, AttachmentLines) {
  const std::filesystem::path at = "/d/uploads/2026-01-31/0123abcd-x";
  EXPECT_EQ(line_for("Photo.PNG", at, 0), "attached picture: Photo.PNG (1 KB) at /d/uploads/2026-01-31/0123abcd-x");
  EXPECT_EQ(line_for("a.pdf", at, 1025), "attached pdf: a.pdf (2 KB) at " + at.string());
  EXPECT_EQ(line_for("a.zip", at, 1048575), "attached file: a.zip (1024 KB) at " + at.string());
  EXPECT_EQ(line_for("a.heic", at, 1048576), "attached picture: a.heic (1.0 MB) at " + at.string());
  EXPECT_EQ(line_for("notes", at, 5 * 1048576 + 524288), "attached file: notes (5.5 MB) at " + at.string());
}

namespace fs = std::filesystem;

constexpr std::string_view kDay = "2026-01-31";

// Folders aren't counted, so an empty date folder adds nothing. The error_code forms make a
// missing folder count as 0 instead of throwing.
std::size_t files_under(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

// Key names are judged in either case and after cleaning, so .env.local is refused although its
// first dot is already gone. The date is checked because it names a folder, and "2026-01-31/.."
// would climb out of it.
TEST(Uploads, RefusedFilesLeaveNothingBehind) {
  test::TempDir data;
  const struct {
    std::string name;
    std::size_t size;
    std::string_view date;
    std::string error;
  } cases[] = {
      {"a.txt", 0, kDay, "that file is empty."},
      {"big.bin", kMaxUpload + 1, kDay, "that file is 50 MB; one file can be at most 50 MB."},
      {"../secret/ID_RSA", 3, kDay, "ID_RSA looks like a key or an .env file — those never go to her."},
      {".env.local", 3, kDay, "env.local looks like a key or an .env file — those never go to her."},
      {"server.PEM", 3, kDay, "server.PEM looks like a key or an .env file — those never go to her."},
      {"a.txt", 3, "2026-1-31", "bad date"},
      {"a.txt", 3, "2026-01-31/..", "bad date"},
  };
  for (const auto& c : cases) {
    auto kept = keep_upload(data.path(), c.name, "", std::string(c.size, 'x'), c.date);
    ASSERT_FALSE(kept) << c.name;
    EXPECT_EQ(kept.error(), c.error);
  }
  EXPECT_EQ(files_under(data.path()), 0u);
}

// The size is exactly kMaxUpload, the largest that passes, and env.txt shows that the word env
// alone doesn't get a name refused.
TEST(Uploads, AKeptFileIsPrivateWholeAndFoundAgainByItsId) {
  test::TempDir data;
  const std::string bytes(kMaxUpload, 'z');
  auto kept = keep_upload(data.path(), "C:\\scans\\env.txt", "", bytes, kDay);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->name, "env.txt");
  EXPECT_EQ(kept->kind, "file");
  EXPECT_EQ(kept->size, kMaxUpload);
  EXPECT_TRUE(kept->id.starts_with("2026-01-31/")) << kept->id;
  EXPECT_TRUE(kept->id.ends_with("-env.txt")) << kept->id;
  EXPECT_EQ(uploads_path(data.path(), kept->id), kept->path);
  EXPECT_EQ(test::mode_of(kept->path) & 0777, 0600u);
  EXPECT_TRUE(test::read_all(kept->path) == bytes);
  EXPECT_EQ(upload_kind("x.PDF"), "pdf");
  EXPECT_EQ(upload_kind("x.webp"), "picture");
  EXPECT_EQ(extension_of(".bashrc"), "");
  EXPECT_EQ(extension_of("a.TAR.GZ"), "gz");
  EXPECT_EQ(upload_tag().size(), 8u);
  EXPECT_TRUE(core::one_of(upload_date().substr(0, 2), {"20", "21"})) << upload_date();
}

// A picture the window's codec reads, under a HEIC name as a phone would send it.
const std::string kPng = *core::base64_decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

TEST(Uploads, AHeicPictureIsKeptAsAJpegWhenItCanBe) {
  test::TempDir data;
  // This upload must come before the window is set up: with no codec on the port, the file is kept
  // under its HEIC name and the upload still succeeds.
  auto without_codec = keep_upload(data.path(), "IMG_0001.HEIC", "image/heic", kPng, kDay);
  ASSERT_TRUE(without_codec) << without_codec.error();
  EXPECT_EQ(without_codec->name, "IMG_0001.HEIC");

  test::InlineWindow window{[](core::WindowPort& port) {
    port.measure_picture = window::gtk::measure_picture;
    port.picture_to_jpeg = window::gtk::picture_to_jpeg;
  }};
  auto converted = keep_upload(data.path(), "IMG_0001.HEIC", "image/heic", kPng, kDay);
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(converted->name, "IMG_0001.jpg");
  EXPECT_TRUE(converted->id.ends_with("-IMG_0001.jpg")) << converted->id;
  EXPECT_TRUE(test::read_all(converted->path).starts_with("\xFF\xD8")) << "a JPEG";
  EXPECT_EQ(converted->size, fs::file_size(converted->path));
  EXPECT_EQ(test::mode_of(converted->path) & 0777, 0600u);
  // The two are the unconverted HEIC from the first upload and the new JPEG.
  EXPECT_EQ(files_under(data / "uploads"), 2u) << "the HEIC it came from is gone";

  // A picture that can't be converted isn't a failed upload: the bytes stay as they came, under
  // the name they came with.
  auto broken = keep_upload(data.path(), "IMG_0002.heif", "", "not a picture", kDay);
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->name, "IMG_0002.heif");
  EXPECT_EQ(test::read_all(broken->path), "not a picture");
}

TEST(Uploads, AMessageNamesTheUploadsFolder) {
  test::TempDir data;
  // A match needs something after the folder's path, so the bare folder further down gives
  // nothing.
  const std::string inside = "look at " + (data / "uploads/2026-01-31/0123abcd-a.png").string();
  EXPECT_FALSE(uploads_dir_named_in(data.path(), inside)) << "no folder yet";
  fs::create_directories(data / "uploads");
  EXPECT_EQ(uploads_dir_named_in(data.path(), inside), data / "uploads");
  EXPECT_FALSE(uploads_dir_named_in(data.path(), "look at " + (data / "uploads").string()));
  EXPECT_FALSE(uploads_dir_named_in(data.path(), "nothing here"));
}

core::Call drop(std::variant<core::json::Json, core::Bytes> args, std::vector<std::pair<std::string, std::string>> headers) {
  core::Call call;
  call.name = "attach_file";
  call.args = std::move(args);
  call.headers = std::move(headers);
  return call;
}

TEST(Uploads, TheComposersDropIsKeptAndNamedOnItsLine) {
  test::IsolatedHome home;
  // Stops here if the data folder isn't the test's own, before attach_file writes anything.
  ASSERT_EQ(core::app_config_dir(), home.data) << "the test's own data folder";
  // Header names match in either case. The file name is percent-decoded before it is cleaned: %20
  // becomes a space, which stays, and %E2%80%94 becomes one dash character, which turns into a
  // single underscore.
  auto attached = attach_file(drop(core::Bytes{"%PDF-1.4 pages"}, {{"X-File-Name", "my%20plan%E2%80%94v2.pdf"},
                                                                    {"x-file-type", "application/pdf"}}));
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(attached->name, "my plan_v2.pdf");
  EXPECT_EQ(attached->size, 14u);
  EXPECT_EQ(attached->kind, "pdf");
  EXPECT_TRUE(attached->line.starts_with("attached pdf: my plan_v2.pdf (1 KB) at " + (home.data / "uploads/").string()))
      << attached->line;
  const fs::path stored = attached->line.substr(attached->line.find(" at ") + 4);
  EXPECT_EQ(test::read_all(stored), "%PDF-1.4 pages");

  auto unnamed = attach_file(drop(core::Bytes{"png"}, {{"x-file-name", "caf\xC3\xA9.png"}, {"x-file-type", "image/png"}}));
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(unnamed->name, "attachment.png") << "a header that isn't plain ASCII counts as absent";

  EXPECT_EQ(attach_file(drop(core::json::Json::object(), {})).error(), "no file came with that drop.");
  EXPECT_EQ(attach_file(drop(core::Bytes{""}, {{"x-file-name", "a.txt"}})).error(), "that file is empty.");
  EXPECT_EQ(attach_file(drop(core::Bytes{"k"}, {{"x-file-name", "id_ed25519"}})).error(),
            "id_ed25519 looks like a key or an .env file — those never go to her.");
  EXPECT_EQ(files_under(home.data / "uploads"), 2u);
}

}  // namespace
}  // namespace tamlix::upkeep
