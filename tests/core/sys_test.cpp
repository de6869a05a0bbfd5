#include "core/sys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

bool closes_on_exec(const sys::Fd& fd) { return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0; }

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(Sys, FailuresNameTheStepThePathAndTheReason) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  EXPECT_EQ(sys::rename(tmp / "a", tmp / "b").error(),
            "could not rename " + t + "/a to " + t + "/b: No such file or directory (os error 2)");
  EXPECT_EQ(sys::open(tmp / "none", {}).error(), "could not open " + t + "/none: No such file or directory (os error 2)");
  EXPECT_EQ(sys::open(tmp / "none", {.what = "read"}).error(),
            "could not read " + t + "/none: No such file or directory (os error 2)");
  EXPECT_EQ(sys::remove_dir(tmp / "none").error(),
            "could not remove the folder " + t + "/none: No such file or directory (os error 2)");
  EXPECT_EQ(sys::make_dir(tmp / "no/deeper", 0700).error(),
            "could not create the folder " + t + "/no/deeper: No such file or directory (os error 2)");
  EXPECT_EQ(sys::stat(tmp / "none", false).error(),
            "could not look at " + t + "/none: No such file or directory (os error 2)");

  // The answers that are not failures: a missing file asked for with
  // missing_ok, a folder that is there already.
  auto missing = sys::open(tmp / "none", {.missing_ok = true});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(sys::make_dir(tmp / "d", 0700), true);
  EXPECT_EQ(sys::make_dir(tmp / "d", 0700), false);
}

TEST(Sys, DescriptorsAreClosedOnExecAndWhenDropped) {
  TempDir tmp;
  write_file(tmp / "f", "abc");
  int number = -1;
  {
    auto fd = sys::open(tmp / "f", {});
    ASSERT_TRUE(fd);
    EXPECT_TRUE(closes_on_exec(*fd));
    number = fd->get();
    EXPECT_EQ(sys::read_all(*fd, 2, tmp / "f").value(), "ab");
    auto dir = sys::open(tmp.path(), {.flags = O_RDONLY | O_DIRECTORY});
    ASSERT_TRUE(dir);
    EXPECT_TRUE(closes_on_exec(*dir));
    auto inside = sys::open_at(*dir, tmp.path(), "g", {.flags = O_WRONLY | O_CREAT | O_EXCL, .mode = 0600});
    ASSERT_TRUE(inside);
    EXPECT_TRUE(closes_on_exec(*inside));
    ASSERT_TRUE(sys::write_all(*inside, "xyz", tmp / "g"));
    ASSERT_TRUE(sys::fsync(*inside, tmp / "g"));
    ASSERT_TRUE(sys::fsync(*dir, tmp.path()));
    ASSERT_TRUE(inside->close(tmp / "g"));
    EXPECT_FALSE(*inside);
    ASSERT_TRUE(sys::rename_at(*dir, tmp.path(), "g", "h"));
    EXPECT_EQ(read_all(tmp / "h"), "xyz");
    auto beneath = sys::open_beneath(tmp.path(), "h", {});
    ASSERT_TRUE(beneath);
    EXPECT_TRUE(closes_on_exec(*beneath));
  }
  EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "the descriptor was left open";
}

// A folder named from outside: nothing below it is reached through a link or
// a "..", whether the kernel has openat2 or the walk one step at a time is used.
TEST(Sys, OpeningBelowAnOutsideFolderNeverLeavesIt) {
  TempDir tmp;
  const fs::path root = tmp / "HQ";
  write_file(root / "Log/x.md", "inside");
  write_file(tmp / "secret.md", "outside");
  fs::create_directory_symlink(tmp.path(), root / "up");
  fs::create_directory_symlink(root / "Log", root / "back");
  fs::create_symlink(tmp / "secret.md", root / "QUEUE.md");
  fs::create_directory_symlink(root, tmp / "link-to-HQ");

  using Opener = Result<sys::Fd> (*)(const fs::path&, const fs::path&, const sys::Open&);
  for (Opener open : {&sys::open_beneath, &sys::open_beneath_by_steps}) {
    struct Case {
      fs::path root, rest;
      std::optional<std::string> text;  // none: refused
    } cases[] = {
        {root, "Log/x.md", "inside"},
        {root, "Log//./x.md", "inside"},
        {tmp / "link-to-HQ", "Log/x.md", "inside"},  // the folder itself may be reached through a link
        {root, "up/secret.md", std::nullopt},
        {root, "back/x.md", std::nullopt},  // a link that points back inside is still a link
        {root, "QUEUE.md", std::nullopt},
        {root, "../secret.md", std::nullopt},
        {root, "Log/../Log/x.md", std::nullopt},
        {root, tmp / "secret.md", std::nullopt},
    };
    for (const auto& c : cases) {
      auto fd = open(c.root, c.rest, {.what = "read"});
      if (!c.text) {
        EXPECT_FALSE(fd) << c.rest;
        continue;
      }
      ASSERT_TRUE(fd) << c.rest << ": " << fd.error();
      EXPECT_EQ(sys::read_all(*fd, 100, c.rest).value(), *c.text);
    }
    EXPECT_EQ(open(root, "../secret.md", {.what = "read"}).error(),
              "could not read " + (root / "../secret.md").string() + ": it does not lie within " + root.string());
    EXPECT_NE(open(root, "QUEUE.md", {}).error().find("(os error 40)"), std::string::npos);
    auto missing = open(root, "none/x.md", {.missing_ok = true});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    EXPECT_EQ(open(root, "Log/none.md", {}).error(),
              "could not open " + (root / "Log/none.md").string() + ": No such file or directory (os error 2)");
    auto made = open(root, "Log/new.md", {.flags = O_WRONLY | O_CREAT, .mode = 0600});
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(sys::write_all(*made, "new", root / "Log/new.md"));
    EXPECT_EQ(read_all(root / "Log/new.md"), "new");
    fs::remove(root / "Log/new.md");
  }
}

TEST(Sys, FoldersMadeBelowAnOutsideFolderStayInIt) {
  TempDir tmp;
  const fs::path root = tmp / "HQ";
  fs::create_directories(root);
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root / "Team");
  EXPECT_NE(sys::make_dirs_beneath(root, "Team/Library", 0777).error().find("(os error 40)"), std::string::npos);
  EXPECT_TRUE(entries(tmp / "elsewhere").empty());
  EXPECT_FALSE(sys::make_dirs_beneath(root, "../Library", 0777));
  EXPECT_FALSE(fs::exists(tmp / "Library"));
  ASSERT_TRUE(sys::make_dirs_beneath(root, "Docs/Library", 0777));
  ASSERT_TRUE(sys::make_dirs_beneath(root, "Docs/Library", 0777));
  EXPECT_TRUE(fs::is_directory(root / "Docs/Library"));
}
