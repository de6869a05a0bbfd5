// What leaves or enters the drawer as files: downloads, pins, local pages,
// fenced pages, opening outside and the files a page may take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "browser/browser_pins.hpp"
#include "browser/downloads.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/fenced_pages.hpp"
#include "browser/file_pages.hpp"
#include "browser/navigation.hpp"
#include "browser/open_local.hpp"
#include "browser/tab_views.hpp"
#include "browser_tools/upload_check.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

namespace fs = std::filesystem;
using test::FakeTabs;
using test::ScopedEnv;
using test::TempDir;
using browser_tools::check_upload_file;
using browser_tools::mime_for_extension;
using browser_tools::size_text;

// The value, or a failure naming the sentence.
template <class T>
T ok(Result<T> r) {
  // The message is evaluated only when the check fails, so error() is not asked of a result that
  // holds a value.
  EXPECT_TRUE(r) << r.error();
  // EXPECT lets the test go on, so a failed result becomes an empty value, and T must have a
  // default one.
  return r ? std::move(*r) : T{};
}

// The drawer's first tab opened at the report's address, as he opens it himself.
void show_report() {
  // The state must be fresh: callers rely on this tab getting id 1 and so the label browser-1. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  ShowArgs a;
  a.url = "https://files.example/report.pdf";
  a.rect = test::slot();
  ASSERT_TRUE(browser_show(a));
}

