/*
 * Checks the text scanners that find file paths, web addresses and app names in a message, and the
 * file checks that decide whether a found path is ready to show. The scanners are pure string
 * functions driven by tables. file_ready works on real files in a temporary folder and depends on
 * their size and modification time, so the order of the writes in that test matters.
 * may_contain_word is a cheap first look over a word set and contains_word gives the exact answer,
 * so the two are checked against each other.
 */
#include "cards/link_scan.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::cards;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;
using Strings = std::vector<std::string>;

// A span must start a word, or follow an opening bracket or backtick, so at:/x/page.html gives
// nothing. Closing punctuation is cut off, and a path named twice is listed once.
TEST(LinkScan, PathSpans) {
  const struct {
    const char* text;
    Strings want;
  } cases[] = {
      {"see ~/HQ/tour/index.html, then (/tmp/a.pdf).", {"~/HQ/tour/index.html", "/tmp/a.pdf"}},
      {"at:/x/page.html", {}},
      {"/a.pdf", {}},
      {"/x/Report.PDF", {"/x/Report.PDF"}},
      {"/x/a.html and /x/a.html again?!", {"/x/a.html"}},
      {"a/b/c.html ~x/y.html", {}},
      {"`/tmp/page.htm`:", {"/tmp/page.htm"}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_spans(c.text), c.want) << c.text;
}

TEST(LinkScan, WebAddresses) {
  const struct {
    const char* text;
    Strings want;
  } cases[] = {
      {"open localhost:4321/tour/ or https://10.0.0.2/docs.", {"http://localhost:4321/tour/", "https://10.0.0.2/docs"}},
      {"http://10.0.0.2/docs and localhost:abc", {}},
      {"https://a.io", {}},                                  // 12 bytes
      {"https://ab.io and https://ab.io", {"https://ab.io"}},  // 13 bytes, once
      {"HTTP://127.0.0.1:80/x", {"HTTP://127.0.0.1:80/x"}},
      {"(127.0.0.1:8080)", {"http://127.0.0.1:8080"}},
  };
  for (const auto& c : cases) EXPECT_EQ(web_addresses(c.text), c.want) << c.text;
}

// The last path component needs a name, a dot and a plain extension: /.y has no name, /a/b. has no
// extension, and the dot in /a/b.c/d belongs to a folder.
TEST(LinkScan, LooksLikeFilePath) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"~/Desktop/plan.pdf", true}, {"/usr/local/bin", false},   {"~/.profile", false}, {"/a/b.c/d", false},
      {"/tmp/my file.txt", false},  {"/x.y", true},              {"/.y", false},        {"", false},
      {"x/a.txt", false},           {"/a/b.", false},            {"/a/<b>.txt", false}, {"/a/b.t-t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_file_path(c.text), c.want) << c.text;
}

