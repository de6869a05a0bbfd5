/*
 * Exercises the process-wide list of folders open for preview, from registration to the finished
 * reply. Registering a folder returns a token, a request path starts with that token, and the
 * reply holds the file with its root-relative addresses moved under the token. Because the list
 * outlives a single test, the tests that register folders hold a FreshList, directly or through
 * Site, to start and finish with it empty. The last test enters from the other side, turning a
 * file path into a preview address.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "page_tools/preview_keys.hpp"
#include "page_tools/served_previews.hpp"
#include "store/store_site.hpp"
#include "support/test_support.hpp"

namespace tamlix::page_tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct FreshList {
  FreshList() { forget_served_previews(); }
  ~FreshList() { forget_served_previews(); }
};

// Returns the token, or fails the test and returns an empty string. It uses EXPECT because gtest's
// ASSERT macros work just in functions that return void.
std::string must(const Result<std::string>& token) {
  EXPECT_TRUE(token) << (token ? "" : token.error());
  return token ? *token : std::string();
}

// A folder registered by its place below a temporary root, made first:
// registering opens it.
struct Folders {
  test::TempDir tmp;
  core::FileBelow operator()(const std::string& rest) {
    fs::create_directories(tmp.path() / rest);
    return {tmp.path(), rest};
  }
};

TEST(ServedPreviews, OneTokenPerFolderAtMostEightKeptAnHourAfterUse) {
  FreshList fresh;
  Folders at;
  // Times are passed in from this fixed start, so an hour can go by without waiting.
  const auto t0 = PreviewClock::now();
  const std::string a = must(register_served_preview(at("srv/a"), std::nullopt, t0));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A trailing slash names the same folder, so the same token comes back and no second entry is
  // made.
  EXPECT_EQ(must(register_served_preview(at("srv/a/"), std::nullopt, t0)), a);
  // Naming a single file makes a separate entry for the same folder, with its own token.
  const std::string only = must(register_served_preview(at("srv/a"), "x.html", t0));
  EXPECT_NE(only, a);

  // Eight more: the oldest goes, and the first was moved to the end when registered again.
  std::set<std::string> tokens = {a, only};
  // The list now runs a, only, f0 to f6. That is nine entries for eight places, so a, the oldest,
  // has to go.
  for (int i = 0; i < 7; ++i) tokens.insert(must(register_served_preview(at("srv/f" + std::to_string(i)), std::nullopt, t0)));
  EXPECT_EQ(tokens.size(), 9u);
  EXPECT_FALSE(lookup_served_preview(a, t0)) << "the oldest of nine is dropped";
  // ASSERT stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(lookup_served_preview(only, t0));
  EXPECT_EQ(lookup_served_preview(only, t0)->only_file, "x.html");

  // A look-up keeps an entry for another hour; an entry left alone an hour is gone.
  forget_served_previews();
  const std::string kept = must(register_served_preview(at("srv/kept"), std::nullopt, t0));
  const std::string left = must(register_served_preview(at("srv/left"), std::nullopt, t0));
  // This look-up at 3,000 seconds moves the entry's end from 3,600 to 6,600, so it is still there
  // at 3,700. The entry left has had no look-up and ended at 3,600.
  EXPECT_TRUE(lookup_served_preview(kept, t0 + seconds(3000)));
  EXPECT_TRUE(lookup_served_preview(kept, t0 + seconds(3700)));
  EXPECT_FALSE(lookup_served_preview(left, t0 + seconds(3700)));
  EXPECT_FALSE(lookup_served_preview("not-a-token", t0));
}

TEST(ServedPreviews, AddressesEncodeEveryByteButTheSafeOnes) {
  // Encoding goes byte by byte, so é becomes the two UTF-8 bytes %C3%A9. The slash is encoded too,
  // so a whole path has to be split into components first.
  EXPECT_EQ(percent_encode_path("tide pool/é~a-b_c.html"), "tide%20pool%2F%C3%A9~a-b_c.html");
  // The root stays as a component of its own and a dot in the middle disappears, but .. is kept
  // and not resolved.
  EXPECT_EQ(encoded_path_components("/a b/./../c"), (std::vector<std::string>{"/", "a%20b", "..", "c"}));
  EXPECT_EQ(encoded_path_components("./x"), (std::vector<std::string>{".", "x"}));
}

// A served folder with a page, its style sheet, a sub-page and a link out.
struct Site {
  Site() {
    test::write_file(folder / "index.html",
                     "<img src=\"/pic.png\"> <a href=\"about\">x</a> <img srcset=\"/a.png 1x, /b.png 2x\">");
    test::write_file(folder / "about.html", "about");
    test::write_file(folder / "css/site.css", "body{background:url( '/bg.png')} @import \"/more.css\";");
    test::write_file(folder / "guide/index.html", "guide");
    test::write_file(tmp / "elsewhere/far.html", "far");
    fs::create_directory_symlink(tmp / "elsewhere", folder / "linked");
    // Runs after the members are set up, so the list has already been emptied and the files above
    // exist when the folder is opened.
    token = must(register_served_preview({folder, {}}, std::nullopt));
  }
  PreviewReply get(const std::string& rest) { return inject_preview_script("/" + token + "/" + rest, true, ""); }
  // Kept first so that the list is cleared before anything is registered, and cleared again after
  // the temporary folder has gone.
  FreshList fresh;
  test::TempDir tmp;
  fs::path folder = fs::canonical(tmp.path()) / "site";
  std::string token;
};

TEST(ServedPreviews, ARequestGetsItsFileWithAddressesKeptUnderTheToken) {
  Site s;
  const PreviewReply page = s.get("");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  const std::string base = "/" + s.token;
  // Compares the beginning alone, because the key script follows the page. The relative address
  // about stays untouched, while both srcset entries get the token.
  EXPECT_TRUE(page.body.starts_with("<img src=\"" + base + "/pic.png\"> <a href=\"about\">x</a> <img srcset=\"" + base +
                                    "/a.png 1x, " + base + "/b.png 2x\">"))
      << page.body;
  EXPECT_TRUE(page.body.ends_with(preview_key_script())) << "the preview's key script";
  EXPECT_TRUE(preview_key_script().starts_with("\n<script>")) << preview_key_script();
  const PreviewReply css = s.get("css/site.css");
  // The whole body is compared: a style sheet has its addresses moved but gets no script after it.
  EXPECT_EQ(css.body, "body{background:url( '" + base + "/bg.png')} @import \"" + base + "/more.css\";");
  EXPECT_EQ(s.get("about").body, "about" + preview_key_script());
  // A page that is not UTF-8 goes as it is, with the key script after it.
  test::write_file(s.folder / "latin.html", "caf\xe9 <img src=\"/pic.png\">");
  EXPECT_EQ(s.get("latin.html").body, "caf\xe9 <img src=\"/pic.png\">" + preview_key_script());
  EXPECT_EQ(s.get("guide/").body.substr(0, 5), "guide");
  bool cors = false;
  for (const auto& [name, value] : page.headers) cors = cors || (name == "Access-Control-Allow-Origin" && value == "*");
  EXPECT_TRUE(cors);
  // The phone's answer: its own prefix, and no keys script.
  const PreviewReply phone = inject_preview_script("/" + s.token + "/", false, "/v");
  EXPECT_TRUE(phone.body.starts_with("<img src=\"/v/" + s.token + "/pic.png\"")) << phone.body;
  EXPECT_EQ(phone.body.find("tamlixPreviewKey"), std::string::npos);
}

TEST(ServedPreviews, RefusalsCarryTheirStatusAndSentence) {
  Site s;
  const std::string only = must(register_served_preview({s.folder, {}}, "about.html"));
  struct Case {
    std::string path;
    int status;
    std::string sentence;
  };
  // Escapes are decoded before the path is checked, so %2e%2e is refused as .. and %ff, which is
  // not UTF-8, is a bad path. A token with no slash after it names no file, whereas the same token
  // with a slash gets the index page. A well-formed token that was not registered is refused with
  // 403, not 404.
  const Case cases[] = {
      {"/" + s.token + "/missing.css", 404, "not there"},
      {"/" + s.token + "/linked/far.html", 403, "that path goes through a link"},
      {"/" + s.token + "/.git/config", 403, "that folder is never opened"},
      {"/" + s.token + "/%2e%2e/x.html", 403, "that path climbs out of the page's folder"},
      {"/" + s.token, 404, "no file named"},
      {"/0123456789abcdef0123456789abcdef/index.html", 403, "that page is not open"},
      {"/" + only + "/index.html", 403, "only the file she named is open there"},
      {"/" + s.token + "/%ff.html", 400, "bad path"},
  };
  for (const Case& c : cases) {
    const PreviewReply r = inject_preview_script(c.path, true, "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.sentence) << c.path;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  }
  // The token that refused index.html above does serve the one file it was registered for.
  EXPECT_EQ(inject_preview_script("/" + only + "/about.html", true, "").status, 200);
}

TEST(ServedPreviews, APageReadForThePreviewGetsItsFoldersAddress) {
  FreshList fresh;
  test::TempDir t;
  const fs::path home = fs::canonical(t.path());
  // 2,097,152 bytes is 2 × 1024 × 1024, the largest size accepted; the next file is one byte
  // longer and is refused.
  test::write_file(home / "Code/exact.html", std::string(2097152, 'x'));
  test::write_file(home / "Code/over.html", std::string(2097153, 'x'));
  // The length 3 is given because a string built from the literal alone would stop at the zero
  // byte.
  test::write_file(home / "Code/zero.html", std::string("a\0b", 3));
  test::write_file(home / "Code/Tide Pool é.html", "<p>tide</p>");
  const auto page = read_preview_page("~/Code/Tide Pool é.html", home, home / "HQ");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->path, (home / "Code/Tide Pool é.html").string());
  EXPECT_EQ(page->text, "<p>tide</p>");
  // Skips the base and the slash after it, then takes the 32 characters of the token. The token is
  // random to the test, so it is read from the address before the rest is compared.
  const std::string token = page->url.substr(std::string_view(kPreviewBase).size() + 1, 32);
  EXPECT_EQ(page->url, std::string(kPreviewBase) + "/" + token + "/Tide%20Pool%20%C3%A9.html");
  EXPECT_TRUE(read_preview_page("~/Code/exact.html", home, home / "HQ"));
  EXPECT_EQ(read_preview_page("~/Code/over.html", home, home / "HQ").error(), "that page is over 2 MB");
  EXPECT_EQ(read_preview_page("~/Code/zero.html", home, home / "HQ").error(), "that file is not text");

  // A page of the store's own site is served with the whole site.
  test::write_file(home / "Code/Tamlix/zorv-store/site/index.html", "store");
  test::write_file(home / "Code/Tamlix/zorv-store/site/apps/one.html", "one");
  const auto store = preview_file_answer("~/Code/Tamlix/zorv-store/site/apps/one.html", home, home / "HQ");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->url_path, "apps/one.html");
  // The folder registered is site and not site/apps, which is why url_path keeps its apps/ part.
  // An ordinary page, as below, gets its own parent folder and a bare file name.
  EXPECT_EQ(lookup_served_preview(store->token)->folder, home / "Code/Tamlix/zorv-store/site");
  const auto plain = preview_file_answer("~/Code/exact.html", home, home / "HQ");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->url_path, "exact.html");
  EXPECT_EQ(lookup_served_preview(plain->token)->folder, home / "Code");
}

}  // namespace
}  // namespace tamlix::page_tools
