/*
 * Checks what the permissions screen shows and what its buttons do. permissions_summary gathers
 * rows from several JSON files below the data folder, revoke_permission and revoke_outside_folder
 * take single rights back, and the registered commands put these behind a check of the calling
 * window. The tests lay out home, data and HQ folders in a temporary directory and hand in their
 * own folder functions. The reader of installed apps is set globally, so the test that sets it
 * must also clear it.
 */
#include "guards/permissions_view.hpp"

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/settings.hpp"
#include "guards/commands.hpp"
#include "guards/permission_sources.hpp"
#include "guards/permissions.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::guards;
namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {

// HQ's folder grants as a test sees them: "~" from home, relative from HQ.
HqFolderOps plain_ops(std::vector<fs::path> allowed = {}) {
  HqFolderOps ops;
  // The list is captured by value, because the returned functions outlive this call's argument.
  ops.allowed = [allowed](const fs::path&, const fs::path&, const fs::path&) { return allowed; };
  // Works on the text of the path alone, so the folders need not exist. For "/h/code/."
  // lexically_normal gives "/h/code/", whose filename is empty, and parent_path then takes off the
  // last slash. The root "/" has no relative part and is left as it is; other paths without a
  // filename lose their trailing slash.
  ops.normalize = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  ops.resolve_entry = [](std::string_view entry, const fs::path& hq, const fs::path& home) {
    std::string e(entry);
    if (e == "~") return home;
    // Cuts two characters, not one: "~/code" must become "code", since appending "/code", an
    // absolute path, would replace home altogether.
    if (e.starts_with("~/")) return home / e.substr(2);
    return fs::path(e).is_absolute() ? fs::path(e) : hq / e;
  };
  return ops;
}

// tmp has to stay the first member: members are initialised in the order they are declared, and
// the three paths are built from it. These are paths only; a test that needs one of the folders
// creates it or writes a file into it.
struct Folders {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "data";
  fs::path hq = tmp / "home/HQ";
};

// Keeps the order of the rows, so one comparison checks both content and sorting.
std::vector<std::string> keys_of(const std::vector<SiteRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.key);
  return out;
}

}  // namespace

TEST(PermissionsView, NoFileShowsDefaults) {
  Folders f;
  fs::create_directories(f.data);
  PermissionsView v = permissions_summary(f.data, f.home, f.hq, plain_ops({f.home / "code"}));
  EXPECT_TRUE(v.guard);
  EXPECT_TRUE(v.sites.empty());
  // The three Google accounts are listed even when no file mentions them, with their state unknown
  // and both switches at the default. The size is asserted, not just expected, because the loop
  // below indexes into the list.
  ASSERT_EQ(v.accounts.size(), 3u);
  const char* names[] = {"Gmail", "Google Calendar", "Google Drive"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v.accounts[i].name, names[i]);
    EXPECT_EQ(v.accounts[i].state, "unknown");
    EXPECT_TRUE(v.accounts[i].read && v.accounts[i].send);
  }
  // The brains come in a fixed order, which the checks by index rely on.
  ASSERT_EQ(v.brains.size(), 4u);
  EXPECT_EQ(v.brains[0].brain, "viviro");
  EXPECT_EQ(v.brains[3].brain, "openai");
  EXPECT_EQ(v.brains[3].level, "protected");
  // A brain not on this computer (none is, in a fresh home) is never shown as protected.
  for (int i : {0, 1, 2}) EXPECT_NE(v.brains[i].level, "protected") << v.brains[i].name;
  ASSERT_EQ(v.folders.size(), 1u);
  EXPECT_EQ(v.folders[0].shown, "~/code");
  EXPECT_FALSE(v.damaged);
}

