// Which logins fit a page, which one the drawer may use alone, the card's
// rows, the settings file, and the sentence a sign-in ends with.
#include <gtest/gtest.h>

#include "keeper/fake_keeper.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_logins.hpp"
#include "keeper/tessmoor_save.hpp"
#include "keeper/tessmoor_settings.hpp"

using namespace tamlix;
using keeper::Credential;
using tamlix::core::json::Json;

namespace {

// Builds a login whose label equals its handle. Leaving out the last argument means that the
// keeper hasn't said whether the passkey is registered, which is not the same as false.
Credential login(std::string kind, std::vector<std::string> domains, std::string handle = "h",
                 std::optional<bool> registered = std::nullopt) {
  Credential c;
  c.handle = handle;
  c.label = handle;
  c.kind = std::move(kind);
  c.allowed_domains = std::move(domains);
  c.passkey_registered = registered;
  return c;
}

}  // namespace

// An entry without a port means the scheme's usual one, so example.com fits port 443 but not 8443.
// "*." covers subdomains at any depth but not the bare domain. Entries are trimmed and compared
// without case, and one with an unreadable port fits nothing. Plain http fits only this computer's
// own hosts, and the IPv6 one is written without brackets in the list.
TEST(FitsPage, TheSiteRule) {
  struct Case {
    std::vector<std::string> domains;
    const char* address;
    bool fits;
  } cases[] = {
      {{"example.com"}, "https://EXAMPLE.com:443/login", true},
      {{"example.com"}, "https://example.com:8443/", false},
      {{"example.com"}, "http://example.com/", false},
      {{"example.com"}, "https://a.example.com/", false},
      {{"*.example.com"}, "https://b.a.example.com/", true},
      {{"*.example.com"}, "https://example.com/", false},
      {{"  Example.COM:8443 "}, "https://example.com:8443/", true},
      {{"  Example.COM:8443 "}, "https://example.com/", false},
      {{"localhost:3000"}, "http://localhost:3000/", true},
      {{"localhost:3000"}, "https://localhost:3000/", true},
      {{"localhost"}, "http://localhost/", true},
      {{"localhost"}, "https://localhost/", true},
      {{"localhost"}, "http://localhost:3000/", false},
      {{"example.com:abc"}, "https://example.com/", false},
      {{"::1"}, "http://[::1]/", true},
      {{"[::1]"}, "http://[::1]/", false},
      {{}, "https://example.com/", false},
      {{"example.com"}, "file:///tmp/x.html", false},
  };
  for (const Case& c : cases) {
    // The failure message asks whether the list is empty before it takes the first domain, because
    // one row has none.
    EXPECT_EQ(keeper::fits_page(login("password", c.domains), c.address), c.fits)
        << (c.domains.empty() ? "" : c.domains[0]) << " on " << c.address;
  }
  // Fitting the site isn't enough: the kind must be password or passkey.
  EXPECT_FALSE(keeper::fits_page(login("note", {"example.com"}), "https://example.com/"));
  EXPECT_TRUE(keeper::fits_page(login("passkey", {"example.com"}), "https://example.com/"));
}

// These logins have no domains at all and are still picked, so the choice doesn't look at the
// site; the caller has to pass in only logins that fit the page.
TEST(OnlyLoginFor, ExactlyOneServes) {
  const std::vector<Credential> two{login("password", {}, "a"), login("password", {}, "b")};
  EXPECT_EQ(keeper::only_login_for(two, "password"), std::nullopt);
  // One password and two passkeys, the second with its registration unknown. "get" needs a
  // registered passkey and finds only "k". "create" needs one known to be unregistered and finds
  // none. The other kinds in the list don't spoil the single match.
  const std::vector<Credential> mixed{login("password", {}, "a"), login("passkey", {}, "k", true),
                                      login("passkey", {}, "n")};
  EXPECT_EQ(keeper::only_login_for(mixed, "password")->handle, "a");
  EXPECT_EQ(keeper::only_login_for(mixed, "get")->handle, "k");
  EXPECT_EQ(keeper::only_login_for(mixed, "create"), std::nullopt) << "an unknown registration serves neither";
  EXPECT_EQ(keeper::only_login_for(mixed, "other"), std::nullopt);
}

