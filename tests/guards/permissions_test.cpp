/*
 * Exercises the read and send switches kept for sites and accounts, from their JSON form through
 * host lookup to the file on disk. The first tests are pure tables; the store tests work in a
 * temporary folder of their own, change it through set_permission or note_site_seen, and judge the
 * result by reading it back with read_permissions_json. Tests share no state, so the folder is the
 * link between a write and the read after it. The damaged-file test depends on its order: read,
 * stamp, then an owner's change, since each step leaves the folder in the state the next one
 * starts from.
 */
#include "guards/permissions.hpp"

#include <gtest/gtest.h>

#include "core/record_cases.hpp"

using namespace tamlix::guards;

using tamlix::test::RecordCase;
using tamlix::test::round_trip;

// The second column holds either the rewritten JSON or the parser's error text. Columns in the
// errors count from 1 and point at the last character read: in {"a.com":{"seen":-5}} the value
// fills columns 18 and 19, so the error says 19. A repeated site is accepted and the later one
// wins, while a repeated field inside one scope is an error.
TEST(Scopes, ReadAndWrittenBack) {
  const RecordCase cases[] = {
      // Both switches default to on, and every key is written back.
      {R"({"a.com":{}})", R"({"a.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":[]})", R"({"a.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":{"send":false}})", R"({"a.com":{"read":true,"send":false,"seen":0}})"},
      {R"({"a.com":[false,true,5]})", R"({"a.com":{"read":false,"send":true,"seen":5}})"},
      {R"({"a.com":{"seen":-5}})", "invalid value: integer `-5`, expected u64 at line 1 column 19"},
      {R"({"a.com":{"seen":1},"a.com":{"seen":2}})", R"({"a.com":{"read":true,"send":true,"seen":2}})"},
      // Byte order: upper case before lower case.
      {R"({"b.com":{},"B.com":{},"a.com":{}})",
       R"({"B.com":{"read":true,"send":true,"seen":0},"a.com":{"read":true,"send":true,"seen":0},)"
       R"("b.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":{"read":null}})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"a.com":{"seen":null}})", "invalid type: null, expected u64 at line 1 column 21"},
      {R"({"a.com":{"seen":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"a.com":{"read":true,"read":false}})", "duplicate field `read` at line 1 column 28"},
      {R"([{"read":true}])", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<ScopeMap>(c.in), c.out) << c.in;
}

// ---- The store ----

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_file;

fs::path file_in(const TempDir& dir) { return dir.path() / "permissions.json"; }

// Matches on the prefix because the rest of a kept file's name is not fixed. Directory order is
// unspecified, so an index into the result means something only when it holds a single file.
std::vector<fs::path> kept_files(const TempDir& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("permissions.json.bad-")) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(SiteKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"WWW.Example.COM:443.", "example.com"}, {"example.com", "example.com"}, {" Mail.Example.com. ", "mail.example.com"},
      {":8080", ""},           {"   ", ""},                                     {"www.", "www"},
      {"localhost:3000", "localhost"},         {"wwwx.com", "wwwx.com"},      {"a.b.c...", "a.b.c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(site_key(in), out) << in;
}

TEST(SitePermission, WalksUpButNeverToTheTopLevelName) {
  ScopeMap sites;
  // Scope's fields are given in the order read, send, seen. The "com" entry denies both, so a walk
  // that went as far as the top-level name would show up as false, false for other.com.
  sites["example.com"] = {true, false, 0};
  sites["com"] = {false, false, 0};
  sites["deep.a.example.org"] = {false, false, 3};
  struct Case {
    const char* host;
    bool read, send;
  } cases[] = {
      {"shop.example.com", true, false}, {"example.com", true, false}, {"WWW.example.com", true, false},
      {"x.y.example.com", true, false},  {"example.org", true, true},  {"other.com", true, true},
      {"deep.a.example.org", false, false}, {"a.example.org", true, true},
  };
  // x.y.example.com has no entry, nor has y.example.com, so the answer comes from example.com. The
  // walk goes upwards only: a.example.org does not take the denial stored for deep.a.example.org
  // below it, and with no entry above it gets the defaults.
  for (const auto& c : cases) {
    Scope s = site_permission(sites, c.host);
    EXPECT_EQ(s.read, c.read) << c.host;
    EXPECT_EQ(s.send, c.send) << c.host;
  }
}

TEST(PermissionsFile, MissingGivesDefaults) {
  TempDir dir;
  Permissions p = read_permissions_json(dir.path());
  EXPECT_TRUE(p.guard);
  EXPECT_TRUE(p.sites.empty());
  EXPECT_FALSE(asks_for_everything(p));
  // A value-initialised folder argument is treated like a folder without a file: defaults, and no
  // asking. Asking is kept for damage, not for absence.
  EXPECT_FALSE(asks_for_everything(read_permissions_json({})));
}

TEST(PermissionsFile, WrittenPrettyInKeyOrderWithoutFinalNewline) {
  TempDir dir;
  // The keys are stored out of order so that the sorted output proves something. "A.com" is asked
  // for with read off and send on but is written as a.com with both off, because sending is not
  // granted without reading.
  ASSERT_TRUE(set_permission(dir.path(), "site", "b.com", true, false));
  ASSERT_TRUE(set_permission(dir.path(), "site", "A.com", false, true));
  ASSERT_TRUE(set_permission(dir.path(), "account", "gmail", true, true));
  EXPECT_EQ(read_all(file_in(dir)),
            "{\n  \"guard\": true,\n  \"sites\": {\n    \"a.com\": {\n      \"read\": false,\n      \"send\": false,\n"
            "      \"seen\": 0\n    },\n    \"b.com\": {\n      \"read\": true,\n      \"send\": false,\n"
            "      \"seen\": 0\n    }\n  },\n  \"accounts\": {\n    \"gmail\": {\n      \"read\": true,\n"
            "      \"send\": true,\n      \"seen\": 0\n    }\n  }\n}");
}

TEST(SetPermission, Table) {
  struct Case {
    const char* kind;
    const char* key;
    bool read, send;
    // When this is set, the stored key and the two switches after it are not looked at.
    const char* error;         // empty: stored
    const char* stored_key;    // in sites or accounts
    bool read_after, send_after;
  } cases[] = {
      {"site", " Mail.Example.com. ", true, true, "", "mail.example.com", true, true},
      {"site", "example.com", false, true, "", "example.com", false, false},
      {"site", "example.com", true, false, "", "example.com", true, false},
      {"account", "Gmail_X", false, false, "", "Gmail_X", false, false},
      {"site", ":8080", true, true, "no key", "", false, false},
      {"site", "   ", true, true, "no key", "", false, false},
      {"account", "", true, true, "no key", "", false, false},
      {"folder", "x", true, true, "no such kind: folder", "", false, false},
  };
  for (const auto& c : cases) {
    // A folder for each row keeps an earlier row's file from satisfying, or breaking, the checks
    // of a later one.
    TempDir dir;
    auto r = set_permission(dir.path(), c.kind, c.key, c.read, c.send);
    if (*c.error) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error(), c.error);
      // A refused change must not even create the file, so the kind and key have to be checked
      // before anything is written.
      EXPECT_FALSE(fs::exists(file_in(dir)));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    Permissions p = read_permissions_json(dir.path());
    // The kind decides the map and also the key's form: site keys go through the host normal form,
    // while the account key "Gmail_X" keeps its capitals.
    const ScopeMap& map = std::string_view(c.kind) == "site" ? p.sites : p.accounts;
    ASSERT_TRUE(map.contains(c.stored_key)) << c.key;
    EXPECT_EQ(map.at(c.stored_key).read, c.read_after) << c.key;
    EXPECT_EQ(map.at(c.stored_key).send, c.send_after) << c.key;
  }
}