TEST(Downloads, NamesAreMadeSafeAndUnique) {
  // The doubled ending .tar.gz stays together in any case, but only when a name stands before it:
  // tar.gz by itself splits at the last dot. A leading dot alone starts no ending, so .bashrc is
  // all name.
  EXPECT_EQ(split_file_name("report.pdf"), std::make_pair(std::string("report"), std::string(".pdf")));
  EXPECT_EQ(split_file_name("Backup.TAR.GZ"), std::make_pair(std::string("Backup"), std::string(".TAR.GZ")));
  EXPECT_EQ(split_file_name("tar.gz"), std::make_pair(std::string("tar"), std::string(".gz")));
  EXPECT_EQ(split_file_name(".bashrc"), std::make_pair(std::string(".bashrc"), std::string()));
  struct Case {
    std::string suggested, name;
  };
  // Characters unfit for a file name become underscores, leading dots and trailing dots or spaces
  // go, and only the last part of a path counts, with either kind of slash. A name with nothing
  // left becomes download.
  const Case cases[] = {
      {"a:b?.txt", "a_b_.txt"}, {"..hidden", "hidden"}, {"name. . .", "name"}, {"   ", "download"},
      {"/tmp/x/y.txt", "y.txt"}, {"C:\\Users\\me\\z.doc", "z.doc"}, {"tab\there", "tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
  const std::string long_name = safe_download_name(std::string(295, 'n') + ".html");
  // The limit is 200 bytes with the ending kept: 300 bytes come in, and .html leaves 195 for the
  // rest.
  EXPECT_EQ(long_name, std::string(195, 'n') + ".html");
  const std::string wide = safe_download_name(std::string(194, 'n') + "\xC3\xA9" + std::string(100, 'e') + ".html");
  // The é would fill bytes 195 and 196, one past the room for the stem, so the name ends after 194
  // letters and is 199 bytes long.
  EXPECT_EQ(wide, std::string(194, 'n') + ".html") << "a character at the cut goes whole";

  TempDir t;
  test::write_all(t / "report.pdf", "x");
  EXPECT_EQ(unique_download_path(t.path(), "report.pdf"), t / "report (1).pdf");
  test::write_all(t / "report (1).pdf", "x");
  EXPECT_EQ(unique_download_path(t.path(), "report.pdf"), t / "report (2).pdf");
  test::write_all(t / "backup.tar.gz", "x");
  EXPECT_EQ(unique_download_path(t.path(), "backup.tar.gz"), t / "backup (1).tar.gz");
  fs::create_symlink(t / "gone", t / "dangling.txt");
  // The link's target does not exist, so a check that follows links would call the name free; the
  // link itself still occupies it.
  EXPECT_EQ(unique_download_path(t.path(), "dangling.txt"), t / "dangling (1).txt");
}

TEST(Downloads, ADownloadStartsOnlyFromHisAddressOrHisClick) {
  TempDir t;
  // Downloads is looked up under HOME, so this keeps the test's files in the temporary folder.
  ScopedEnv home("HOME", t.path().string());
  FakeTabs tabs;
  show_report();
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    find_tab(s, 1)->loaded = true;  // a tab that showed a page stays when it downloads
    return {};
  }));
  std::optional<fs::path> chosen;
  bool answered = false;
  // An empty path means the download is refused. The separate flag tells that apart from an answer
  // that has not come yet.
  auto answer = [&](std::optional<fs::path> p) {
    chosen = std::move(p);
    answered = true;
  };
  // The address he opened himself downloads at once.
  download_requested(7, "browser-1", "https://files.example/report.pdf", "report.pdf", answer);
  ASSERT_TRUE(answered);
  EXPECT_EQ(chosen, t / "Downloads/report.pdf");

  // The same address downloading twice at once: each ends with its own path.
  answered = false;
  download_requested(8, "browser-1", "https://files.example/report.pdf", "report.pdf", answer);
  ASSERT_TRUE(answered);
  EXPECT_EQ(chosen, t / "Downloads/report.pdf") << "the name is still free until the first lands";
  // No web engine runs here, so the test puts the finished file in place itself.
  test::write_all(t / "Downloads/report.pdf", "done");
  download_finished(7, "browser-1", "https://files.example/report.pdf", std::nullopt, true);
  download_finished(8, "browser-1", "https://files.example/report.pdf", std::nullopt, false);
  EXPECT_EQ(tabs.count_events("dovrin://browser-download"), 2u);
  // Each match overwrites the one before, so this ends up with the event of download 8. The space
  // and brace in the prefix keep out the browser-download-ask events.
  std::string ok_event;
  for (const auto& e : tabs.events)
    if (e.starts_with("dovrin://browser-download {")) ok_event = e;
  EXPECT_NE(ok_event.find("\"ok\":false"), std::string::npos) << "the second download failed and says so";

  // Anything else waits for his answer.
  answered = false;
  // This is not the address the tab was opened at, and no click has been noted, so neither reason
  // to go ahead applies.
  download_requested(9, "browser-1", "https://files.example/other.zip", "other.zip", answer);
  EXPECT_FALSE(answered);
  auto ask = download_pending();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->name, "other.zip");
  EXPECT_EQ(tabs.count_events("dovrin://browser-download-ask"), 1u);
  ASSERT_TRUE(browser_download_decide(ask->id, true));
  ASSERT_TRUE(answered);
  EXPECT_EQ(chosen, t / "Downloads/other.zip");
  // The first decision takes the request off the waiting list, so the same id cannot be answered
  // twice.
  EXPECT_EQ(browser_download_decide(ask->id, true).error(), "that download is no longer waiting");

  // After his click in the tab it goes ahead; a tab cannot pour out downloads.
  note_click(1);
  answered = false;
  download_requested(10, "browser-1", "https://files.example/clicked.bin", "clicked.bin", answer);
  EXPECT_TRUE(answered && chosen);
  // Downloads 7, 8, 9, 10 and 11 make five from this tab, counting the one that had to be asked
  // about.
  download_requested(11, "browser-1", "https://files.example/report.pdf", "report.pdf", answer);
  EXPECT_TRUE(chosen) << "the fifth this minute";
  answered = false;
  // The sixth is answered at once with no path, although it is the address he opened himself,
  // which was enough for download 7.
  download_requested(12, "browser-1", "https://files.example/report.pdf", "report.pdf", answer);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(chosen) << "more than a few a minute from one tab are refused";
  // The tab was marked as loaded at the start, so none of these downloads closed it.
  EXPECT_EQ(browser_snapshot().tabs.size(), 1u);
}

