/*
 * Runs shell commands in a temporary run folder and checks where a request to open something ends
 * up: in the run's opens.txt, or with a fake xdg-open that logs its arguments. write_open_shim
 * lays out the shim and a live marker and edits the environment, so the child shell finds the shim
 * first on PATH. read_page_opens then returns the recorded pages and removes the marker, after
 * which further opens go to the desktop.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/script_run.hpp"
#include "page_tools/page_opens.hpp"
#include "support/test_support.hpp"

namespace tamlix::page_tools {
namespace {

namespace fs = std::filesystem;

// A run folder with its shim laid out, and a stand-in desktop opener that
// writes down what it was given and exits with the status in its file.
struct ShimRun {
  ShimRun() {
    fs::create_directories(opener_bin);
    // printf repeats its format for each argument, so two arguments a and b are logged as a|b| and
    // a newline, while no arguments still print one |. Status 3 tells a command that got this far
    // from one the shim answered with 0.
    test::write_file(opener_bin / "xdg-open",
                     "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (tmp / "desktop").string() +
                         "\"\necho >> \"" + (tmp / "desktop").string() + "\"\nexit 3\n");
    fs::permissions(opener_bin / "xdg-open", fs::perms::owner_all);
    // PATH has to be in the list before the shim is written, because the shim's folder is put in
    // front of this value.
    environment.push_back(core::EnvEdit{.name = "PATH", .value = opener_bin.string() + ":/usr/bin:/bin"});
    write_open_shim(environment, run);
  }
  // Runs the command line through sh in `folder` with the run's environment.
  core::ScriptOutput sh(const std::string& line, const fs::path& folder) {
    core::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", line};
    c.folder = folder;
    for (const auto& e : environment)
      if (e.value) c.env_set.emplace_back(e.name, *e.value);
    auto out = core::run_script_with_timeout(c, "the shim", 30);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ScriptOutput{};
  }
  std::string recorded() { return fs::exists(run / "opens.txt") ? test::read_all(run / "opens.txt") : ""; }
  std::string desktop() { return fs::exists(tmp / "desktop") ? test::read_all(tmp / "desktop") : ""; }

  // Must stay above run and opener_bin: members are initialised in declaration order, and both
  // build their path from it.
  test::TempDir tmp;
  fs::path run = fs::path(tmp.path()) / "runs" / "r1";
  fs::path opener_bin = fs::path(tmp.path()) / "desktop-bin";
  std::vector<core::EnvEdit> environment;
};

// Searches from the back so that the latest edit of a name wins. An edit without a value gives an
// empty string, which differs from a name that was not edited.
std::string env_of(const std::vector<core::EnvEdit>& edits, std::string_view name) {
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    if (it->name == name) return it->value.value_or("");
  return "(unset)";
}

TEST(PageOpensShim, TheRunsEnvironmentPutsTheShimFirst) {
  ShimRun r;
  EXPECT_EQ(env_of(r.environment, "PATH"), (r.run / "bin").string() + ":" + r.opener_bin.string() + ":/usr/bin:/bin");
  EXPECT_EQ(env_of(r.environment, "BROWSER"), (r.run / "bin/open").string());
  EXPECT_EQ(env_of(r.environment, "TAMLIX_PAGE_OPENS"), (r.run / "opens.txt").string());
  EXPECT_EQ(test::mode_of(r.run / "bin/open") & 0777, 0755u);
  EXPECT_TRUE(fs::exists(r.run / "opens.txt.live"));

  // A run folder where no shim can go leaves the child's environment alone.
  test::TempDir t;
  // A plain file already holds the name bin, so the shim's folder cannot be made.
  test::write_file(t.path() / "run" / "bin", "a file, not a folder");
  std::vector<core::EnvEdit> edits = {{"PATH", "/usr/bin"}};
  write_open_shim(edits, t.path() / "run");
  EXPECT_EQ(edits.size(), 1u);
}

TEST(PageOpensShim, PagesAreRecordedAndEverythingElseGoesToTheDesktop) {
  struct Case {
    std::string line, recorded, desktop;
    int status;
  };
  // One argument that is not a page sends the whole command line to the desktop, so the address
  // before notes.txt is not recorded either. A -g before a page is dropped, while -a goes through
  // with its arguments. The endings .htm and .HTML count as pages, .Html does not.
  const Case cases[] = {
      {"open https://example.com/a", "https://example.com/a\n", "", 0},
      {"open -g chart.html", "{real}/chart.html\n", "", 0},
      {"open /srv/a.htm file:///srv/b.HTML", "/srv/a.htm\nfile:///srv/b.HTML\n", "", 0},
      {"\"$BROWSER\" https://example.com/b", "https://example.com/b\n", "", 0},
      {"open -a Safari https://example.com/c", "", "-a|Safari|https://example.com/c|\n", 3},
      {"open https://example.com/d notes.txt", "", "https://example.com/d|notes.txt|\n", 3},
      {"open page.Html", "", "page.Html|\n", 3},
      {"open -g", "", "-g|\n", 3},
      {"open", "", "|\n", 3},
  };
  for (const Case& c : cases) {
    ShimRun r;
    // The working folder is reached through a link: the recorded path is the real one.
    fs::create_directories(r.tmp / "real");
    fs::create_directory_symlink(r.tmp / "real", r.tmp / "work");
    const auto out = r.sh(c.line, r.tmp / "work");
    std::string want = c.recorded;
    // The marker {real} is six characters long; canonical also resolves links in the temporary
    // root itself.
    if (want.starts_with("{real}")) want.replace(0, 6, fs::canonical(r.tmp / "real").string());
    EXPECT_EQ(r.recorded(), want) << c.line;
    EXPECT_EQ(r.desktop(), c.desktop) << c.line;
    EXPECT_EQ(out.exit_code, c.status) << c.line;
  }
}

TEST(PageOpensShim, AnOldOrRemovedLiveMarkerRecordsNothing) {
  {
    ShimRun r;
    // Puts the marker 1,860 seconds in the past, old enough for the shim to treat the run as over.
    test::set_mtime(r.run / "opens.txt.live", std::time(nullptr) - 31 * 60);
    r.sh("open https://example.com/a", r.tmp.path());
    EXPECT_EQ(r.recorded(), "");
    EXPECT_EQ(r.desktop(), "https://example.com/a|\n");
  }
  {
    ShimRun r;
    // Nothing has been recorded yet, but the read still takes the marker away, which is what turns
    // the later open towards the desktop.
    EXPECT_TRUE(read_page_opens(r.run).empty());
    EXPECT_FALSE(fs::exists(r.run / "opens.txt.live"));
    r.sh("open https://example.com/a", r.tmp.path());
    EXPECT_EQ(r.recorded(), "");
    EXPECT_EQ(r.desktop(), "https://example.com/a|\n");
  }
}

TEST(PageOpensReadBack, FiveDistinctPagesInTheOrderFirstSeen) {
  struct Case {
    std::string file;
    std::vector<std::string> pages;
  };
  // Seven names are cut to the first five. In the second case carriage returns and outer spaces
  // are trimmed, the blank line is skipped and the repeats are dropped, leaving a and b. A last
  // line without a newline still counts, and bytes that are not UTF-8 give no page.
  const Case cases[] = {
      {"a\nb\nc\nd\ne\nf\ng\n", {"a", "b", "c", "d", "e"}},
      {"a\r\n\n  b  \na\r\nb\n", {"a", "b"}},
      {"one\ntwo", {"one", "two"}},
      {"bad \xff\xfe\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    test::TempDir t;
    test::write_file(t.path() / "opens.txt", c.file);
    test::write_file(t.path() / "opens.txt.live", "");
    EXPECT_EQ(read_page_opens(t.path()), c.pages) << c.file;
    EXPECT_FALSE(fs::exists(t.path() / "opens.txt.live"));
    EXPECT_TRUE(fs::exists(t.path() / "opens.txt"));
  }
  test::TempDir t;
  EXPECT_TRUE(read_page_opens(t.path() / "none").empty());
}

}  // namespace
}  // namespace tamlix::page_tools
