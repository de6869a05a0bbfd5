/*
 * Runs file requests against a real tree under a temporary home, expecting either a resolved path
 * or an error sentence.
 */
#include "frontend/asset_protocol.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fetch.hpp"
#include "support/test_support.hpp"

using namespace tamlix::frontend;
namespace fs = std::filesystem;

TEST(AssetProtocol, AddressesRoundTripAndTheScopeDecides) {
  tamlix::test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path shot = home / "Dovrin/Log/shot one.png";
  tamlix::test::write_file(shot, "png");
  tamlix::test::write_file(home / "Dovrin/Log/.env", "KEY=1");
  tamlix::test::write_file(home / "notes/secret.png", "png");
  fs::create_directories(home / "Dovrin/links");
  // The link lies inside Dovrin but its target lies in notes. Its refusal below shows that the
  // target decides, not the path as written.
  fs::create_symlink(home / "notes/secret.png", home / "Dovrin/links/out.png");
  PathScope scope = asset_scope(home);

  // The page's address: "/" and the percent-encoded path.
  auto found = asset_file("/" + tamlix::core::percent_encode(shot.string()), scope);
  ASSERT_TRUE(found) << found.error();
  // The result is the resolved path, so the expected side goes through canonical too; a temporary
  // folder reached by a link would otherwise compare unequal.
  EXPECT_EQ(*found, fs::canonical(shot));
  // The plain form, with the path's own slashes, names the same file.
  EXPECT_TRUE(asset_file(shot.string(), scope));

  // error_has is only a part of the expected message. The .env case sits beside the served
  // picture, so being in an allowed folder is not enough, and "/%ZZ" fails because Z is no hex
  // digit.
  struct Case {
    std::string request;
    const char* error_has;
  } cases[] = {
      {(home / "Dovrin/Log/.env").string(), "outside the folders"},
      {(home / "notes/secret.png").string(), "outside the folders"},
      {(home / "Dovrin/links/out.png").string(), "outside the folders"},
      {(home / "Dovrin/Log/../../notes/secret.png").string(), "outside the folders"},
      {(home / "Dovrin/Log/missing.png").string(), "no such file"},
      {(home / "Dovrin/Log").string(), "not a file"},
      {"/%ZZ", "not an asset address"},
      {"relative.png", "not an asset address"},
  };
  for (const auto& c : cases) {
    auto refused = asset_file(c.request, scope);
    ASSERT_FALSE(refused) << c.request;
    EXPECT_NE(refused.error().find(c.error_has), std::string::npos) << c.request << ": " << refused.error();
  }
}