// WebKit ends a load that turned into a download (or failed) with its own
// "finished": only a load that did not fail counts as a page the tab showed.
TEST(Downloads, OnlyALoadThatDidNotFailIsAPageShown) {
  using P = LoadPhase;
  struct Case {
    const char* what;
    std::vector<P> phases;
    bool page_shown;
  };
  // The third case shows that a later failed load does not take back a page already shown. The
  // fourth shows that a failure counts only for its own load: the next start clears the way for a
  // page.
  const Case cases[] = {
      {"a file sent as a download", {P::started, P::failed, P::finished}, false},
      {"a page", {P::started, P::committed, P::finished}, true},
      {"a page, then a link to a download", {P::started, P::committed, P::finished, P::started, P::failed, P::finished}, true},
      {"a failed load, then a page", {P::started, P::failed, P::finished, P::started, P::committed, P::finished}, true},
  };
  for (const Case& c : cases) {
    // A new fake for each case resets the shared state, so the report is tab 1 every time.
    FakeTabs tabs;
    show_report();
    for (P phase : c.phases) note_tab_load(1, phase, "https://files.example/report.pdf");
    // The copy has to be kept in a variable, because find_tab returns a pointer into it.
    const BrowserState s = browser_snapshot();
    ASSERT_NE(find_tab(s, 1), nullptr) << c.what;
    EXPECT_EQ(find_tab(s, 1)->loaded, c.page_shown) << c.what;
    // The final finished ends the loading mark after a failed load too.
    EXPECT_FALSE(find_tab(s, 1)->loading) << c.what;
  }

  // The tab opened for a file the site sends as a download closes once the download is asked for.
  TempDir t;
  ScopedEnv home("HOME", t.path().string());
  FakeTabs tabs;
  show_report();
  // These are the phases of the first case above, so the tab has shown no page when the download
  // is asked for.
  for (P phase : {P::started, P::failed, P::finished}) note_tab_load(1, phase, "https://files.example/report.pdf");
  std::optional<fs::path> chosen;
  download_requested(21, "browser-1", "https://files.example/report.pdf", "report.pdf",
                     [&](std::optional<fs::path> p) { chosen = std::move(p); });
  EXPECT_EQ(chosen, t / "Downloads/report.pdf");
  // The close runs on a thread of its own and ends by telling the page the
  // tabs left; the fake must outlive it.
  const auto closed = [&] {
    // The closing thread may be adding events at this moment, so they are read under the fake's
    // lock.
    std::lock_guard lock(tabs.mutex);
    // Searching from the end finds the latest list of tabs. The space after the name leaves out
    // the browser-download events.
    const auto last = std::find_if(tabs.events.rbegin(), tabs.events.rend(),
                                   [](const std::string& e) { return e.starts_with("dovrin://browser "); });
    return last != tabs.events.rend() && last->find("\"tabs\":[]") != std::string::npos;
  };
  // The record, the view and the event go at different moments, so all three are awaited. did
  // releases the fake's lock before closed takes it; holding it across both would block, as the
  // mutex is not recursive.
  EXPECT_TRUE(test::eventually([&] { return browser_snapshot().tabs.empty() && tabs.did("close 1") && closed(); }))
      << "the tab that only fetched the file is still open: " << browser_snapshot().tabs.size() << " tab(s)";
}

