#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "popup_voice/sidecar.hpp"
#include "popup_voice/uv_runtime.hpp"
#include "support/https_files.hpp"
#include "support/test_support.hpp"

namespace tamlix::popup_voice {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAsset = "uv-x86_64-unknown-linux-gnu.tar.gz";

std::string what_it_prints(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

TEST(UvRuntime, OwnCopyFirstAndOnlyWhenItRuns) {
  test::TempDir folder;
  test::TempDir home;
  const fs::path own = uv_binary(folder.path());
  test::write_file(own, "#!/bin/sh\n");
  ::chmod(own.c_str(), 0644);
  const auto skipped = find_uv(folder.path(), home.path());
  if (skipped) {
    EXPECT_NE(skipped->path, own);
  }
  ::chmod(own.c_str(), 0755);
  const auto found = find_uv(folder.path(), home.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, own);
  EXPECT_TRUE(found->ours);
  const auto paths = uv_search_paths("/h");
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[1], "/usr/local/bin");
  EXPECT_EQ(paths[2], "/h/.local/bin");
  EXPECT_EQ(paths[4], "/usr/bin");
}

// uv's release as its archive lays it out: the program (here a script that
// says its version) in a folder named like the archive, or at the top.
std::string uv_archive(const fs::path& work, const std::string& inside) {
  const fs::path tree = work / "tree";
  fs::remove_all(tree);
  if (!inside.empty()) {
    test::write_file(tree / inside, "#!/bin/sh\necho uv 0.11.15\n");
    ::chmod((tree / inside).c_str(), 0644);
  } else {
    test::write_file(tree / "README", "nothing to run\n");
  }
  const fs::path archive = work / "archive.tar.gz";
  const std::string made = fmt::format("/usr/bin/tar -czf '{}' -C '{}' .", archive.string(), tree.string());
  if (std::system(made.c_str()) != 0) return {};
  return test::read_all(archive);
}

// The folders of one fetch, with a PATH on which tar finds gzip. A uv of the
// computer's own would be found before anything is fetched.
struct FetchPlaces {
  test::TempDir work;
  test::TempDir folder;
  test::TempDir home;
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  bool computer_has_uv() const { return find_uv(folder.path(), home.path()).has_value(); }
};

struct Fetch {
  const char* what;
  std::string inside;  // where the archive holds the program; empty: nowhere
  bool good_sum = true;
  bool served = true;
  std::string error_start;  // empty: fetched
};

TEST(UvRuntime, FetchedFromItsReleaseCheckedAndPutInPlace) {
  const std::vector<Fetch> cases = {
      {"the release's own layout", "uv-x86_64-unknown-linux-gnu/uv", true, true, ""},
      {"the program at the archive's top", "uv", true, true, ""},
      {"a download that does not match its sum", "uv-x86_64-unknown-linux-gnu/uv", false, true,
       "the uv download did not match its checksum ("},
      {"an archive without the program", "", true, true, "the uv download had no uv in it"},
      {"a release that is not there", "uv", true, false, "could not download uv (curl: (22) "},
  };
  for (const Fetch& c : cases) {
    SCOPED_TRACE(c.what);
    FetchPlaces at;
    if (at.computer_has_uv()) GTEST_SKIP() << "this computer has a uv of its own";
    const test::TempDir& work = at.work;
    const test::TempDir& folder = at.folder;
    const test::TempDir& home = at.home;
    test::HttpsFiles site(work.path() / "site", work.path());
    const std::string archive = uv_archive(work.path(), c.inside);
    ASSERT_FALSE(archive.empty());
    if (c.served) site.serve(std::string(kAsset), archive);
    const std::string sum = core::sha256_hex(archive);
    const UvRelease release{site.address(std::string(kAsset)), std::string(kAsset),
                            c.good_sum ? sum : std::string(64, '0')};

    const auto got = ensure_uv_runtime(folder.path(), home.path(), release);
    // Whatever happened, the download's own folder is gone.
    for (const auto& entry : fs::directory_iterator(folder.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".uv-")) << entry.path();
    if (!c.error_start.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
      if (!c.good_sum) {
        EXPECT_EQ(got.error(), fmt::format("the uv download did not match its checksum ({}); not used", sum));
      }
      EXPECT_FALSE(fs::exists(folder.path() / "uv"));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->path, uv_binary(folder.path()));
    EXPECT_TRUE(got->ours);
    EXPECT_EQ(fs::status(got->path).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(what_it_prints(got->path.string()), "uv 0.11.15\n");
    // Once in place it is found, and nothing is fetched again.
    site.stop();
    const auto again = ensure_uv_runtime(folder.path(), home.path(), release);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, got->path);
  }
}

// The program's own fetch of the pinned release for this computer: the
// releases' place may be moved to another https address, but only the pinned
// version's archive with the pinned sum is taken from there. An archive at
// that path that is not the one uv published is refused, and nothing is kept.
TEST(UvRuntime, AMovedReleasePlaceGivesOnlyThePinnedArchive) {
  FetchPlaces at;
  if (at.computer_has_uv()) GTEST_SKIP() << "this computer has a uv of its own";
  const auto pinned = pinned_uv_release();
  if (!pinned) GTEST_SKIP() << "uv publishes no Linux build for this machine";
  test::HttpsFiles site(at.work.path() / "site", at.work.path());
  const std::string stem = pinned->asset.substr(0, pinned->asset.size() - std::string_view(".tar.gz").size());
  const std::string archive = uv_archive(at.work.path(), stem + "/uv");
  ASSERT_FALSE(archive.empty());
  site.serve(pinned->asset, archive);
  test::ScopedEnv place("TAMLIX_UV_RELEASES", site.address(""));
  const auto got = ensure_uv_runtime(at.folder.path(), at.home.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), fmt::format("the uv download did not match its checksum ({}); not used", core::sha256_hex(archive)));
  EXPECT_FALSE(fs::exists(uv_binary(at.folder.path())));

  // Any other place than an https one leaves the releases where uv publishes them.
  for (const char* given : {"http://127.0.0.1:5/mirror", "file:///tmp/uv", "https://", "not an address"}) {
    test::ScopedEnv elsewhere("TAMLIX_UV_RELEASES", given);
    const auto there = pinned_uv_release();
    ASSERT_TRUE(there);
    EXPECT_TRUE(there->url.starts_with("https://github.com/astral-sh/uv/releases/download/")) << given << ": " << there->url;
    EXPECT_EQ(there->sha256, pinned->sha256);
  }
  EXPECT_FALSE(pinned_uv_release("riscv64"));
}

TEST(UvRuntime, ARedirectAwayFromHttpsIsNotFollowed) {
  FetchPlaces at;
  if (at.computer_has_uv()) GTEST_SKIP() << "this computer has a uv of its own";
  test::HttpsFiles site(at.work.path() / "site", at.work.path());
  site.redirect(std::string(kAsset), "http://127.0.0.1:9/uv.tar.gz");
  const auto got = ensure_uv_runtime(at.folder.path(), at.home.path(),
                                     UvRelease{site.address(std::string(kAsset)), std::string(kAsset), std::string(64, '0')});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("could not download uv (", 0), 0u) << got.error();
  EXPECT_FALSE(fs::exists(at.folder.path() / "uv"));
}

}  // namespace
}  // namespace tamlix::popup_voice
