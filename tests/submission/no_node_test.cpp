// A computer without Node: an app folder is packed by the program's own
// packer, with its pack error when the folder does not pack, and an
// installed build (packed only by the store's packer) is refused. ctest runs
// it inside bubblewrap with every node program hidden (submission.no_node);
// it is disabled in the suite's own run.
#include <gtest/gtest.h>

#include "packages/local_apps.hpp"
#include "submission/state.hpp"
#include "support/test_support.hpp"
#include "tests/packages/package_fixtures.hpp"
#include "tests/submission/submit_home.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

TEST(NoNode, DISABLED_AFolderIsPackedByTheBuiltInPacker) {
  test_home::SubmitHome h;
  ASSERT_FALSE(find_node(h.home)) << "runs only where no node can be found";
  core::json::Json manifest = test::minimal_manifest();
  manifest["id"] = "pad";
  manifest["name"] = "Pad";
  test::write_app(h.home / "pad", manifest);
  fs::create_directories(h.data / "apps/pad");
  fs::copy(h.home / "pad", h.data / "apps/pad/1", fs::copy_options::recursive);
  test::write_file(h.data / "apps/installed.json",
                   R"({"apps":[{"id":"pad","name":"Pad","build":1,"source":"folder"},)"
                   R"({"id":"shop","name":"Shop","build":1,"source":"file"}]})");
  test::write_app(h.data / "apps/shop/1");
  ASSERT_TRUE(packages::add_local_app(h.data, h.home, h.home / "pad", "owner"));

  auto packed = h.call("submit_prepare", core::json::Json{{"id", "pad"}});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ((*packed)["from"], "~/pad");
  EXPECT_EQ((*packed)["id"], "pad");
  EXPECT_GT((*packed)["bytes"].get<std::uint64_t>(), 0u);
  std::vector<fs::path> packages;
  for (const auto& e : fs::directory_iterator(h.data / "submit"))
    if (e.path().filename().string().starts_with("out-")) packages.push_back(e.path() / "package.vapp");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(test::read_all(packages[0]).substr(0, 2), "PK");
  for (const auto& p : (*packed)["problems"]) EXPECT_EQ(p.get<std::string>().find("Node"), std::string::npos) << p;

  // A folder the packer refuses: its words are the problems, and nothing is left packed.
  fs::remove(h.home / "pad/app/index.html");
  auto refused = h.call("submit_prepare", core::json::Json{{"id", "pad"}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE((*refused)["can_send"]);
  ASSERT_FALSE((*refused)["problems"].empty());
  EXPECT_EQ((*refused)["bytes"], 0);

  // An installed build without its folder goes only through the store's packer.
  EXPECT_EQ(h.call("submit_prepare", core::json::Json{{"id", "shop"}}).error(),
            "packing an app needs Node.js 18 or newer (nodejs.org), and it isn't on this computer");
}

}  // namespace
}  // namespace tamlix::submission