TEST(Pins, KeysAddingAndRemoving) {
  TempDir t;
  const fs::path home = t / "home";
  struct Case {
    std::string address, key;
  };
  // A web page's key is its address in normal form, with the closing slash. A local page's key is
  // its plain path, with ~ filled in and %20 decoded, so one file has the same key however it was
  // written.
  const Case keys[] = {{"  https://example.com  ", "https://example.com/"},
                       {"~/notes/a.md", (home / "notes/a.md").string()},
                       {"FILE:///tmp/x%20y.html", "/tmp/x y.html"},
                       {"/tmp/z.png", "/tmp/z.png"}};
  for (const Case& c : keys) EXPECT_EQ(pin_key(c.address, home).value().url, c.key) << c.address;
  EXPECT_EQ(pin_key("", home).error(), "nothing to pin");
  EXPECT_EQ(pin_key("mailto:a@b.c", home).error(), "only a web page or a page on this computer can be pinned");
  EXPECT_EQ(pin_key(std::string(4097, 'a'), home).error(), "that address is too long to pin");

  ASSERT_TRUE(pin_add(t.path(), "https://example.com", "First  title", false, 10, home));
  // Pinning an address again updates its one entry: the flag and the time are new, while an empty
  // title leaves the old one standing. That title also lost its doubled space when first saved.
  auto pins = pin_add(t.path(), "https://example.com", "", true, 20, home).value();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].title, "First title");
  EXPECT_TRUE(pins[0].her);
  EXPECT_EQ(pins[0].at, 20u);
  std::string full = "{\"pins\":[";
  // Counts down so that site299 stands first and site0 last, in the list's order of newest first.
  // The comma is left out after site0.
  for (int i = 299; i >= 0; --i)
    full += "{\"url\":\"https://site" + std::to_string(i) + ".example/\"}" + (i ? "," : "");
  test::write_all(t / "browser-pins.json", full + "]}");
  ASSERT_EQ(read_browser_pins(t.path()).size(), 300u);
  ASSERT_TRUE(pin_add(t.path(), "https://newest.example/", "", false, 30, home));
  pins = read_browser_pins(t.path());
  ASSERT_EQ(pins.size(), 300u);
  EXPECT_EQ(pins.front().url, "https://newest.example/");
  EXPECT_EQ(pins.back().url, "https://site1.example/") << "the 301st pushed out the oldest";
  // Removing an address that is not pinned is no error and returns the list as it was.
  EXPECT_EQ(pin_remove(t.path(), "https://nowhere.example/", home).value().size(), 300u);

  // A file that holds something else is never replaced by a list without its pins.
  test::write_all(t / "browser-pins.json", "[not pins");
  // Adding must read the old list first. That fails here, so nothing is written, while a plain
  // read of the same file gives an empty list.
  EXPECT_FALSE(pin_add(t.path(), "https://example.com", "", false, 40, home));
  EXPECT_EQ(test::read_all(t / "browser-pins.json"), "[not pins");
  EXPECT_TRUE(read_browser_pins(t.path()).empty());
}

