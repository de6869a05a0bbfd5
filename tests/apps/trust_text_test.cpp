/*
 * Pins the exact sentences shown for where a package came from, and checks the order in which a
 * launch is refused. The sentence tests fill a packages::Trust by hand and compare the whole text.
 * The launch test installs a real package into a temporary data folder, then damages it step by
 * step and asks check_app_may_launch again after each step, so its later checks build on the
 * damage done before.
 */
#include "apps/trust_text.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(TrustText, OneLineForEveryWayAnAppArrives) {
  struct Case {
    const char* source;
    bool key;
    bool countersigned;
    bool legacy;
    const char* text;
  };
  // Source, key and countersignature choose the first sentence together: without a
  // countersignature "catalog" reads as listed by the store, while "file" reads as not from a
  // store. The legacy flag changes only the closing sentence, from a check at each opening to one
  // against the first launch.
  const Case cases[] = {
      {"file", false, true, false, "Countersigned by the store. Checked every time it opens."},
      {"catalog", true, true, false, "Signed by its developer and countersigned by the store. Checked every time it opens."},
      {"folder", true, false, false,
       "Runs from its folder on this computer, signed with your key; not from a store. Checked every time it opens."},
      {"file", false, false, false,
       "Not from a store, and not signed: only open it if you trust where it came from. Checked every time it opens."},
      {"file", true, false, true,
       "Signed by its developer; not from a store. Checked against how it was at its first launch here."},
      {"catalog", false, false, false, "Listed by the store; not countersigned yet. Checked every time it opens."},
      {"catalog", true, false, false,
       "Signed by its developer; not countersigned by the store yet. Checked every time it opens."},
  };
  for (const Case& c : cases) {
    packages::Trust t;
    t.source = c.source;
    if (c.key) t.developer_key = "0123456789abcdef";
    t.countersigned = c.countersigned;
    t.legacy = c.legacy;
    EXPECT_EQ(apps::trust_text(t), c.text);
  }
}

TEST(TrustText, SharesSayWhoWithHowManyAndUntilWhen) {
  struct Case {
    std::uint32_t people;
    // Seconds since 1970. 1772496000 is midnight UTC on 3 Mar 2026, so a date reckoned in a zone
    // west of UTC would come out as 2 Mar and fail the row.
    std::optional<std::uint64_t> expires;
    bool encrypted;
    bool legacy;
    const char* text;
  };
  // The count includes the reader: 1 reads "you alone", 2 "one other person", and 5 becomes 5 - 1
  // = "4 others". For a share, legacy drops the closing sentence altogether.
  const Case cases[] = {
      {1, std::nullopt, false, false, "Shared privately by Ann with you alone. Signed by its maker. Checked every time it opens."},
      {2, 1772496000, true, false,
       "Shared privately by Ann with you and one other person, until 3 Mar 2026. Signed by its maker and encrypted "
       "for this Tamlix only. Checked every time it opens."},
      {5, std::nullopt, false, true, "Shared privately by Ann with you and 4 others. Signed by its maker."},
  };
  for (const Case& c : cases) {
    packages::Trust t;
    t.source = "file";
    t.legacy = c.legacy;
    // No developer key is set and the source stays "file", yet the text says "Signed by its
    // maker": a share takes over the wording from both.
    t.shared = packages::Shared{"Ann", c.people, c.expires, 1, c.encrypted};
    EXPECT_EQ(apps::trust_text(t), c.text);
  }
}

namespace {

// A package installed as the owner installs it, sealed on the way in.
apps::Installed sealed_app(const fs::path& data) {
  auto pkg = packages::read_package_bytes(make_package(minimal_manifest(), minimal_content(), test_seed(4)));
  // EXPECT rather than ASSERT, because a fatal assertion returns void and can't stand in a
  // function that returns a value.
  EXPECT_TRUE(pkg) << pkg.error();
  EXPECT_TRUE(apps::write_developer_mode(data, true));
  auto installed = apps::install_package(data, data, *pkg, "file", {});
  EXPECT_TRUE(installed) << installed.error();
  return *installed;
}

}  // namespace

TEST(LaunchCheck, TheStoresWordComesBeforeTheSeal) {
  TempDir dir;
  const apps::Installed app = sealed_app(dir.path());
  EXPECT_TRUE(apps::check_app_may_launch(dir.path(), app));

  write_all(tamlix::apps::app_build_dir(dir.path(), app) / "app/index.html", "<p>changed</p>");
  auto changed = apps::check_app_may_launch(dir.path(), app);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "Demo won't open: app/index.html was changed after it was installed. Get it again from the App Store (or "
            "reinstall the file) to put it right.");

  // The changed page is still in place, so both reasons to refuse now hold, and the error shows
  // which is told first. The entry names the app's id and build, and its reason closes the
  // message.
  write_file(dir / "apps/store-index.json",
             R"({"revoked": [{"id": "demo", "builds": [1], "reason": "It took data.", "at": "2026-01-01"}]})");
  auto pulled = apps::check_app_may_launch(dir.path(), app);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), "Demo is turned off: the App Store pulled it. It took data.");
}