TEST(SetPermission, KeepsSeenAndOtherEntries) {
  TempDir dir;
  // The file is written by hand to hold what set_permission does not take as an argument: a guard
  // that is off, a seen time and a second site. A change must read all of this first and replace
  // just the two switches of its own key.
  write_file(file_in(dir), R"({"guard":false,"sites":{"a.com":{"seen":77},"b.com":{}},"extra":1})");
  ASSERT_TRUE(set_permission(dir.path(), "site", "a.com", true, false));
  Permissions p = read_permissions_json(dir.path());
  EXPECT_FALSE(p.guard);
  EXPECT_EQ(p.sites.at("a.com").seen, 77u);
  EXPECT_FALSE(p.sites.at("a.com").send);
  EXPECT_TRUE(p.sites.contains("b.com"));
}

TEST(NoteSiteSeen, AtMostOnceAMinute) {
  TempDir dir;
  // Noting a site creates the file and the entry when neither exists. The next stamp, at 1059, is
  // 59 seconds later and is dropped; the one at 1060 is a full 60 seconds later and is stored.
  note_site_seen(dir.path(), "Shop.Example.com", 1000);
  EXPECT_EQ(read_permissions_json(dir.path()).sites.at("shop.example.com").seen, 1000u);
  note_site_seen(dir.path(), "shop.example.com", 1059);
  EXPECT_EQ(read_permissions_json(dir.path()).sites.at("shop.example.com").seen, 1000u);
  note_site_seen(dir.path(), "shop.example.com", 1060);
  EXPECT_EQ(read_permissions_json(dir.path()).sites.at("shop.example.com").seen, 1060u);
  // Hosts without a dot are not sites.
  note_site_seen(dir.path(), "localhost", 2000);
  note_site_seen(dir.path(), "", 2000);
  EXPECT_EQ(read_permissions_json(dir.path()).sites.size(), 1u);
}