// The pins file as the drawer and the phone read it: each pin an object (a
// missing title empty, flags false, `at` 0; `url` required) or the array of
// its five values; one pin that does not read leaves the list empty.
TEST(Pins, EachPinReadsAsAnObjectOrAnArray) {
  TempDir t;
  struct Case {
    std::string json;
    std::string pin;  // url|title|local|her|at, or empty: the list does not read
  };
  // Unknown keys are ignored and an array may stop early, its missing values taking their
  // defaults. An empty array has no address, and an object that names url twice is refused, not
  // settled in favour of one of them.
  const std::vector<Case> cases = {
      {R"({"url":"https://a.example/"})", "https://a.example/||0|0|0"},
      {R"({"url":"/home/o/notes.md","title":"Notes","local":true,"her":false,"at":1700000000,"extra":1})",
       "/home/o/notes.md|Notes|1|0|1700000000"},
      {R"(["https://b.example/","B",false,true,5])", "https://b.example/|B|0|1|5"},
      {R"(["https://c.example/"])", "https://c.example/||0|0|0"},
      {R"({"title":"no address"})", ""},
      {R"([])", ""},
      {R"({"url":7})", ""},
      {R"({"url":"https://a.example/","url":"https://b.example/"})", ""},
  };
  for (const Case& c : cases) {
    // The file holds a single pin, so an empty list can only mean that this pin did not read.
    test::write_all(t / "browser-pins.json", R"({"pins":[)" + c.json + "]}");
    const std::vector<Pin> pins = read_browser_pins(t.path());
    // The {:d} prints the flags as 0 or 1.
    const std::string got =
        pins.empty() ? std::string()
                     : fmt::format("{}|{}|{:d}|{:d}|{}", pins[0].url, pins[0].title, pins[0].local, pins[0].her, pins[0].at);
    EXPECT_EQ(got, c.pin) << c.json;
  }
}

// The order of the members matters: home and both variables are built from t, so it comes first.
// Destruction runs backwards, so the fake goes before the variables are restored, and the folder
// goes last.
struct LocalPages {
  TempDir t;
  fs::path home;
  ScopedEnv home_env;
  ScopedEnv config;
  FakeTabs tabs;
  LocalPages()
      : home(fs::canonical(t.path()) / "home"), home_env("HOME", home.string()),
        config("TAMLIX_CONFIG_DIR", (fs::canonical(t.path()) / "data").string()) {
    // Only the temporary folder is made canonical, because home does not exist until this line.
    fs::create_directories(home);
    set_previews_folder(fs::canonical(t.path()) / "data/previews");
  }
  // The previews folder is a setting for the whole process; left alone it would name a deleted
  // folder in the tests that follow.
  ~LocalPages() { set_previews_folder(fs::path()); }
};

TEST(FilePages, LocalFilesBecomeWhatTheTabLoads) {
  LocalPages p;
  test::write_file(p.home / "notes/plan.md", "# Plan\n\nsteps");
  test::write_file(p.home / "notes/pic.png", "png");
  // Its root-relative style sheet is what makes it want a server.
  test::write_file(p.home / "site/index.html", R"(<title>site</title><link rel="stylesheet" href="/site.css">)");
  test::write_file(p.home / "big.txt", std::string(2 * 1024 * 1024 + 1, 'b'));
  // Exactly 2 MB is still accepted; big.txt is one byte over.
  test::write_file(p.home / "edge.txt", std::string(2 * 1024 * 1024, 'b'));
  // The length is given because a plain literal would end at the zero byte and leave just the a.
  test::write_file(p.home / "nul.txt", std::string("a\0b", 3));

  // Not being local is no failure: the result holds an empty optional, so ok passes and the outer
  // check sees nothing.
  EXPECT_FALSE(ok(local_url("notes/plan.md", p.home))) << "a relative path is no local address";
  EXPECT_FALSE(ok(local_url("https://example.com", p.home)));

  auto md = ok(local_url("  " + (p.home / "notes/plan.md").string() + "  ", p.home));
  ASSERT_TRUE(md);
  // Markdown is not loaded from its own place. A formatted page is written to the previews, named
  // after the file with more text after the dash.
  EXPECT_TRUE(md->starts_with("file://" + (fs::canonical(p.t.path()) / "data/previews/plan.md-").string()));
  const auto page = core::file_url_path(*core::parse_web_url(*md));
  EXPECT_NE(test::read_all(*page).find("tamlix-source"), std::string::npos);
  EXPECT_TRUE(tab_may_load(*core::parse_web_url(*md)));
  // The formatted page's own address shows its source again.
  EXPECT_EQ(ok(local_url(*md, p.home)), md);
  // The tab holding it names the file it shows, never the view written for it.
  EXPECT_EQ(shown_address("tamlix-file://" + page->string()), *core::file_url_of(p.home / "notes/plan.md"));
  EXPECT_EQ(formatted_view_source(*page), p.home / "notes/plan.md");
  EXPECT_FALSE(formatted_view_source(p.home / "notes/plan.md")) << "a file outside the previews is no view";

  // The fragment is put back after the server's address, so a link to a part of the page still
  // works.
  auto site = ok(local_url("file://" + (p.home / "site/index.html").string() + "#part", p.home));
  ASSERT_TRUE(site);
  EXPECT_TRUE(site->starts_with("http://127.0.0.1:")) << *site;
  EXPECT_TRUE(site->ends_with("/index.html#part"));
  auto again = ok(local_url("~/site/index.html", p.home));
  ASSERT_TRUE(again);
  // The second call names the file by ~ and without a fragment. The equality includes the port, so
  // no second server was started for the folder.
  EXPECT_EQ(*again + "#part", *site) << "the same page through the same server";

  // A picture needs neither formatting nor a server, so it keeps its own file address; the scheme
  // is accepted in capitals.
  auto png = ok(local_url("FILE://" + (p.home / "notes/pic.png").string(), p.home));
  EXPECT_EQ(png, *core::file_url_of(p.home / "notes/pic.png"));
  EXPECT_TRUE(tab_may_load(*core::parse_web_url(*png)));

  EXPECT_EQ(local_url((p.home / "big.txt").string(), p.home).error(), "that file is over 2 MB");
  EXPECT_TRUE(local_url((p.home / "edge.txt").string(), p.home));
  EXPECT_EQ(local_url((p.home / "nul.txt").string(), p.home).error(), "that file is not text");
  EXPECT_EQ(local_url("/etc/hosts", p.home).error(), "that file is outside your home folder and HQ");
  // The part after the two slashes is a host name, so this address means a file on another
  // machine.
  EXPECT_EQ(local_url("file://server/share/x", p.home).error(), "not a file on this computer");

  // What the drawer's file scheme answers.
  auto served = serve_file_page("tamlix-file://" + page->string());
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->mime.starts_with("text/html"));
  // The scheme answers for the preview opened above, but not for a path merely because it exists
  // on the disk.
  EXPECT_FALSE(serve_file_page("tamlix-file:///etc/passwd"));
}

TEST(FilePages, TheLastOfThirtyThreeRootsPushesOutTheFirst) {
  LocalPages p;
  // Each picture has a folder of its own. r0 to r31 fill the 32 places, and r32 is the one that
  // pushes r0 out.
  for (int i = 0; i < 33; ++i) {
    test::write_file(p.home / ("r" + std::to_string(i)) / "a.png", "x");
    ASSERT_TRUE(local_url((p.home / ("r" + std::to_string(i)) / "a.png").string(), p.home));
  }
  auto folders = page_folders();
  EXPECT_EQ(folders.size(), 32u);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), p.home / "r0" / "a.png"), 0);
}