TEST(LinkScan, FileReady) {
  TempDir dir;
  write_file(dir / "empty.txt", "");
  write_file(dir / "note.txt", "x");
  write_file(dir / "page.HTML", "<html><body>");
  write_file(dir / "bare.html", "<p>just text</p>");
  write_file(dir / "done.html", "<html><body>hi</body></html>");
  // The filler puts more than 1 MiB between the opening and closing tags, so the verdict must take
  // in both ends of a large page. The unfinished page differs only in lacking </html>.
  std::string big = "<html><body>" + std::string(1 << 20, 'x') + "</body></html>";
  write_file(dir / "big.html", big);
  std::string unfinished = "<html><body>" + std::string(1 << 20, 'x') + "</body>";
  write_file(dir / "unfinished.htm", unfinished);
  std::filesystem::create_directory(dir / "folder.html");
  const struct {
    const char* name;
    bool want;
  } cases[] = {
      {"empty.txt", false}, {"note.txt", true}, {"page.HTML", false},       {"bare.html", true},
      {"done.html", true},  {"big.html", true}, {"unfinished.htm", false}, {"folder.html", false},
      {"missing.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ready(dir / c.name), c.want) << c.name;
  // A verdict is kept for the page as it was: once it is finished it is asked again.
  write_file(dir / "page.HTML", "<html><body>done</body></html>");
  EXPECT_TRUE(file_ready(dir / "page.HTML"));
  // This text is 29 bytes, one less than the finished page. It still counts as closed, so the
  // closing tag is matched without regard to case and without its final bracket.
  write_file(dir / "page.HTML", "<html><body>done</body></HTML");
  tamlix::test::set_mtime(dir / "page.HTML", 1'700'000'000);
  EXPECT_TRUE(file_ready(dir / "page.HTML"));
  write_file(dir / "page.HTML", "<html><body>done</body></HTMX");
  // Both texts have 29 bytes, so size alone cannot tell them apart. Moving the time on by one
  // second is what makes the kept verdict stale, and the misspelt tag then gives false.
  tamlix::test::set_mtime(dir / "page.HTML", 1'700'000'001);
  EXPECT_FALSE(file_ready(dir / "page.HTML")) << "same size, another modification time";

  ScopedEnv home("HOME", dir.path().string());
  EXPECT_TRUE(file_ready_at("~/note.txt"));
  EXPECT_FALSE(file_ready_at("~/empty.txt"));
  EXPECT_TRUE(file_ready_at((dir / "note.txt").string()));
  // Both variables are cleared because either could supply a home folder. Without one, a ~ path is
  // not ready, even though note.txt still exists.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_FALSE(file_ready_at("~/note.txt"));
}

// Slashes at the end of the home folder are dropped before joining. The home prefix must end at a
// separator, so /home/anna/x is not taken to lie in /home/ann, and backslashes match as slashes.
TEST(LinkScan, ExpandTildeAndHomeRelative) {
  EXPECT_EQ(expand_tilde("~/a/b.html", "/home/ann//"), "/home/ann/a/b.html");
  EXPECT_EQ(expand_tilde("~/a", ""), "/a");
  EXPECT_EQ(expand_tilde("/x/~/a", "/home/ann"), "/x/~/a");
  EXPECT_EQ(home_relative("/home/ann/", "/home/ann/HQ/x.md"), "~/HQ/x.md");
  EXPECT_EQ(home_relative("/home/ann", "/home/ann"), "/home/ann");
  EXPECT_EQ(home_relative("/home/ann", "/home/anna/x"), "/home/anna/x");
  EXPECT_EQ(home_relative("/home/ann", "\\home\\ann\\a\\b"), "~/a/b");
}

// The first argument is the start of a page and the second its end. A tag that was never opened
// counts as closed, which is why a fragment such as <p>hi passes.
TEST(LinkScan, TagsClosed) {
  EXPECT_TRUE(tags_closed("<p>hi", "", "html"));
  EXPECT_FALSE(tags_closed("<html><body>", "</body>", "html"));
  EXPECT_TRUE(tags_closed("<html><body>", "</body></html>", "html"));
  EXPECT_FALSE(tags_closed("<html><body>", "</html>", "body"));
}

TEST(LinkScan, WordsAndWholeWords) {
  const struct {
    const char* text;
    const char* needle;
    bool want;
  } cases[] = {
      {"the app store", "app store", true},
      {"the zapp store", "app store", false},
      {"retest it", "test it", false},
      {"agent_x", "agent", true},
      {"the zapp store, then app store", "app store", true},
      {"élan", "lan", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_word(c.text, c.needle), c.want) << c.text << " / " << c.needle;
    // The quick look never turns away a needle that is there.
    if (c.want) {
      EXPECT_TRUE(may_contain_word(word_set(c.text), c.needle)) << c.text << " / " << c.needle;
    }
  }
  // A yes here is only a maybe: café-menu passes although the text has a space there, and -x-
  // passes although the text has no x. A no is final, as for page-1, because 1 is not among the
  // words page, 12, and, 3 and see.
  const struct {
    const char* text;
    const char* needle;
    bool may;
  } looks[] = {
      {"see page-12 and page 3", "page-12", true},
      {"see page-12 and page 3", "page-1", false},
      {"see page-12 and page 3", "page 4", false},
      {"see page-12 and page 3", "pages", false},
      {"the café menu", "café-menu", true},
      {"the café menu", "caf", false},
      {"the café menu", " menu", true},
      {"the café menu", "-x-", true},
      {"", "a", false},
  };
  for (const auto& c : looks) EXPECT_EQ(may_contain_word(word_set(c.text), c.needle), c.may) << c.text << " / " << c.needle;
  EXPECT_EQ(word_list("Open — the café's 2 pages!"), (Strings{"Open", "the", "café", "s", "2", "pages"}));
  EXPECT_EQ(word_list(" ,. "), Strings{});
}

// A lower-case name needs a hint beside it, such as a verb before or app or game after; a capital
// is enough in mid-sentence. One word may stand between verb and name, as in "try the atlas", but
// "play the new atlas" has two and fails.
TEST(LinkScan, AppNamed) {
  const struct {
    const char* text;
    const char* name;
    bool want;
  } cases[] = {
      {"open atlas", "Atlas", true},
      {"atlas app", "Atlas", true},
      {"the atlas game, again", "Atlas", true},
      {"I was in Atlas yesterday", "Atlas", true},
      {"I was in atlas yesterday", "Atlas", false},
      {"atlas-cli", "Atlas", false},
      {"open go", "Go", false},
      {"we should, I think, maybe play the new atlas", "Atlas", false},  // the verb is further back
      {"try the atlas", "Atlas", true},
      {"atlas is fine", "Atlas", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_named(c.text, c.name), c.want) << c.text;
}

TEST(LinkScan, NamedAppLinks) {
  std::vector<AppPair> apps{{"atlas", "Atlas"}, {"pong", "Pong"}, {"notes", "Notes"}};
  // All three apps are named, so the limit of 2 is what leaves out notes. In each pair the first
  // string becomes the target and the second the label.
  auto links = named_app_links(apps, "open atlas, then the pong game and the notes app", 2);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].kind, "app");
  EXPECT_EQ(links[0].label, "Atlas");
  EXPECT_EQ(links[0].target, "atlas");
  EXPECT_EQ(links[0].tool_id, "named");
  EXPECT_EQ(links[1].target, "pong");
}