// For a "create", an unregistered passkey is "ready", no login at all means that one can be made,
// and one already registered leaves nothing to offer. Two passwords give no offer either, since
// neither can be chosen without the owner.
TEST(PasskeyOffer, WhatTheKeeperCanDo) {
  keeper::forget_tessmoor_cache();
  auto item = [](const char* handle, const char* kind, std::optional<bool> registered) {
    Json j{{"handle", handle}, {"kind", kind}, {"allowed_domains", Json::array({"example.com"})}};
    // The key is left out when the state is unknown, so the keeper's answer differs from one that
    // says false.
    if (registered) j["passkey_registered"] = *registered;
    return j;
  };
  struct Case {
    Json items;
    const char* op;
    const char* want;
  } cases[] = {
      {Json::array({item("k", "passkey", true)}), "get", "use"},
      {Json::array({item("k", "passkey", false)}), "create", "ready"},
      {Json::array(), "create", "make"},
      {Json::array({item("k", "passkey", true)}), "create", ""},
      {Json::array({item("p", "password", std::nullopt)}), "password", "ready"},
      {Json::array({item("p", "password", std::nullopt), item("q", "password", std::nullopt)}), "password", ""},
  };
  test::FakeKeeper fake;
  for (const Case& c : cases) {
    fake.set(Json{{"credentials", {{"credentials", c.items}}}});
    // One fake serves all rows, so the cache must go after each change; otherwise the list of the
    // row before would be answered.
    keeper::forget_tessmoor_cache();
    EXPECT_EQ(keeper::tessmoor_passkey_offer(fake.home.path(), "https://example.com/", c.op), c.want)
        << c.op << " " << c.items.dump();
  }
  test::TempDir nobody;
  EXPECT_EQ(keeper::tessmoor_passkey_offer(nobody.path(), "https://example.com/", "get"), "");
  keeper::forget_tessmoor_cache();
}

// The passkey between the two passwords gets no row, and the passwords keep their order.
TEST(CardLogins, PasswordRowsWithTheirHints) {
  Credential two = login("password", {}, "a");
  two.two_factor = true;
  const auto rows = keeper::card_logins({two, login("passkey", {}, "k"), login("password", {}, "b")});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].hint, "Password and 2FA code");
  EXPECT_EQ(rows[1].hint, "Password");
}

TEST(MatchSavedLogin, UpdateOrSave) {
  Credential work = login("password", {"example.com"}, "w");
  work.label = "Example (Ann@Example.com)";
  const std::vector<Credential> one{work};
  EXPECT_EQ(keeper::match_saved_login(one, "https://example.com/", " ann@example.com ").kind, "update");
  EXPECT_EQ(keeper::match_saved_login(one, "https://example.com/", "").handle, "w");
  const auto other = keeper::match_saved_login(one, "https://example.com/", "bob");
  EXPECT_EQ(other.kind, "save");
  EXPECT_EQ(other.handle, std::nullopt);
}

// The settings go through each state of the file in turn: missing, partly filled, broken, and
// written by the program itself.
TEST(KeeperSettingsFile, DefaultsEditsAndOrder) {
  test::TempDir config;
  auto s = keeper::tessmoor_state(config.path());
  EXPECT_TRUE(s.auto_fill && s.offer && s.generate && s.never.empty());
  // Settings are filled in one by one, so a file that names only "auto" leaves the others at their
  // defaults.
  test::write_file(config / "tessmoor/extension.json", R"({"auto":false})");
  s = keeper::tessmoor_state(config.path());
  EXPECT_FALSE(s.auto_fill);
  EXPECT_TRUE(s.offer && s.generate);
  // The trailing comma makes the whole file invalid, so even its readable "auto":false is dropped
  // and auto is on again.
  test::write_file(config / "tessmoor/extension.json", R"({"auto":false,})");
  EXPECT_TRUE(keeper::tessmoor_state(config.path()).auto_fill) << "a broken file gives the defaults";

  // With the folder gone as well, the save has to create it.
  std::filesystem::remove_all(config / "tessmoor");
  ASSERT_TRUE(keeper::save_tessmoor_state(config.path(), keeper::site_key(" WWW.Example.com "), true));
  ASSERT_TRUE(keeper::save_tessmoor_state(config.path(), keeper::site_key("example.com"), true));
  EXPECT_EQ(test::read_all(config / "tessmoor/extension.json"),
            R"({"auto":true,"offer":true,"never":["example.com"],"generate":true})");
  EXPECT_EQ(test::mode_of(config / "tessmoor/extension.json") & 0777, 0600u);
  // The last argument says whether the site belongs on the never list, so false takes it off.
  ASSERT_TRUE(keeper::save_tessmoor_state(config.path(), "example.com", false));
  EXPECT_TRUE(keeper::tessmoor_state(config.path()).never.empty());
  EXPECT_EQ(keeper::site_key("www."), "");
}