TEST(FencedPages, PagesAreNamedByTheirContent) {
  LocalPages p;
  // The tag is found in any case, ASCII letters become small, and each run of other characters
  // becomes one dash, with none left at the ends.
  EXPECT_EQ(fence_title_slug("<html><TITLE> Sales Report: Q3 </TITLE>"), "sales-report-q3");
  EXPECT_EQ(fence_title_slug("<title>---</title>"), "preview");
  // Without a closing tag there is no title to read, so the fallback name is used, as for a title
  // of dashes only.
  EXPECT_EQ(fence_title_slug("<title>only open"), "preview");
  // Greek letters are kept as they are, the capital at the start included.
  EXPECT_EQ(fence_title_slug("<title>\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC</title>"),
            "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC");
  EXPECT_EQ(fence_title_slug("<title>" + std::string(100, 'a') + "</title>"), std::string(48, 'a'));
  EXPECT_EQ(preview_file_hash(""), 0x84222325u);

  const std::string source = "<title>Sales Report: Q3</title><p>x</p>";
  auto first = ok(browser_fence_page(source));
  EXPECT_TRUE(fs::path(first).filename().string().starts_with("sales-report-q3-"));
  // The name depends on the content, so fencing the same page again returns the same file and adds
  // no copy.
  EXPECT_EQ(ok(browser_fence_page(source)), first);
  // A page whose name another content took gets a name of its own.
  test::write_all(first, "someone else's page");
  auto second = ok(browser_fence_page(source));
  EXPECT_NE(second, first);
  EXPECT_EQ(test::read_all(second), source);
  EXPECT_EQ(test::read_all(first), "someone else's page");
  EXPECT_EQ(browser_fence_page(std::string(2 * 1024 * 1024 + 1, 'x')).error(), "that page is too big to preview");
  EXPECT_TRUE(browser_fence_page(std::string(2 * 1024 * 1024, 'x')));

  auto view = ok(write_formatted_view("/x/notes (old).txt", "<p>v</p>"));
  // Here each unfit character gets its own dash: the space and the opening bracket give two in a
  // row, unlike in a title's slug.
  EXPECT_TRUE(view.filename().string().starts_with("notes--old-.txt-"));
  EXPECT_EQ(ok(write_formatted_view("/x/notes (old).txt", "<p>v</p>")), view);
  // Only the content differs, and that is enough for a different view.
  EXPECT_NE(ok(write_formatted_view("/x/notes (old).txt", "<p>w</p>")), view);
  // One file lies a folder too deep and the other, further down, ends in .htm; neither is taken
  // for a preview.
  test::write_all(p.t / "data/previews/sub/x.html", "x");
  EXPECT_FALSE(previews_path(p.t / "data/previews/sub/x.html"));
  test::write_all(p.t / "data/previews/x.htm", "x");
  EXPECT_FALSE(previews_path(p.t / "data/previews/x.htm"));
}

