/*
 * Checks how an app's standing yes, which lets its updates go without asking, is recorded in the
 * data folder and taken back. A prepared check is first held under a token, and
 * set_standing_for_check finds the app, account and route through that token, so holding must come
 * before setting. Refusals must leave the recorded list as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "submission/held.hpp"
#include "submission/standing.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

struct Sheet {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  std::vector<std::string> tokens;
  // Held checks are reached by token alone and outlive this object unless cancelled, so refused
  // ones are released here too.
  ~Sheet() {
    for (const auto& t : tokens) cancel_held(t);
  }
  std::string prepare(const char* prepared) {
    // The list of tokens only grows, so its size gives a fresh token each time: standing-0,
    // standing-1 and so on. "standing-none" can't be among them.
    const std::string token = "standing-" + std::to_string(tokens.size());
    hold_submission(token, {tmp / "app.vapp", core::json::Json::parse(prepared), std::nullopt});
    tokens.push_back(token);
    return token;
  }
};

TEST(StandingYes, GivenOnlyForAnUpdateThatCouldGoAndTakenBack) {
  Sheet s;
  const std::string ok = s.prepare(
      R"({"id":"journal","can_stand":true,"account":"ana@example.com","route":{"kind":"public","store":"App Store"}})");
  ASSERT_TRUE(set_standing_for_check(s.data, ok, true));
  const core::json::Json apps = read_standing(s.data);
  // The route's store is kept as a word, "app-store", not as its display name.
  EXPECT_EQ(apps["journal"]["store"], "app-store");
  EXPECT_EQ(apps["journal"]["account"], "ana@example.com");
  EXPECT_TRUE(apps["journal"]["at"].is_number_integer());
  struct stat st {};
  ASSERT_EQ(::stat((s.data / "apps/submit-standing.json").c_str(), &st), 0);
  // The mask leaves just the permission bits: the owner may read and write, nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* prepared;
    bool on;
    const char* error;
  };
  // In order: a check that can't stand, an id that isn't one, no account, and a company route with
  // no org to name its store.
  const Case refused[] = {
      {R"({"id":"journal","can_stand":false,"account":"a@b.c","route":{"kind":"public"}})", true,
       "only an update sent to the same store with the same content answers can go without asking"},
      {R"({"id":"../x","can_stand":true,"account":"a@b.c","route":{"kind":"public"}})", true, "that isn't an app id"},
      {R"({"id":"atlas","can_stand":true,"route":{"kind":"public"}})", true,
       "send it once first, signed in, so Tamlix knows its store"},
      {R"({"id":"atlas","can_stand":true,"account":"a@b.c","route":{"kind":"company"}})", true,
       "send it once first, signed in, so Tamlix knows its store"},
  };
  for (const Case& c : refused) {
    auto done = set_standing_for_check(s.data, s.prepare(c.prepared), c.on);
    ASSERT_FALSE(done) << c.prepared;
    EXPECT_EQ(done.error(), c.error) << c.prepared;
  }
  // An unknown token is refused even when the yes is being taken back.
  EXPECT_EQ(set_standing_for_check(s.data, "standing-none", false).error(),
            "that check is out of date: close the sheet and press Submit again");
  // Still journal alone: no refused check left an entry behind.
  EXPECT_EQ(read_standing(s.data).size(), 1u);

  // Taking it back needs no mark; an app without one writes nothing.
  ASSERT_TRUE(set_standing_for_check(s.data, s.prepare(R"({"id":"atlas"})"), false));
  ASSERT_TRUE(set_standing_for_check(s.data, s.prepare(R"({"id":"journal","can_stand":false})"), false));
  EXPECT_TRUE(read_standing(s.data).empty());
  // A company route is named by its org, while an internal one stays "internal" even when an org
  // is given.
  EXPECT_EQ(route_word(core::json::Json::parse(R"({"kind":"company","org":"acme"})")), "acme");
  EXPECT_EQ(route_word(core::json::Json::parse(R"({"kind":"internal","org":"acme"})")), "internal");
}

}  // namespace
}  // namespace tamlix::submission