// Flags must be real booleans: "ok":"true" and "login_ok":"yes" both count as not true. A known
// error code goes before the message that came with it. After success only the known 2FA note
// changes the sentence and other notes are left out, while a refusal by the site does show its
// note. Creating a passkey succeeds without login_ok, as nobody is signed in by it.
TEST(SignInResult, TheOwnersSentence) {
  struct Case {
    core::Result<Json> answer;
    const char* note;
    bool ok;
  } cases[] = {
      {core::fail("tessmoor stopped"), "Not signed in: tessmoor stopped.", false},
      {Json{{"ok", false}, {"error", {{"code", "approval_denied"}, {"message", "x"}}}}, "Not signed in: you didn't approve it.", false},
      {Json{{"ok", "true"}, {"error", {{"message", "no such login"}}}}, "Not signed in: no such login.", false},
      {Json{{"ok", false}}, "Not signed in.", false},
      {Json{{"ok", true}, {"login_ok", true}, {"passkey", "signed"}}, "Signed in with your passkey.", true},
      {Json{{"ok", true}, {"passkey", "created"}}, "Passkey added.", true},
      {Json{{"ok", true}, {"login_ok", true}, {"note", "2FA code typed"}}, "Signed in (2FA code filled).", true},
      {Json{{"ok", true}, {"login_ok", true}, {"note", "secret words"}}, "Signed in.", true},
      {Json{{"ok", true}, {"passkey", "signed"}}, "Your passkey answered the page.", true},
      {Json{{"ok", true}, {"note", "wrong password"}}, "The site didn't take it: wrong password.", false},
      {Json{{"ok", true}, {"login_ok", "yes"}}, "The site didn't take it.", false},
  };
  for (const Case& c : cases) {
    const auto r = keeper::sign_in_result(c.answer);
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.ok, c.ok) << c.note;
  }
}

// The record of tries lasts as long as the process, so tab numbers used here mustn't be used by
// another test for the same sites.
TEST(AutoSignIn, OncePerTabAndSite) {
  EXPECT_TRUE(keeper::first_auto_sign_in(901, "example.com"));
  EXPECT_FALSE(keeper::first_auto_sign_in(901, "example.com"));
  EXPECT_TRUE(keeper::first_auto_sign_in(902, "example.com"));
  // The suffix makes another key, so a passkey try and a password try on one site don't use each
  // other up.
  EXPECT_TRUE(keeper::first_auto_sign_in(901, "example.com#passkey"));
  const Credential only = login("password", {}, "a");
  // With the permission off, the call answers nothing and must not use up the tab's one try. The
  // next line shows that: the same tab and site still get the login, and only the call after it
  // comes too late.
  EXPECT_EQ(keeper::auto_sign_in_pick(only, false, 903, "x.test"), std::nullopt);
  EXPECT_EQ(keeper::auto_sign_in_pick(only, true, 903, "x.test")->handle, "a");
  EXPECT_EQ(keeper::auto_sign_in_pick(only, true, 903, "x.test"), std::nullopt);
}

// An id is exactly eight lower-case hex digits. A password of 13 characters is kept, while 11 and
// 129 are refused, and so is one with a control character. A key given twice spoils the answer
// even when both values agree. Line breaks around the object do no harm.
TEST(GenerateAnswer, OnlyAWellFormedAnswerIsKept) {
  struct Case {
    std::string output;
    bool kept;
  } cases[] = {
      {"\n{\"id\":\"0a1b2c3d\",\"password\":\"Abcdefgh-1234\"}\n", true},
      {"{\"id\":\"0a1b2c3\",\"password\":\"Abcdefgh-1234\"}", false},
      {"{\"id\":\"0A1B2C3D\",\"password\":\"Abcdefgh-1234\"}", false},
      {"{\"id\":\"0a1b2c3d\",\"password\":\"Abcdefgh-12\"}", false},
      {"{\"id\":\"0a1b2c3d\",\"password\":\"" + std::string(129, 'x') + "\"}", false},
      {"{\"id\":\"0a1b2c3d\",\"password\":\"Abcdefgh\\u00851234\"}", false},
      {"{\"id\":\"0a1b2c3d\",\"id\":\"0a1b2c3d\",\"password\":\"Abcdefgh-1234\"}", false},
      {"not json", false},
  };
  for (Case& c : cases) {
    // The parser wipes the text it is given, so it gets a copy, and the case keeps its own for the
    // failure message.
    std::string output = c.output;
    const auto answer = keeper::parse_generate_answer(output);
    EXPECT_EQ(answer.has_value(), c.kept) << c.output;
    // This holds for refused answers as well: a password must not stay in the buffer just because
    // the text around it was malformed.
    EXPECT_EQ(output.find("Abcdefgh"), std::string::npos) << "the captured output is wiped";
    if (answer) {
      EXPECT_EQ(answer->password, "Abcdefgh-1234");
    }
  }
  EXPECT_EQ(keeper::generate_args("example.com", "ann", std::string("h1")),
            (std::vector<std::string>{"generate", "example.com", "--username", "ann", "--handle", "h1"}));
  // An empty user name and a missing handle leave their options out altogether, so the keeper
  // never gets an option with an empty value.
  EXPECT_EQ(keeper::generated_save_args("0a1b2c3d", "", std::nullopt),
            (std::vector<std::string>{"generated", "save", "0a1b2c3d"}));
}

