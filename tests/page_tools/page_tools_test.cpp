/*
 * Checks the path rules that decide which files may be served, downloaded or sent, and the
 * rewriting of root-relative addresses in pages and style sheets. Most tests walk a table of cases
 * and turn a refusal into text beginning with "! ", so one string comparison covers both outcomes.
 * Real files are laid out in a temporary folder where links, sizes or existence matter; the other
 * tests work on made-up paths or plain text.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <fmt/format.h>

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
  // A leading ./ is refused with the same sentence as ../, and so is an absolute path, so a
  // relative path has to be plain names. node_modules is allowed here, although
  // check_sendable_file refuses it in a case further down.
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

TEST(PageFolders, TheFileARequestGets) {
  test::TempDir t;
  // Resolving the temporary root first keeps a link above the site from being mistaken for one of
  // the links under test.
  const fs::path site = fs::canonical(t.path()) / "site";
  test::write_file(site / "index.html", "home");
  test::write_file(site / "about.html", "about");
  test::write_file(site / "guide/index.html", "guide");
  test::write_file(t.path() / "elsewhere/page.html", "x");
  fs::create_directories(site / "empty");
  // This link stays inside the site and the next one leads out of it; both are refused, so where a
  // link ends makes no difference.
  fs::create_symlink(site / "about.html", site / "alias.html");
  fs::create_symlink(t.path() / "elsewhere", site / "linked");
  struct Case {
    std::string_view rest, answer;
  };
  // An empty rest means index.html, and trailing slashes are ignored. A name without an ending may
  // stand for a page or for a folder's index: about finds about.html and guide finds
  // guide/index.html. A folder with no index, such as empty, answers 404 like a missing file,
  // while a refused path answers 403.
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"about", "about.html"},
      {"about.html//", "about.html"},
      {"guide", "guide/index.html"},
      {"guide/", "guide/index.html"},
      {"missing.css", "! 404 not there"},
      {"missing", "! 404 not there"},
      {"empty", "! 404 not there"},
      {"alias.html", "! 403 that path goes through a link"},
      {"linked/page.html", "! 403 that path goes through a link"},
      {"../elsewhere/page.html", "! 403 that path climbs out of the page's folder"},
      {".env", "! 403 that folder is never opened"},
  };
  for (const Case& c : cases) {
    auto got = serve_preview_file(core::FileBelow{site, {}}, c.rest);
    // The path is shown relative to the site, so the table need not know the temporary folder's
    // name.
    const std::string text = got ? got->path.lexically_relative(site).string()
                                 : fmt::format("! {} {}", got.error().status, got.error().sentence);
    EXPECT_EQ(text, c.answer) << c.rest;
  }
  {
    std::FILE* big = std::fopen((site / "big.bin").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    // Seeking past the end and writing one byte gives a file of 67,108,864 + 1 bytes without
    // writing the gap byte by byte.
    ASSERT_EQ(std::fseek(big, 64 * 1024 * 1024, SEEK_SET), 0);
    std::fputc('x', big);
    std::fclose(big);
  }
  // However big: the caller sends it from the open file, by range.
  auto big = serve_preview_file(core::FileBelow{site, {}}, "big.bin");
  ASSERT_TRUE(big) << big.error().sentence;
  EXPECT_EQ(big->size, 64u * 1024 * 1024 + 1);
}

TEST(PageFolders, RootRelativeReferencesMoveUnderTheBase) {
  struct Case {
    std::string_view text;
    bool html;
    std::string_view rewritten;
  };
  // A single leading slash gets /T in front; addresses that are relative, have a scheme, start
  // with // or already lie under /T stay as they are, so a second pass would not add the prefix
  // twice. Attribute names match whole, which is why data changes and data-x does not, and src
  // outside a tag or with spaces around = is left alone. With html false, just the CSS forms url(
  // and @import are rewritten. The x in R"x( is needed because that text contains )" itself.
  const Case cases[] = {
      {R"(<img src="/a.png">)", true, R"(<img src="/T/a.png">)"},
      {R"(<img SRC='/a.png'>)", true, R"(<img SRC='/T/a.png'>)"},
      {"<a href=/x>", true, "<a href=/T/x>"},
      {R"(<a href="/">)", true, R"(<a href="/T/">)"},
      {R"(<img src="a.png"><a href="https://x.org/y"><script src="//cdn.org/z.js">)", true,
       R"(<img src="a.png"><a href="https://x.org/y"><script src="//cdn.org/z.js">)"},
      {R"(<img src="/T/a.png">)", true, R"(<img src="/T/a.png">)"},
      {R"(<img srcset="/a.png 1x, /b.png 2x">)", true, R"(<img srcset="/T/a.png 1x, /T/b.png 2x">)"},
      {R"(<div data-x="/a" data="/b">)", true, R"(<div data-x="/a" data="/T/b">)"},
      {R"(<form action="/go"><button formaction="/send">)", true, R"(<form action="/T/go"><button formaction="/T/send">)"},
      {R"(src="/a")", true, R"(src="/a")"},
      {R"(<img src = "/a">)", true, R"(<img src = "/a">)"},
      {R"x(<div style="background:url( '/bg.png')">)x", true, R"x(<div style="background:url( '/T/bg.png')">)x"},
      {"a{background:URL(/bg.png)} b{x:url(\"/c.png\")}", false, "a{background:URL(/T/bg.png)} b{x:url(\"/T/c.png\")}"},
      {"@import \"/base.css\"; @import url(/more.css);", false, "@import \"/T/base.css\"; @import url(/T/more.css);"},
      {R"(<img src="/a.png">)", false, R"(<img src="/a.png">)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_page_refs(c.text, "/T", c.html), c.rewritten) << c.text;
}

TEST(PageFolders, FilesTheDrawerMayHandOut) {
  test::TempDir t;
  const fs::path home = fs::canonical(t.path()) / "home";
  // The previews folder lies beside home and not in it, so the first accepted file depends on the
  // previews root alone.
  const fs::path previews = fs::canonical(t.path()) / "data/previews";
  test::write_file(previews / "p-00000000.html", "x");
  test::write_file(home / "doc.pdf", "x");
  test::write_file(fs::canonical(t.path()) / "outside.pdf", "x");
  // The alias leads to home itself, yet doc.pdf is refused through it: being inside an allowed
  // folder once resolved is not enough.
  fs::create_directory_symlink(home, fs::canonical(t.path()) / "alias");
  auto target = [&](const fs::path& p) { return download_target("file://" + p.string(), previews, home, fs::path()); };
  EXPECT_EQ(target(previews / "p-00000000.html"), previews / "p-00000000.html");
  EXPECT_EQ(target(home / "doc.pdf"), home / "doc.pdf");
  EXPECT_FALSE(target(fs::canonical(t.path()) / "outside.pdf"));
  EXPECT_FALSE(target(fs::canonical(t.path()) / "alias/doc.pdf"));
  EXPECT_FALSE(target(home / "gone.pdf"));
  EXPECT_FALSE(download_target("https://example.com/doc.pdf", previews, home, fs::path()));
}

TEST(SecretNames, NamesThatHoldKeys) {
  // Upper and lower case are treated alike, as .ENV.local, server.PEM and ID_ED25519 show.
  for (const char* name : {".env", ".ENV.local", "server.PEM", "a.key", "x.p8", "x.p12", "x.pfx", "id_rsa", "ID_ED25519"})
    EXPECT_TRUE(upkeep::secret_file_names(name)) << name;
  // Near misses that must stay usable: env lacks the dot, id_rsa.pub is the public half of a key
  // pair, and keynote.txt merely begins with key.
  for (const char* name : {"env", "notes.md", "id_rsa.pub", "keynote.txt"}) EXPECT_FALSE(upkeep::secret_file_names(name)) << name;
}

}  // namespace
}  // namespace tamlix::page_tools

namespace tamlix::page_tools {
namespace {

TEST(SendableFiles, KindsAndHiddenFoldersByCaller) {
  // The test creates nothing under either root, so the cases turn on the text of the path and not
  // on files being there.
  const std::filesystem::path home = "/home/her";
  const std::filesystem::path hq = "/srv/HQ";
  struct Case {
    std::string_view path;
    FileKinds kinds;
    bool hidden_ok;
    std::string_view answer;
  };
  // The kinds widen in steps: page_kinds refuses .xhtml, browser_kinds takes it, and any_kind
  // takes an ending as odd as .weird but still wants one. hidden_ok lets .venv through but not
  // .ssh, .Config or .env. Words in a name count whole, so api-keys.txt is refused and
  // keyboard.txt passes. The path /srv/HQ is refused because the root is not a file below itself.
  // Outer spaces are trimmed before ~ is expanded, giving /home/her/site/a.html in the first case.
  const Case cases[] = {
      {"  ~/site/a.html ", FileKinds::page_kinds, false, "/home/her/site/a.html"},
      {"~/site/a.xhtml", FileKinds::page_kinds, false, "! only an .html file can be previewed"},
      {"~/site/a.xhtml", FileKinds::browser_kinds, false, "/home/her/site/a.xhtml"},
      {"~/site/notes", FileKinds::any_kind, true, "! only a file with a kind (a name ending in .mp4, .pdf, …) can be sent"},
      {"~/site/notes.weird", FileKinds::any_kind, true, "/home/her/site/notes.weird"},
      {"~/proj/.venv/docs/index.html", FileKinds::browser_kinds, true, "/home/her/proj/.venv/docs/index.html"},
      {"~/proj/.venv/docs/index.html", FileKinds::browser_kinds, false, "! that folder is never opened"},
      {"~/proj/.venv/api-keys.txt", FileKinds::any_kind, true, "! that file's name says it holds a key"},
      {"~/proj/.venv/keyboard.txt", FileKinds::any_kind, true, "/home/her/proj/.venv/keyboard.txt"},
      {"~/.ssh/notes.txt", FileKinds::any_kind, true, "! that folder is never opened"},
      {"~/proj/.Config/a.txt", FileKinds::any_kind, true, "! that folder is never opened"},
      {"~/proj/.env", FileKinds::any_kind, true, "! that folder is never opened"},
      {"~/Library/a.pdf", FileKinds::browser_kinds, false, "! that folder is never opened"},
      {"~/p/node_modules/a.html", FileKinds::page_kinds, false, "! that folder is never opened"},
      {"/home/her/../him/a.html", FileKinds::page_kinds, false, "! that path climbs out of where it points"},
      {"~", FileKinds::page_kinds, false, "! only a full path (/… or ~/…) can be opened"},
      {"~/", FileKinds::page_kinds, false, "! that is your home folder, not a page"},
      {"/srv/HQ/Log/Token-guide.md", FileKinds::browser_kinds, false, "/srv/HQ/Log/Token-guide.md"},
      {"/srv/HQ/Log/Passwords.MD", FileKinds::browser_kinds, false, "! that file's name says it holds something private"},
      {"/srv/HQ", FileKinds::any_kind, false, "! that file is outside your home folder and HQ"},
      {"/srv/other/a.html", FileKinds::page_kinds, false, "! that file is outside your home folder and HQ"},
  };
  for (const Case& c : cases) {
    auto got = check_sendable_file(c.path, home, hq, c.kinds, c.hidden_ok);
    EXPECT_EQ(got ? got->string() : "! " + got.error(), c.answer) << c.path;
  }
}

}  // namespace
}  // namespace tamlix::page_tools
