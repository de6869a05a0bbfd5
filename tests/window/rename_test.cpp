/*
 * Checks how rename requests are appended to a Markdown queue inside the HQ folder. The first
 * request creates the folders and the file with its heading, and later ones add a line each. The
 * names come from a page, so the tests also cover text that could forge a line and links that
 * could lead the write out of HQ.
 */
#include "window/rename.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace {

// Where the librarian reads the requests: note "Team", not "Teams".
std::filesystem::path requests_file(const std::filesystem::path& hq) { return hq / "Team/Library/RENAME-REQUESTS.md"; }

}  // namespace

TEST(WindowRename, FirstRequestWritesTheHeadingThenOnlyLinesFollow) {
  TempDir hq;
  ASSERT_TRUE(append_rename_request(hq.path(), "Teams/Game", "Game", "Big \"Game\" \xE2\x86\x92 2"));
  ASSERT_TRUE(append_rename_request(hq.path(), "Teams/Site", "Site", "Web"));
  std::string text = read_all(requests_file(hq.path()));
  auto first_line = text.find("- [ ]");
  ASSERT_NE(first_line, std::string::npos);
  // The heading's 17 bytes and two line breaks make 19; the paragraph with its two line breaks
  // makes 465. The first request thus starts at byte 484.
  EXPECT_EQ(first_line, 19u + 465u) << "the heading, an empty line, the paragraph and an empty line";
  EXPECT_TRUE(text.starts_with("# Rename requests\n\nAppend-only queue"));
  // Quotes inside a name are written as they are, without escaping.
  EXPECT_NE(text.find("\xC2\xB7 path `Teams/Game` \xC2\xB7 \"Game\" \xE2\x86\x92 \"Big \"Game\" \xE2\x86\x92 2\" "
                      "(requested from Tamlix)\n"),
            std::string::npos);
  // The search starts at 1 to pass over the heading at 0, so a hit would be a second heading.
  EXPECT_EQ(text.find("# Rename requests", 1), std::string::npos);
  EXPECT_NE(text.find("\"Site\" \xE2\x86\x92 \"Web\" (requested from Tamlix)\n"), std::string::npos);
}

TEST(WindowRename, NamesFromThePageCannotBreakTheLine) {
  TempDir hq;
  ASSERT_TRUE(append_rename_request(hq.path(), "Teams/A\n- [x] forged", "A\r\n", "B\t\x1b[31m\xC2\x85"));
  std::string text = read_all(requests_file(hq.path()));
  std::string lines = text.substr(19 + 465);
  // Control characters are dropped while the printable rest stays: "- [x] forged" remains inside
  // the path, and "[31m" outlives its escape byte. One request therefore ends in exactly one line
  // break.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  EXPECT_NE(lines.find("path `Teams/A- [x] forged` \xC2\xB7 \"A\" \xE2\x86\x92 \"B[31m\""), std::string::npos) << lines;
}

TEST(WindowRename, AnHqThatCannotHoldTheFileAnswersTheSystemError) {
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  auto r = append_rename_request(dir / "not-a-folder", "p", "a", "b");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
}

// The HQ folder comes from the page: a link inside it does not carry the
// request, or the folders made for it, out of HQ.
TEST(WindowRename, ALinkInsideHqIsNotFollowed) {
  TempDir tmp;
  const auto hq = tmp.path() / "HQ";
  std::filesystem::create_directories(hq / "Team");
  std::filesystem::create_directories(tmp.path() / "elsewhere");
  write_file(tmp.path() / "outside.md", "kept");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", hq / "Team" / "Library");
  auto through_folder = append_rename_request(hq, "p", "a", "b");
  ASSERT_FALSE(through_folder);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));

  // This removes the link itself and not its target, so a real folder can take its place and the
  // file alone is a link in the second half.
  std::filesystem::remove(hq / "Team" / "Library");
  std::filesystem::create_directories(hq / "Team" / "Library");
  std::filesystem::create_symlink(tmp.path() / "outside.md", requests_file(hq));
  auto through_file = append_rename_request(hq, "p", "a", "b");
  ASSERT_FALSE(through_file);
  // Error 40 is ELOOP on Linux, the answer when an open that must not follow links meets one.
  EXPECT_NE(through_file.error().find("(os error 40)"), std::string::npos) << through_file.error();
  EXPECT_EQ(read_all(tmp.path() / "outside.md"), "kept");
}