// Two spaces part the id, the time and the rest, so a single space after the id makes the line
// unreadable. "-" stands for no user name. "(for h-7)" after two spaces is the handle, whereas
// "(x)" after one space still belongs to the name. A line end of either style is dropped.
TEST(GeneratedLines, TheKeepersListIsReadLineByLine) {
  struct Case {
    const char* line;
    std::optional<std::vector<std::string>> item;  // id, when, sites, username, handle
  } cases[] = {
      {"0a1b2c3d  2026-12-19 14:03  example.com ann\r\n",
       std::vector<std::string>{"0a1b2c3d", "2026-12-19 14:03", "example.com", "ann", ""}},
      {"0a1b2c3d  2026-12-19 14:03  example.com -",
       std::vector<std::string>{"0a1b2c3d", "2026-12-19 14:03", "example.com", "", ""}},
      {"0a1b2c3d  2026-12-19 14:03  example.com ann  (for h-7)",
       std::vector<std::string>{"0a1b2c3d", "2026-12-19 14:03", "example.com", "ann", "h-7"}},
      {"0a1b2c3d  2026-12-19 14:03  example.com ann (x)",
       std::vector<std::string>{"0a1b2c3d", "2026-12-19 14:03", "example.com", "ann (x)", ""}},
      {"0A1B2C3D  2026-12-19 14:03  example.com ann", std::nullopt},
      {"0a1b2c3d 2026-12-19 14:03  example.com ann", std::nullopt},
      {"0a1b2c3d  2026-12-19", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto item = keeper::parse_generated_line(c.line);
    // An assert and not an expect, because the code below reads the expected item and must not do
    // so when only one of the two is there.
    ASSERT_EQ(item.has_value(), c.item.has_value()) << c.line;
    if (item) {
      EXPECT_EQ((std::vector<std::string>{item->id, item->when, item->sites, item->username, item->handle}), *c.item);
    }
  }
}

// A made password is found only by its tab, its host and the whole password together. Host case is
// ignored, but one character more in the password is no match. Forgetting by id removes it, which
// also leaves nothing in the shared store for other tests.
TEST(MadePasswords, FoundForTheirTabAndHostThenForgotten) {
  keeper::note_made_password("0a1b2c3d", "example.com", "https://example.com/join", "ann", "Abcdefgh-1234",
                             std::nullopt, 4);
  EXPECT_EQ(keeper::find_made_password(5, "example.com", "Abcdefgh-1234"), std::nullopt) << "another tab";
  EXPECT_EQ(keeper::find_made_password(4, "example.com", "Abcdefgh-12345"), std::nullopt);
  const auto found = keeper::find_made_password(4, "EXAMPLE.com", "Abcdefgh-1234");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "0a1b2c3d");
  keeper::forget_made_password("0a1b2c3d");
  EXPECT_EQ(keeper::find_made_password(4, "example.com", "Abcdefgh-1234"), std::nullopt);
}

TEST(GeneratedCommand, ChecksTheIdBeforeTheKeeperRuns) {
  test::FakeKeeper fake;
  // tessmoor_generated takes no home as an argument, so HOME is pointed at the fake for the length
  // of the test.
  test::ScopedEnv home("HOME", fake.home.path().string());
  // Seven digits, one short of an id. A malformed id and an unknown action each have their own
  // error.
  EXPECT_EQ(keeper::tessmoor_generated("save", std::string("0a1b2c3")).error(), "not a generated password");
  EXPECT_EQ(keeper::tessmoor_generated("nope", std::nullopt).error(), "not an answer");
  // The fake notes each command it is run with, so a log without one proves that both calls were
  // refused before the program started.
  for (const Json& e : fake.log()) EXPECT_FALSE(e.contains("command")) << e.dump();
}