TEST(PermissionsView, RowsFromEveryFile) {
  Folders f;
  // a.com and b.com share the seen value 5 and are written in reverse order, so the result shows
  // how ties are settled. slack_team is an account outside the fixed three.
  write_file(f.data / "permissions.json",
             R"({"guard":false,"sites":{"b.com":{"seen":5},"a.com":{"seen":5},"c.com":{"seen":9,"send":false}},)"
             R"("accounts":{"calendar":{"read":false,"send":false},"slack_team":{"seen":3}}})");
  write_file(f.data / "google-connectors.json",
             R"({"services":[{"key":"gmail","name":"Gmail","state":"connected"},)"
             R"({"key":"drive","name":"Google Drive","state":"needs_auth"}],"viviro_ai":true,"at":5,"error":null})");
  // The apps' reader is handed in at start; here it finds two apps, and a name no app id can have.
  set_installed_apps_reader([](const fs::path&) {
    // "../evil" would lead out of apps/data if it were used as a folder name, so it must not
    // produce rows.
    return std::vector<AppSummary>{{"notes", "Notes"}, {"../evil", "E"}, {"cam", "Cam"}};
  });
  // Only true and false make a row: photos and calendar appear in file order, "odd" is left out.
  // The list in cam's file gives no rows and no failure either, which leaves two app rows in all.
  write_file(f.data / "apps/data/notes/grants.json", R"({"photos":true,"calendar":false,"odd":"yes"})");
  write_file(f.data / "apps/data/cam/grants.json", R"([true])");
  // "default" is no decision by the owner, so q.com gets no row. The other two come out with a.com
  // first although z.com is written first.
  write_file(f.data / "site-notifications.json", R"({"sites":{"https://z.com":"denied","https://a.com":"granted","https://q.com":"default"}})");
  PermissionsView v = permissions_summary(f.data, f.home, f.hq, plain_ops());
  EXPECT_FALSE(v.guard);
  // Largest seen first; equal seen keep key order.
  EXPECT_EQ(keys_of(v.sites), (std::vector<std::string>{"c.com", "a.com", "b.com"}));
  EXPECT_FALSE(v.sites[0].send);
  ASSERT_EQ(v.accounts.size(), 4u);
  EXPECT_EQ(v.accounts[0].state, "connected");
  // calendar has stored switches but is absent from the connectors file, so its state stays
  // unknown while its read switch is off. Switches and state come from different files.
  EXPECT_EQ(v.accounts[1].state, "unknown");
  EXPECT_FALSE(v.accounts[1].read);
  EXPECT_EQ(v.accounts[2].state, "needs_auth");
  EXPECT_EQ(v.accounts[3].key, "slack_team");
  // An account without a known name is shown by its key with the underscore turned into a space,
  // and its state is "used".
  EXPECT_EQ(v.accounts[3].name, "slack team");
  EXPECT_EQ(v.accounts[3].state, "used");
  EXPECT_EQ(v.accounts[3].seen, 3u);
  ASSERT_EQ(v.apps.size(), 2u);
  EXPECT_EQ(v.apps[0].kind, "photos");
  EXPECT_TRUE(v.apps[0].granted);
  EXPECT_EQ(v.apps[1].kind, "calendar");
  EXPECT_FALSE(v.apps[1].granted);
  ASSERT_EQ(v.notifications.size(), 2u);
  EXPECT_EQ(v.notifications[0].origin, "https://a.com");
  EXPECT_EQ(v.notifications[1].state, "denied");
  // The reader would otherwise stay set for tests that run later in the same process. The grants
  // files are still on disk here, so the empty list that follows shows that app rows depend on the
  // reader.
  set_installed_apps_reader(nullptr);
  EXPECT_TRUE(permissions_summary(f.data, f.home, f.hq, plain_ops()).apps.empty());
}

TEST(PermissionsView, DamagedFileIsReported) {
  Folders f;
  write_file(f.data / "permissions.json", R"({"guard":false,"sites":)");
  PermissionsView v = permissions_summary(f.data, f.home, f.hq, plain_ops());
  ASSERT_TRUE(v.damaged);
  // The text says the guard is off, but a file cut short is not believed on that point: the view
  // shows it on, together with the damage message.
  EXPECT_TRUE(v.guard);
  EXPECT_NE(v.damaged->find("permissions.json is damaged"), std::string::npos);
}

TEST(PermissionsRevoke, Table) {
  struct Case {
    const char* kind;
    const char* key;
    // Names the single right to take back. The kind "app" requires it, as one app can hold
    // several; the other kinds succeed without it.
    std::optional<std::string> what;
    const char* error;  // empty: succeeds
  } cases[] = {
      {"site", "Shop.A.com", std::nullopt, ""},
      {"account", "gmail", std::nullopt, ""},
      {"app", "notes", std::nullopt, "which permission"},
      {"app", "notes", "photos", "apps are not available in this copy of Tamlix"},
      {"app", "../x", "photos", "no such app: ../x"},
      {"folder", "/nowhere/listed", std::nullopt, ""},
      {"notification", "file:///x", std::nullopt, "not a web address"},
      {"notification", "https://a.com", std::nullopt, ""},
      {"printer", "x", std::nullopt, "no such kind: printer"},
      {"site", ":1", std::nullopt, "no key"},
  };
  for (const auto& c : cases) {
    Folders f;
    write_file(f.data / "apps/data/notes/grants.json", R"({"photos":true,"mic":false})");
    write_file(f.data / "site-notifications.json", R"({"sites":{"https://a.com":"granted"}})");
    // Gives the folder row a readable settings file that does not list its key. Taking back a
    // folder that is not listed counts as success.
    write_file(f.hq / ".viviro/settings.json", "{\"permissions\":{\"additionalDirectories\":[\"/srv/x\"]}}\n");
    auto r = revoke_permission(f.data, f.home, f.hq, c.kind, c.key, c.what, plain_ops());
    if (*c.error) {
      ASSERT_FALSE(r) << c.kind;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.kind << ": " << r.error();
  }
  Folders f;
  ASSERT_TRUE(revoke_permission(f.data, f.home, f.hq, "site", "Shop.A.com", std::nullopt, plain_ops()));
  // The scope is copied out because the Permissions object is a temporary that ends with this
  // statement; a reference into it would dangle.
  const Scope s = read_permissions_json(f.data).sites.at("shop.a.com");
  EXPECT_FALSE(s.read || s.send);
}

TEST(PermissionsRevoke, FolderLeavesOtherEntriesInOrder) {
  Folders f;
  // Only "~/code" means the folder revoked first. "/home/other/../code" comes to "/home/code",
  // which is not inside the temporary home, and must keep its spelling; the number 7 is no path
  // and must survive too. The text starts with a UTF-8 byte order mark, which the reader has to
  // skip.
  const std::string before =
      "\xEF\xBB\xBF{\"permissions\":{\"allow\":[\"Bash\"],\"additionalDirectories\":[\"~/code\",\"/srv/x\",\"rel/y\","
      "\"/home/other/../code\",7]},\"z\":1}";
  write_file(f.hq / ".viviro/settings.json", before);
  // The request ends in "code/." and the entry reads "~/code", so they match only once both are
  // resolved and normalised, not as text.
  ASSERT_TRUE(revoke_outside_folder(f.hq, f.home, (f.home / "code/.").string(), plain_ops()));
  // The whole file is rewritten with two-space indentation and a final newline, without the byte
  // order mark. Unrelated keys stay in their order.
  EXPECT_EQ(read_all(f.hq / ".viviro/settings.json"),
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash\"\n    ],\n    \"additionalDirectories\": [\n"
            "      \"/srv/x\",\n      \"rel/y\",\n      \"/home/other/../code\",\n      7\n    ]\n  },\n  \"z\": 1\n}\n");
  // Nothing listed: nothing written.
  const std::string now = read_all(f.hq / ".viviro/settings.json");
  ASSERT_TRUE(revoke_outside_folder(f.hq, f.home, "/not/there", plain_ops()));
  EXPECT_EQ(read_all(f.hq / ".viviro/settings.json"), now);
  // A relative entry is taken from HQ, so "rel/y" is matched by the full path below the HQ folder.
  ASSERT_TRUE(revoke_outside_folder(f.hq, f.home, (f.hq / "rel/y").string(), plain_ops()));
  EXPECT_EQ(read_all(f.hq / ".viviro/settings.json").find("rel/y"), std::string::npos);

  write_file(f.hq / ".viviro/settings.json", "{nope");
  auto bad = revoke_outside_folder(f.hq, f.home, "/srv/x", plain_ops());
  ASSERT_FALSE(bad);
  // Just the fixed start and end are compared, as the JSON parser's own message stands between
  // them.
  EXPECT_TRUE(bad.error().starts_with("HQ's settings.json is not valid JSON (")) << bad.error();
  EXPECT_TRUE(bad.error().ends_with("); nothing was changed")) << bad.error();
  // A settings file that cannot be opened is an error, unlike a folder that is merely not listed.
  auto missing = revoke_outside_folder(f.tmp / "nohq", f.home, "/srv/x", plain_ops());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not open ")) << missing.error();
}

TEST(PermissionsCommands, OnlyTheMainWindowsAndEveryAnswerIsTheView) {
  Folders f;
  // The commands receive no data path and work it out from the environment, so this must equal
  // XDG_DATA_HOME with the app's folder name added. The variables have to be set before the
  // settings are saved and the commands run.
  f.data = f.tmp / "xdg/com.tamlix.app";
  ScopedEnv home{"HOME", f.home.string()};
  ScopedEnv xdg{"XDG_DATA_HOME", (f.tmp / "xdg").string()};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  core::Settings s = core::default_settings(f.home);
  // The commands learn the HQ folder from the saved settings, not from an argument.
  s.hq_root = f.hq.string();
  ASSERT_TRUE(core::save_settings(f.data, s));

  core::CommandTable table;
  register_guards_commands(table, {{}, plain_ops()});
  // Calls the command's body directly with a chosen window label. The name must be registered,
  // because the result of find is used without a check.
  auto run = [&](const char* name, core::json::Json args, const char* window) {
    core::Call call;
    call.name = name;
    call.args = std::move(args);
    call.webview_label = window;
    return table.find(name)->body(call);
  };
  struct Case {
    const char* name;
    const char* args;
    const char* window;
    const char* error;
  } cases[] = {
      {"permissions_guard", R"({"on":false})", "app-notes", "not from this window"},
      {"permissions_set", R"({"kind":"site","key":"a.com","read":true,"send":false})", "purchase-sheet-1", "not from this window"},
      {"permissions_list", "{}", "", "not from this window"},
      {"permission_gate_decide", R"({"id":1,"decision":"allow"})", "app-x", "not from this window"},
      {"permission_gate_decide", R"({"id":1,"decision":"Allow"})", "main", "allow, always or deny"},
      {"permission_gate_decide", R"({"id":99,"decision":"deny"})", "popup", "that question is no longer open"},
      {"permissions_revoke", R"({"kind":"app","key":"notes"})", "main", "which permission"},
      {"permissions_set", R"({"kind":"site","key":"a.com","read":true})", "main",
       "invalid args `send` for command `permissions_set`: command permissions_set missing required key send"},
  };
  for (const auto& c : cases) {
    auto r = run(c.name, core::json::Json::parse(c.args), c.window);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // None of the refused calls may leave a file behind, including the one with valid arguments from
  // the wrong window.
  EXPECT_FALSE(std::filesystem::exists(f.data / "permissions.json"));

  auto guard_off = run("permissions_guard", core::json::Json::parse(R"({"on":false})"), "popup");
  ASSERT_TRUE(guard_off) << guard_off.error();
  // A change answers with the text of the whole view, guard first, so the screen needs no second
  // call to refresh.
  EXPECT_TRUE(guard_off->starts_with(R"({"guard":false,"brains":[)")) << *guard_off;
  auto set = run("permissions_set", core::json::Json::parse(R"({"kind":"site","key":"WWW.A.com","read":false,"send":true})"), "main");
  ASSERT_TRUE(set) << set.error();
  EXPECT_NE(set->find(R"({"key":"a.com","read":false,"send":false,"seen":0})"), std::string::npos) << *set;
  auto pending = run("permission_gate_pending", core::json::Json::object(), "main");
  ASSERT_TRUE(pending);
  // With no question waiting, the answer is the JSON text null and not an error.
  EXPECT_EQ(*pending, "null");
}
