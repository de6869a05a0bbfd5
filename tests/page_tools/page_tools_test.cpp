#include <gtest/gtest.h>

#include "page_tools/page_watch.hpp"
#include "page_tools/pip_text.hpp"
#include "page_tools/preview_path.hpp"
#include "support/test_support.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::page_tools {
namespace {

namespace fs = std::filesystem;

TEST(PageFolders, WhatAServedPageMayAskFor) {
  const fs::path folder = "/srv/page";
  struct Case {
    std::string_view relative, answer;
  };
  const Case cases[] = {
      {"css/site.css", "/srv/page/css/site.css"},
      {"node_modules/x.js", "/srv/page/node_modules/x.js"},
      {"", "! no file named"},
      {"../etc/passwd", "! that path climbs out of the page's folder"},
      {"./a.html", "! that path climbs out of the page's folder"},
      {"/etc/passwd", "! that path climbs out of the page's folder"},
      {".git/config", "! that folder is never opened"},
      {"Library/x.css", "! that folder is never opened"},
      {"my-passwords.txt", "! that file's name says it holds something private"},
      {"site.pem", "! that is a key file"},
  };
  for (const Case& c : cases) {
    auto got = resolve_page_path(folder, c.relative);
    EXPECT_EQ(got ? got->string() : "! " + got.error(), c.answer) << c.relative;
  }
}

TEST(PageFolders, FilesTheDrawerMayHandOut) {
  test::TempDir t;
  const fs::path home = fs::canonical(t.path()) / "home";
  const fs::path previews = fs::canonical(t.path()) / "data/previews";
  test::write_file(previews / "p-00000000.html", "x");
  test::write_file(home / "doc.pdf", "x");
  test::write_file(fs::canonical(t.path()) / "outside.pdf", "x");
  fs::create_directory_symlink(home, fs::canonical(t.path()) / "alias");
  auto target = [&](const fs::path& p) { return download_target("file://" + p.string(), previews, home, fs::path()); };
  EXPECT_EQ(target(previews / "p-00000000.html"), previews / "p-00000000.html");
  EXPECT_EQ(target(home / "doc.pdf"), home / "doc.pdf");
  EXPECT_FALSE(target(fs::canonical(t.path()) / "outside.pdf"));
  EXPECT_FALSE(target(fs::canonical(t.path()) / "alias/doc.pdf"));
  EXPECT_FALSE(target(home / "gone.pdf"));
  EXPECT_FALSE(download_target("https://example.com/doc.pdf", previews, home, fs::path()));
}

TEST(PageWatch, RecordsOfATab) {
  EXPECT_FALSE(page_watch_record(41));
  note_died_while_away(41);
  note_page_posted(41, true);
  const CameBack back = take_came_back(41);
  EXPECT_TRUE(back.died_while_away);
  EXPECT_TRUE(back.posted);
  EXPECT_FALSE(take_came_back(41).died_while_away) << "read and cleared";
  reset_page_watch(41);
  forget_page_watch(41);
  EXPECT_FALSE(page_watch_record(41));
}

TEST(PipText, SettingsAsPageText) {
  PipSettings s;
  s.delayMs = 2000;
  EXPECT_EQ(pip_settings_json(s),
            R"({"enabled":true,"sites":{"youtube":true,"twitch":true},"triggerOnHidden":true,"triggerOnBlur":false,"requirePlaying":true,"restoreOnReturn":true,"delayMs":2000})");
  EXPECT_EQ(pip_settings_value(s)["sites"]["twitch"], true);
}

TEST(SecretNames, NamesThatHoldKeys) {
  for (const char* name : {".env", ".ENV.local", "server.PEM", "a.key", "x.p8", "x.p12", "x.pfx", "id_rsa", "ID_ED25519"})
    EXPECT_TRUE(upkeep::secret_file_names(name)) << name;
  for (const char* name : {"env", "notes.md", "id_rsa.pub", "keynote.txt"}) EXPECT_FALSE(upkeep::secret_file_names(name)) << name;
}

}  // namespace
}  // namespace tamlix::page_tools
