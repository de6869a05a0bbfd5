/*
 * Checks which folders the guard lets people work on together and which refusal the others get.
 * The fixture builds a home, an HQ beside it and links between the two sides in a temporary
 * folder. guard() turns a test's roots into settings and calls collab_ctx_with, and answer()
 * flattens the outcome to one string, a resolved path or a refusal, which the tests compare.
 */
#include "collab/guard.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotHere = "this project's folder isn't on this computer";
constexpr const char* kNotAProject = "only a project's own folder, under your home or in HQ, can be worked on together";
constexpr const char* kOwnCode = "Tamlix's own code stays on this computer: it is never sent to a hub";

// A home, an HQ on "another drive" beside it, and folders in and around both.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home/game", "home/Code/Tamlix/src", "drive/HQ/projects/g", "drive/other", "home/HQ2/p"})
      fs::create_directories(tmp / d);
    test::write_file(tmp / "home/notes.txt", "x");
    fs::create_symlink(tmp / "home/game", tmp / "drive/link-to-game");
    fs::create_symlink(tmp / "drive/other", tmp / "home/link-out");
  }
  // An empty hq stands for drive/HQ, so an unset HQ root can't be tried through this helper; own
  // is passed on untouched, blanks included.
  Result<CollabCtx> guard(const std::optional<std::string>& folder, std::string hq = "", std::string own = "") {
    core::Settings settings;
    settings.hq_root = hq.empty() ? (tmp / "drive/HQ").string() : hq;
    settings.tamlix_root = own;
    return collab_ctx_with(tmp / "home", tmp / "data", settings, folder);
  }
  std::string answer(const std::optional<std::string>& folder, std::string hq = "", std::string own = "") {
    auto ctx = guard(folder, hq, own);
    return ctx ? ctx->dir.string() : ctx.error();
  }
  test::TempDir tmp;
};

TEST_F(Guard, FoldersAreResolvedOrRefused) {
  const std::string home = (tmp / "home").string(), drive = (tmp / "drive").string();
  struct Case {
    std::string folder;
    std::string want;
  };
  // A link is judged by its target: link-to-game lies on the drive but leads into the home and is
  // accepted under its target's path, while link-out lies in the home, leads to drive/other and is
  // refused.
  const std::vector<Case> cases = {
      {home + "/game", home + "/game"},
      {home + "/game///", home + "/game"},
      {"/", kNotHere},
      {"home/game", kNotHere},
      {home + "/notes.txt", kNotHere},
      {home + "/missing", kNotHere},
      {drive + "/link-to-game", home + "/game"},
      {home + "/link-out", kNotAProject},
      {home, kNotAProject},
      {home + "/", kNotAProject},
      {drive + "/HQ", kNotAProject},
      {drive + "/HQ/projects", drive + "/HQ/projects"},
      {drive + "/HQ/projects/g", drive + "/HQ/projects/g"},
      {drive + "/other", kNotAProject},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.folder), c.want) << c.folder;
  // Asking without a folder is no refusal: the context comes back with an empty dir and the roots
  // still filled in.
  auto none = guard(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->dir.empty());
  EXPECT_EQ(none->hq, drive + "/HQ");
  EXPECT_EQ(none->data, tmp / "data");
}

TEST_F(Guard, OnlyARealHqRootOpensASecondRoot) {
  const std::string home = (tmp / "home").string(), drive = (tmp / "drive").string();
  const std::string in_hq = drive + "/HQ/projects/g";
  // This spelling leads to the very HQ accepted in the table above, so the .. alone is what rules
  // it out.
  EXPECT_EQ(answer(in_hq, drive + "/other/../HQ"), kNotAProject) << "a root with .. is none";
  EXPECT_EQ(answer(in_hq, "drive/HQ"), kNotAProject) << "a relative root is none";
  EXPECT_EQ(answer(in_hq, tmp.path().string()), kNotAProject) << "a root holding the home folder is none";
  EXPECT_EQ(answer(home + "/HQ2/p", home + "/HQ2"), home + "/HQ2/p");
  // HQ itself is refused wherever it lies, also when it opens no root of its own.
  EXPECT_EQ(answer(home + "/HQ2", home + "/HQ2"), kNotAProject) << "HQ inside home is still HQ";
  EXPECT_EQ(answer(home + "/HQ2", home + "/HQ2/"), kNotAProject);
  EXPECT_EQ(answer(home + "/HQ2", home + "/Code/../HQ2"), kNotAProject) << "written with .., it is still HQ";
}

TEST_F(Guard, TheProgramsOwnCodeStaysHere) {
  const std::string home = (tmp / "home").string();
  // The blanks and the newline around the path have to be trimmed, or the two refusals below would
  // not come.
  const std::string own = "  " + home + "/Code/Tamlix \n";
  EXPECT_EQ(answer(home + "/Code/Tamlix", "", own), kOwnCode);
  EXPECT_EQ(answer(home + "/Code/Tamlix/src", "", own), kOwnCode);
  EXPECT_EQ(answer(home + "/game", "", own), home + "/game");
  // A root that is blank or doesn't exist shields nothing, so the folder is accepted like the game
  // is.
  EXPECT_EQ(answer(home + "/Code/Tamlix", "", "   "), home + "/Code/Tamlix");
  EXPECT_EQ(answer(home + "/Code/Tamlix", "", home + "/gone"), home + "/Code/Tamlix");
}

}  // namespace
}  // namespace tamlix::collab
