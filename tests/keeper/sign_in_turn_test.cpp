// Which turns are sign-in turns, and what the phone hears of the keeper.
#include <gtest/gtest.h>

#include "keeper/fake_keeper.hpp"
#include "keeper/phone_tessmoor.hpp"
#include "keeper/sign_in_turn.hpp"
#include "keeper/tessmoor_ext.hpp"

using namespace tamlix;
using tamlix::core::json::Json;

// Words are matched whole, whatever their case and whatever punctuation stands around them:
// "--login--" counts, "blog" and "logbook" do not. A pair may have one word in between, as in "log
// us back" and "sign him into". The rule looks at the words alone, so "the log in the shed" counts
// too, and a stricter matcher would change that row.
TEST(SignInWords, WordsPairsAndTriples) {
  struct Case {
    const char* text;
    bool yes;
  } cases[] = {{"Please log me in to my bank", true}, {"I got a verification code", true}, {"my 2FA broke", true},
               {"the blog post is ready", false},     {"--login--", true},                  {"send the e-mail", false},
               {"ask tessmoor", true},                {"sign him into the portal", true},   {"log us back", true},
               {"the log in the shed", true},         {"a logbook entry", false}};
  for (const Case& c : cases) EXPECT_EQ(keeper::sign_in_words(c.text), c.yes) << c.text;
}

// The goal "tidy the shed" has no sign-in word, so each row is decided by its tab alone. A host
// label "login" counts in front of a site but not as the site's own name: login.example.com does,
// login.com does not. File and about pages never count here, even with the title "login".
TEST(SignInTurn, TabsCountAndTheKeeperMustBeThere) {
  test::FakeKeeper fake;
  const auto home = fake.home.path();
  struct Case {
    keeper::TabSeen tab;
    bool yes;
  } cases[] = {
      {{"https://login.example.com/", "Home"}, true},
      {{"https://login.com/", "Home"}, false},
      {{"https://example.com/account/Sign-In", "Home"}, true},
      {{"https://example.com/", "Please Log In"}, true},
      {{"https://accounts.google.com/x", "Google"}, true},
      {{"file:///tmp/login/x.html", "login"}, false},
      {{"about:blank", "login"}, false},
      {{"https://example.com/shop", "Shop"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(keeper::sign_in_turn(home, "tidy the shed", "", {c.tab}), c.yes) << c.tab.url;
  // A home without the keeper answers false even for "log me in", which is enough on words alone.
  test::TempDir nobody;
  EXPECT_FALSE(keeper::sign_in_turn(nobody.path(), "log me in", "", {}));
}

// The key must match whole, so "urls" is passed over when "url" is asked for, and a missing key
// reads as empty text. A phone id of 7 characters is too short, and a dot is refused at any length
// shown here.
TEST(PhoneTessmoor, TheAnswerForAPage) {
  EXPECT_EQ(keeper::query_value("urls=x&url=https%3A%2F%2Fexample.com%2F&phone=abcdefgh", "url"), "https://example.com/");
  EXPECT_EQ(keeper::query_value("urls=x", "url"), "");
  EXPECT_FALSE(keeper::valid_phone_id("abcdefg"));
  EXPECT_FALSE(keeper::valid_phone_id("abcd.efgh"));
  EXPECT_TRUE(keeper::valid_phone_id("abc_DEF-12"));
  EXPECT_TRUE(keeper::valid_key_text("ab+/=-_", 200));
  EXPECT_FALSE(keeper::valid_key_text("", 200));

  test::TempDir nobody;
  EXPECT_EQ(keeper::phone_tessmoor_logins(nobody.path(), "url=https%3A%2F%2Fexample.com%2F").dump(),
            R"({"installed":false,"enrolled":false,"logins":[]})");

  // The login list is cached for the whole process, so a list read earlier could be answered in
  // place of this fake's.
  keeper::forget_tessmoor_cache();
  test::FakeKeeper fake(Json{
      {"phones", Json::array({Json{{"id", "phone-001"}}})},
      {"credentials",
       {{"credentials", Json::array({Json{{"handle", "p"}, {"label", "Work"}, {"kind", "password"}, {"two_factor", true},
                                          {"allowed_domains", Json::array({"example.com"})}},
                                     Json{{"handle", "k"}, {"kind", "passkey"}, {"passkey_registered", true},
                                          {"allowed_domains", Json::array({"example.com"})}}})}}}});
  // Both logins fit the page, but only the password one is sent: the passkey is left out, and the
  // handle travels under the short key "h".
  EXPECT_EQ(keeper::phone_tessmoor_logins(fake.home.path(), "url=https%3A%2F%2Fexample.com%2F&phone=phone-001").dump(),
            R"({"installed":true,"enrolled":true,"logins":[{"h":"p","label":"Work","hint":"Password and 2FA code"}]})");
  // Two things change at once: the plain http address fits no login, and "phone-00", though it
  // begins the enrolled "phone-001", is not that id.
  EXPECT_EQ(keeper::phone_tessmoor_logins(fake.home.path(), "url=http%3A%2F%2Fexample.com%2F&phone=phone-00").dump(),
            R"({"installed":true,"enrolled":false,"logins":[]})");
  keeper::forget_tessmoor_cache();
}