TEST(OpenLocal, TheChecksBeforeAnythingOpens) {
  TempDir t;
  const fs::path home = fs::canonical(t.path()) / "home";
  const fs::path hq = home / "HQ";
  test::write_file(home / "Documents/report.docx", "d");
  test::write_file(home / "Documents/talk.key", "k");
  test::write_file(home / "Documents/passwords.docx", "p");
  test::write_file(home / "Documents/notes.md", "# n");
  test::write_file(home / "Documents/NOEXT", "n");
  test::write_file(hq / "notes/plan.md", "# p");
  test::write_file(hq / "Library/x.txt", "x");
  fs::create_directories(home / "Applications/Notes.app");
  // Leads to a folder that is allowed by itself, so only the link can be the reason for the
  // refusal.
  fs::create_directory_symlink(home / "Documents", home / "linked");
  const LocalRoots roots{hq, fs::path(), home};
  struct Case {
    std::string path, answer;
  };
  // Documents open in their program, markdown goes to the drawer, and programs, private-looking
  // names and files without an ending are only shown in their folder. Relative paths start at HQ,
  // whose own Library is allowed while the one in home is not. The .ssh file was never created, so
  // the folder is judged before the file is looked for, and the path with .. is refused although
  // it leads to a real file.
  const Case cases[] = {
      {"~/Documents/report.docx", "opened"},
      {"~/Documents", "opened"},
      {"~/Applications/Notes.app", "shown"},
      {"~/Documents/talk.key", "shown"},
      {"~/Documents/passwords.docx", "shown"},
      {"~/Documents/NOEXT", "shown"},
      {"~/Documents/notes.md", "drawer"},
      {"notes/plan.md", "drawer"},
      {"./notes/plan.md", "drawer"},
      {(hq / "Library/x.txt").string(), "opened"},
      {"~/.ssh/id_rsa", "! that folder is never opened"},
      {"~/Library/Preferences", "! that folder is never opened"},
      {"~/Documents/../Documents/report.docx", "! that path climbs out of where it points"},
      {"/etc/hosts", "! that is outside your home folder and HQ"},
      {"~/linked/report.docx", "! that path goes through a link"},
      {"~/Documents/gone.docx", "! " + (home / "Documents/gone.docx").string() + " isn't there any more"},
      {"", "! this link names no file"},
  };
  for (const Case& c : cases) {
    auto judged = judge_local(c.path, roots);
    // Refusals get a leading mark, so one column can hold both kinds of answer and neither is
    // mistaken for the other.
    EXPECT_EQ(judged ? judged->how : "! " + judged.error(), c.answer) << c.path;
  }
  // With no HQ folder there is nothing for a relative path to start from.
  EXPECT_EQ(judge_local("notes/plan.md", LocalRoots{fs::path(), fs::path(), home}).error(),
            "only a full path can be opened");
  EXPECT_EQ(drawer_open_outside("mailto:a@b.c").error(), "mailto: addresses open only inside the app");
  EXPECT_EQ(drawer_open_outside("::").error(), "that is not an address");
}

