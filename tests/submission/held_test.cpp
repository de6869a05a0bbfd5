#include <gtest/gtest.h>

#include "submission/held.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

struct Held {
  test::TempDir tmp;
  std::vector<std::string> tokens;
  ~Held() {
    for (const auto& t : tokens) cancel_held(t);
  }
  std::string add(const std::string& name, bool own_file = false) {
    const std::string token = "held-" + name;
    const fs::path folder = tmp / name;
    test::write_file(folder / "app.vapp", "package");
    hold_submission(token, {folder / "app.vapp", core::json::Json{{"token", token}},
                            own_file ? std::nullopt : std::optional<fs::path>(folder)});
    tokens.push_back(token);
    return token;
  }
  bool folder(const std::string& name) { return fs::exists(tmp / name); }
};

TEST(HeldSubmissions, AtTheLimitEveryIdleOneGoesNeverOneBeingSent) {
  Held h;
  for (int i = 1; i <= 8; ++i) h.add(std::to_string(i));
  ASSERT_EQ(held_count(), kHeldLimit);
  ASSERT_TRUE(begin_send("held-1"));  // the oldest is uploading
  // A second Allow while it uploads does not send it again.
  EXPECT_EQ(begin_send("held-1").error(), "it's being sent already: wait for that send to finish");
  h.add("9");
  EXPECT_EQ(held_count(), 2u);
  EXPECT_TRUE(held_prepared("held-1").has_value());
  EXPECT_TRUE(h.folder("1"));
  for (int i = 2; i <= 8; ++i) {
    EXPECT_FALSE(held_prepared("held-" + std::to_string(i)).has_value()) << i;
    EXPECT_FALSE(h.folder(std::to_string(i))) << i;  // its package went with it
  }
  EXPECT_TRUE(held_prepared("held-9").has_value());
  // A send that did not go leaves it held; one that went drops it.
  end_send("held-1", false);
  EXPECT_TRUE(held_prepared("held-1").has_value());
  ASSERT_TRUE(begin_send("held-1"));
  end_send("held-1", true);
  EXPECT_FALSE(held_prepared("held-1").has_value());
  EXPECT_FALSE(h.folder("1"));
  EXPECT_FALSE(begin_send("held-1"));
}

TEST(HeldSubmissions, AClosedSheetDuringItsSendGoesWhenTheSendEnds) {
  Held h;
  h.add("a");
  h.add("own", true);
  ASSERT_TRUE(begin_send("held-a"));
  cancel_held("held-a");
  EXPECT_TRUE(h.folder("a"));  // the upload still reads it
  EXPECT_FALSE(begin_send("held-a"));
  EXPECT_EQ(held_count(), 2u);  // closed, but kept while it uploads
  end_send("held-a", false);
  EXPECT_EQ(held_count(), 1u);
  EXPECT_FALSE(held_prepared("held-a").has_value());
  EXPECT_FALSE(h.folder("a"));
  // The owner's own package file is never removed.
  cancel_held("held-own");
  EXPECT_EQ(held_count(), 0u);
  EXPECT_TRUE(fs::exists(h.tmp / "own/app.vapp"));
}

}  // namespace
}  // namespace tamlix::submission
