/*
 * Checks how the owner's own MCP servers are found: which config path is chosen, which files may
 * be read, how names are taken from the JSON and which names are dropped. The tests share no
 * state, and those that need files make their own temporary folder.
 */
#include "context/owner_mcp.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::context {
namespace {
namespace fs = std::filesystem;

// Names are compared whole and without regard to case, so TESSMOOR is dropped but tamlix_browser2
// is kept. A name of spaces alone counts as blank, while spaces around a real name do not matter.
TEST(OwnerMcp, OurOwnAndBlankNamesAreDropped) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"Tamlix_Browser", false}, {"TESSMOOR", false}, {"tamlix_gate", false}, {"tamlix_browser2", true},
      {"   ", false},            {"", false},         {"  notes  ", true},    {"github", true},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_mcp_server_kept(c.name), c.kept) << '"' << c.name << '"';
}

TEST(OwnerMcp, ServerNamesOfAnObjectOnly) {
  // ordered_json keeps the order of the file, so zeta stays ahead of alpha; the plain json type
  // would sort them. The project's list is an array, so it yields no names.
  const auto config = nlohmann::ordered_json::parse(
      R"({"mcpServers": {"zeta": {}, "alpha": {}, "mid": {}}, "projects": {"/w": {"mcpServers": ["a", "b"]}}})");
  EXPECT_EQ(object_member_names(config["mcpServers"]), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_TRUE(object_member_names(config["projects"]["/w"]["mcpServers"]).empty());
  EXPECT_TRUE(object_member_names(config.value("missing", nlohmann::ordered_json())).empty());
  EXPECT_TRUE(object_member_names(nlohmann::ordered_json("text")).empty());
}

// Sets the length without writing the contents, so a file right at the cap is quick to make. It
// returns void because ASSERT_NE needs that.
void sized_file(const fs::path& file, std::uintmax_t size) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  fs::resize_file(file, size);
}

TEST(OwnerMcp, SmallFilesOnly) {
  test::TempDir tmp;
  // The cap itself is allowed; one byte more is refused.
  sized_file(tmp / "cap.json", brains::kSmallFileCap);
  sized_file(tmp / "over.json", brains::kSmallFileCap + 1);
  auto at_cap = brains::read_small_file(tmp / "cap.json");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->size(), brains::kSmallFileCap);
  EXPECT_FALSE(brains::read_small_file(tmp / "over.json"));

  test::write_file(tmp / "real.json", R"({"mcpServers":{}})");
  fs::create_symlink(tmp / "real.json", tmp / "link.json");
  EXPECT_EQ(brains::read_small_file(tmp / "link.json"), R"({"mcpServers":{}})");

  fs::create_directories(tmp / "folder.json");
  // Opening a pipe for reading normally waits for a writer, and there is none, so a reader that
  // opened it like a plain file would hang here.
  ASSERT_EQ(::mkfifo((tmp / "pipe.json").c_str(), 0600), 0);
  for (const char* none : {"folder.json", "pipe.json", "missing.json"}) EXPECT_FALSE(brains::read_small_file(tmp / none)) << none;
}

TEST(OwnerMcp, WhereTheOwnersFilesAre) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  EXPECT_EQ(brains::viviro_code_config_path(home, std::nullopt), home / ".viviro.json");
  // The conf folder has no file yet, so the one in the home folder is chosen; once the file exists
  // there, conf wins.
  EXPECT_EQ(brains::viviro_code_config_path(home, (tmp / "conf").string()), home / ".viviro.json");
  test::write_file(tmp / "conf/.viviro.json", "{}");
  EXPECT_EQ(brains::viviro_code_config_path(home, (tmp / "conf").string()), tmp / "conf/.viviro.json");

  EXPECT_EQ(brains::viviro_desktop_config_path(home, std::nullopt), home / ".config/Viviro/viviro_desktop_config.json");
  // A relative folder is ignored. An absolute one is taken as it is, even though nothing has been
  // created there, unlike the code config above.
  EXPECT_EQ(brains::viviro_desktop_config_path(home, "relative/dir"), home / ".config/Viviro/viviro_desktop_config.json");
  EXPECT_EQ(brains::viviro_desktop_config_path(home, (tmp / "xdg").string()), tmp / "xdg/Viviro/viviro_desktop_config.json");
}

}  // namespace
}  // namespace tamlix::context