TEST(PermissionsLock, ConcurrentChangesKeepEachOther) {
  TempDir dir;
  std::vector<std::thread> threads;
  // Four threads store ten different keys each, so 40 must remain. Each change reads the whole
  // file and writes it back; if two overlapped, the later write would drop the other's key and the
  // count would fall short.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(set_permission(dir.path(), "site", fmt::format("s{}-{}.com", t, i), false, false));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_permissions_json(dir.path()).sites.size(), 40u);
}

// A damaged file is kept aside and reported; until the owner changes a
// permission, every send asks, and his switches are never lost or turned on.
TEST(DamagedPermissions, Table) {
  // The first text is damage only at the level of the whole file: a scope map read by itself
  // accepts a repeated site and keeps the last one, which here would turn a.com's reading back on.
  const char* damaged_texts[] = {
      R"({"guard":true,"sites":{"a.com":{"read":false,"send":false},"a.com":{"read":true}}})",  // repeated key
      R"({"guard":true,"sites":{"a.com":{"read":false,"send":false}},)",                     // cut short
      "",                                                                                     // emptied
      R"({"sites":{"a.com":{"read":"no"}}})",                                                 // wrong type
  };
  for (const char* text : damaged_texts) {
    TempDir dir;
    write_file(file_in(dir), text);
    Permissions p = read_permissions_json(dir.path());
    // Guard on and no sites is also what an absent file gives, so this flag is what tells damage
    // from a fresh start.
    EXPECT_TRUE(asks_for_everything(p)) << text;
    EXPECT_TRUE(p.guard);
    EXPECT_TRUE(p.sites.empty());
    // Reading never moves it.
    EXPECT_TRUE(fs::exists(file_in(dir)));

    // The program's own stamp never writes over it.
    note_site_seen(dir.path(), "b.com", 5000);
    // The stamp moves the damaged file aside and writes nothing in its place. The read after it
    // must still ask although permissions.json is gone, so a kept copy without a new file counts
    // as damage too.
    EXPECT_EQ(kept_files(dir).size(), 1u) << text;
    EXPECT_FALSE(fs::exists(file_in(dir)));
    EXPECT_EQ(read_all(kept_files(dir)[0]), text);
    EXPECT_TRUE(asks_for_everything(read_permissions_json(dir.path()))) << text;

    // The owner's change writes a new file from what the kept copy still tells.
    ASSERT_TRUE(set_permission(dir.path(), "site", "c.com", true, false));
    Permissions after = read_permissions_json(dir.path());
    EXPECT_FALSE(asks_for_everything(after)) << text;
    EXPECT_TRUE(after.guard);
    EXPECT_FALSE(after.sites.at("c.com").send);
    // Whether a.com can be recovered depends on the text; the emptied file, for one, has nothing
    // to give. Where it is recovered, reading must be off, even for the repeated key whose second
    // entry says true.
    if (after.sites.contains("a.com")) {
      EXPECT_FALSE(after.sites.at("a.com").read) << text;
    }
    // Still one kept file: the owner's change adds no second copy and does not delete the first.
    EXPECT_EQ(kept_files(dir).size(), 1u);
  }
}

TEST(DamagedPermissions, SalvageNeverTurnsAccessOn) {
  // A value of the wrong type counts as off, so b.com's "x" switches reading off, and sending with
  // it despite its true. An absent switch takes its default, so c.com can still be read. An entry
  // that is no object, such as d.com's 7, is kept with reading off instead of being dropped, since
  // a site without an entry would get everything.
  Permissions p = salvage_permissions(
      R"({"guard":false,"sites":{"a.com":{"read":false},"b.com":{"read":"x","send":true},"c.com":{"send":false},"d.com":7},"accounts":{"gmail":{"read":true,"send":false,"seen":9}}})");
  EXPECT_FALSE(p.guard);
  EXPECT_FALSE(p.sites.at("a.com").read);
  EXPECT_FALSE(p.sites.at("a.com").send);
  EXPECT_FALSE(p.sites.at("b.com").read);
  EXPECT_FALSE(p.sites.at("b.com").send);
  EXPECT_TRUE(p.sites.at("c.com").read);
  EXPECT_FALSE(p.sites.at("c.com").send);
  EXPECT_FALSE(p.sites.at("d.com").read);
  EXPECT_FALSE(p.accounts.at("gmail").send);
  EXPECT_EQ(p.accounts.at("gmail").seen, 9u);
  // With nothing to recover, the guard falls back to on.
  EXPECT_TRUE(salvage_permissions("not json").guard);
}

TEST(WindowMustBeMain, Table) {
  // Labels are compared exactly, including case, so "Main" is refused like an app's window.
  const std::pair<const char*, bool> cases[] = {
      {"main", true}, {"popup", true}, {"Main", false}, {"", false}, {"app-x", false}, {"purchase-sheet-1", false}};
  for (const auto& [label, ok] : cases) {
    auto r = window_must_be_main(label);
    EXPECT_EQ(r.has_value(), ok) << label;
    if (!ok) {
      EXPECT_EQ(r.error(), "not from this window");
    }
  }
}