TEST(UploadCheck, WhichFilesMayLeave) {
  TempDir t;
  const fs::path home = fs::canonical(t.path()) / "home";
  const fs::path data = fs::canonical(t.path()) / "data";
  test::write_file(home / "a.txt", std::string(10 * 1024, 'a'));
  test::write_file(home / "Library/x.txt", "x");
  test::write_file(home / "work/node_modules/x", "x");
  test::write_file(data / "uploads/secrets/a.txt", "x");
  test::write_file(data / "uploads/.hidden", "x");
  // Each name is private in its own way: by an ending in either case, by the name of a key file,
  // by a word inside it, or by a leading dot.
  for (const char* name : {"server.PEM", "id_ed25519", "backup.kdbx", "my-api_key.txt", ".env.local"})
    test::write_file(home / name, "k");
  fs::create_symlink(home / "a.txt", home / "link.txt");
  fs::create_directory_symlink(home / "work", home / "alias");
  test::write_file(home / "work/b.txt", "b");
  // This variable hides the helper ok for the rest of the test.
  auto ok = check_upload_file("~/a.txt", home, data);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->name, "a.txt");
  EXPECT_EQ(ok->mime, "text/plain");
  EXPECT_EQ(ok->size, 10240u);
  // The uploads folder lies outside home and is allowed all the same, even below a folder called
  // secrets. A hidden file in it is still refused, as the table shows.
  EXPECT_TRUE(check_upload_file((data / "uploads/secrets/a.txt").string(), home, data));
  struct Case {
    std::string path, error;
  };
  // The order of the checks decides the sentence: .env.local is refused for its leading dot before
  // its name is judged. Both links lead to files that would pass, so it is the link that is
  // refused, with a different answer for a linked file than for a linked folder on the way.
  const Case refused[] = {
      {"~/Library/x.txt", "files in that folder are never sent to a website"},
      {"~/work/node_modules/x", "files in that folder are never sent to a website"},
      {(data / "uploads/.hidden").string(), "files in that folder are never sent to a website"},
      {"~/.env.local", "files in that folder are never sent to a website"},
      {"~/server.PEM", "that file's name says it holds something private; it is never sent to a website"},
      {"~/id_ed25519", "that file's name says it holds something private; it is never sent to a website"},
      {"~/backup.kdbx", "that file's name says it holds something private; it is never sent to a website"},
      {"~/my-api_key.txt", "that file's name says it holds something private; it is never sent to a website"},
      {"~/link.txt", "that is not a plain file"},
      {"~/alias/b.txt", "that path goes through a link"},
      {"notes.txt", "name the file by its full path (/… or ~/…)"},
      {"/etc/hosts", "that file is outside his home folder"},
      {"~/", "that is a folder, not a file"},
  };
  for (const Case& c : refused) EXPECT_EQ(check_upload_file(c.path, home, data).error(), c.error) << c.path;
  EXPECT_EQ(size_text(1023), "1023 bytes");
  EXPECT_EQ(size_text(1024), "1 KB");
  // Kilobytes are rounded up, so one byte over 1024 already reads as 2 KB. From 1048576, which is
  // 1024 times 1024, the text has megabytes with one decimal.
  EXPECT_EQ(size_text(1025), "2 KB");
  EXPECT_EQ(size_text(1048576), "1.0 MB");
  EXPECT_EQ(size_text(209715200), "200.0 MB");
  EXPECT_EQ(mime_for_extension("Photo.JPG"), "image/jpeg");
  // Only the last ending counts, so .gz is looked up and the general type for unknown files comes
  // back.
  EXPECT_EQ(mime_for_extension("archive.tar.gz"), "application/octet-stream");
  // Here a name that is nothing but an ending is looked up by it, whereas split_file_name treats
  // .bashrc as having none.
  EXPECT_EQ(mime_for_extension(".png"), "image/png");
}

}  // namespace
}  // namespace tamlix::browser
