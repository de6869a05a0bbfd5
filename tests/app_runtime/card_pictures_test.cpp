/*
 * Checks how a card's picture gets from a web address to an answer: the address is checked, the
 * cache looked up, the picture or the page naming it fetched, its type told from its bytes, and a
 * big one shrunk. Shop asks as an installed app, which needs the network permission; BuiltInShop
 * asks as tamlix-shop, which answers only addresses its cards have registered. Both fetch from a
 * loopback HTTPS site, and stopping that site shows which answers come from the cache. The last
 * tests add a real codec through the window port; without it pictures keep their bytes.
 */
#include "app_runtime/card_pictures.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "apps/screens.hpp"
#include "calendar/pictures.hpp"
#include "core/crypto.hpp"
#include "shop_picture/shop_picture.hpp"
#include "store/shop.hpp"
#include "support/https_files.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

// Only the leading bytes make these pictures. The filler can't be decoded, which is enough
// wherever no codec is set, because the type is told from the start of the bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(1200, 'p');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1200, 'j');

TEST(CardPictures, PicturesAreKnownByTheirFirstBytes) {
  // The lengths are spelled out because these strings hold zero bytes: without the 16, the RIFF
  // case would end after four characters. The break before "ftypavif" is needed too, or the f
  // would be read as one more hex digit of \x1C.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x1C" "ftypavif", 12), "image/avif"},
      {"<!doctype html><html>", std::nullopt},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(calendar::image_mime_sniff(bytes), type) << bytes.substr(0, 12);
}

TEST(CardPictures, APageNamesItsOwnPictureInItsMetaTags) {
  // Tag and attribute names match in either case, attributes in either order, with any quoting or
  // none; the address is trimmed and its &amp; decoded. A meta tag without content gives nothing,
  // and neither does a <metadata> tag, which merely starts with the same letters.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(<meta property="og:image" content="https://a.example/p.jpg">)", "https://a.example/p.jpg"},
      // The Open Graph picture wins over the Twitter one wherever it stands.
      {R"(<META name='twitter:image' content='https://t.example/t.jpg'><meta content="https://a.example/o.jpg?a=1&amp;b=2" property="OG:IMAGE" />)",
       "https://a.example/o.jpg?a=1&b=2"},
      {R"(<meta name=twitter:image:src content=https://t.example/src.png>)", "https://t.example/src.png"},
      {R"(<meta property="og:image:url" content=" https://a.example/u.png ">)", "https://a.example/u.png"},
      {R"(<meta property="og:image"><metadata property="og:image" content="https://x.example/no.png">)", std::nullopt},
      {R"(<meta property="og:title" content="Shed"><img src="https://a.example/i.png">)", std::nullopt},
  };
  for (const auto& [html, address] : cases) EXPECT_EQ(calendar::page_image_url(html), address) << html;
}

// An installed app with or without the network permission, and a loopback site.
struct Shop {
  TempDir dir;
  fs::path data = dir / "data";
  HttpsFiles site{dir / "site", dir.path()};
  // The permission is written into the installed record, so it has to be chosen before the first
  // request; the build folder makes the record a complete install.
  explicit Shop(bool network = true) {
    auto record = installed_record("shop");
    record["permissions"] = network ? nlohmann::ordered_json::array({"network"}) : nlohmann::ordered_json::array();
    write_installed(data, nlohmann::ordered_json::array({record}));
    make_build(data, "shop");
  }
  rt::AppResponse ask(const std::string& address, bool page = false) const {
    return rt::fetch_card_picture(data, "shop", address, page);
  }
  // Repeats the naming of the cache files: a digest of "cut2:", then "page:" for a page request,
  // then the address. It must change together with the key in fetch_card_picture, or the tests
  // look at paths nobody writes. The built-in shop's key differs, with "u:" before a plain picture
  // address.
  fs::path cached(const std::string& address, bool page) const {
    const std::string key = std::string("cut2:") + (page ? "page:" : "") + address;
    return data / "apps" / "data" / "shop" / "images" / rt::digest_prefix32(core::sha256_hex(key));
  }
};

// Status and body in one string, such as "404 not installed", so one comparison covers both.
std::string said(const rt::AppResponse& r) { return std::to_string(r.status) + " " + r.body; }

TEST(CardPictures, APictureIsFetchedOnceAndAnsweredFromTheCacheAfterwards) {
  Shop shop;
  shop.site.serve("p.png", kPng);
  shop.site.serve("page.html", "<html><head><meta property='og:image' content='" + shop.site.address("p.png") +
                                   "'></head></html>");
  const std::string picture = shop.site.address("p.png");
  const std::string page = shop.site.address("page.html");
  auto first = shop.ask(picture);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "image/png");
  EXPECT_EQ(first.body, kPng);
  EXPECT_FALSE(first.csp);
  auto by_page = shop.ask(page, true);
  ASSERT_EQ(by_page.status, 200) << by_page.body;
  EXPECT_EQ(by_page.body, kPng);
  // The picture and the page's picture are kept apart.
  EXPECT_TRUE(fs::exists(shop.cached(picture, false)));
  EXPECT_TRUE(fs::exists(shop.cached(page, true)));
  EXPECT_NE(shop.cached(picture, false), shop.cached(page, true));
  // With the site gone, the next two answers can come only from the cache. An address that was
  // never asked for has no cache file and ends in 502.
  shop.site.stop();
  EXPECT_EQ(shop.ask(picture).body, kPng);
  EXPECT_EQ(shop.ask(page, true).body, kPng);
  EXPECT_EQ(shop.ask(shop.site.address("never.png")).status, 502);
}

TEST(CardPictures, EveryRefusalIsAnAnswerWithItsSentence) {
  Shop shop;
  shop.site.serve("page.html", "<html><title>no picture</title></html>");
  shop.site.serve("not.png", "<!doctype html><p>a page</p>");
  const std::string padded = "https://a.example/" + std::string(2049 - 18, 'x');
  ASSERT_EQ(padded.size(), 2049u);
  // The status tells how far a request came: 400 for the address itself, 502 for a page that
  // didn't load, 404 for a page that loaded but names no picture, 415 for bytes that aren't one.
  // The .png in not.png doesn't help, as its body is HTML.
  const std::vector<std::pair<std::pair<std::string, bool>, std::string>> cases = {
      {{padded, false}, "400 an https picture address only"},
      {{"http://a.example/p.png", false}, "400 an https picture address only"},
      {{"https://a.example/a p.png", false}, "400 an https picture address only"},
      {{"https://a.example/a\u00A0p.png", false}, "400 an https picture address only"},
      {{"https://a.example/\x7Fp.png", false}, "400 an https picture address only"},
      {{shop.site.address("page.html"), true}, "404 the page has no picture of its own"},
      {{shop.site.address("gone.html"), true}, "502 the page didn't load"},
      {{shop.site.address("not.png"), false}, "415 that address isn't a picture"},
  };
  for (const auto& [ask, answer] : cases) EXPECT_EQ(said(shop.ask(ask.first, ask.second)), answer) << ask.first;
  EXPECT_EQ(said(rt::fetch_card_picture(shop.data, "other", shop.site.address("p.png"), false)), "404 not installed");
  // The override is kept by app id, outside this shop's data folder, so it has to be cleared again
  // or later tests that use "shop" would get 403 as well.
  apps::set_qa_override("shop", {.narrow = false, .width = 390, .theme = "", .offline = true});
  EXPECT_EQ(said(shop.ask(shop.site.address("p.png"))), "403 offline QA: external images are blocked");
  apps::clear_qa_override("shop");
  // The query as the page writes it.
  EXPECT_EQ(said(rt::card_picture_request(shop.data, "shop", "x=1")), "400 an https picture address only");
  EXPECT_EQ(said(rt::card_picture_request(shop.data, "shop", "page=" + shop.site.address("page.html"))),
            "404 the page has no picture of its own");
}

TEST(CardPictures, AnAppWithoutTheNetworkPermissionGetsNothingEvenFromTheCache) {
  Shop shop(false);
  const std::string picture = shop.site.address("p.png");
  // Placed at the path where the fetching test finds its cached picture, so a 403 here means that
  // the permission is checked before the cache is used.
  write_file(shop.cached(picture, false), kPng);
  EXPECT_EQ(said(shop.ask(picture)), "403 this app doesn't have the network permission");
}

// The built-in shop, whose cards name public shops: a loopback site stands
// for their hosts.
struct BuiltInShop {
  TempDir dir;
  fs::path data = dir / "data";
  HttpsFiles site{dir / "site", dir.path(), {"shop.example"}};
  // Sends shop.example to the loopback site for the whole process, which is why the destructor
  // takes it back. The built-in shop refuses the site's own address, so its tests have to go
  // through this name.
  BuiltInShop() { shop_picture::set_host_addresses({{"shop.example", {"127.0.0.1"}}}); }
  ~BuiltInShop() { shop_picture::set_host_addresses({}); }
  std::string at(const std::string& name) const { return "https://shop.example:" + site.port() + "/" + name; }
  // Goes through the query string, as a card does: "u=" for a picture, "page=" for a page, with
  // the address percent-encoded so that its own ? and & don't split the query.
  rt::AppResponse ask(const std::string& address, bool page = false) const {
    return rt::card_picture_request(data, "tamlix-shop", (page ? "page=" : "u=") + core::percent_encode(address));
  }
  // One folder directly under data, not one per app, and a plain picture's key has "u:" where an
  // installed app's key has nothing.
  fs::path cached(const std::string& address, bool page) const {
    return data / "card-pictures" /
           rt::digest_prefix32(core::sha256_hex(std::string("cut2:") + (page ? "page:" : "u:") + address));
  }
};

TEST(CardPictures, TheShopAnswersOnlyPicturesItsCardsAskedFor) {
  BuiltInShop shop;
  shop.site.serve("p.png", kPng);
  shop.site.serve("lamp.html", "<meta property=\"og:image\" content=\"" + shop.at("p.png") + "\">");
  const std::string picture = shop.at("p.png"), page = shop.at("lamp.html");
  // Cached already, but no card named it.
  write_file(shop.cached(shop.at("other.png"), false), kPng);
  EXPECT_EQ(said(shop.ask(shop.at("other.png"))), "403 no card asked for that picture");
  // Registers an address under the same "u:" or "page:" prefix that the request will have. Until
  // then even a cached picture is refused, as other.png above shows.
  store::remember_card_picture("u:" + picture, std::nullopt);
  store::remember_card_picture("page:" + page, std::nullopt);
  // A picture request and a page request for the same address are two keys.
  EXPECT_EQ(said(shop.ask(picture, true)), "403 no card asked for that picture");

  auto first = shop.ask(picture);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "image/png");
  EXPECT_EQ(first.body, kPng);
  EXPECT_FALSE(first.csp);
  EXPECT_EQ(shop.ask(page, true).body, kPng);
  EXPECT_EQ(read_all(shop.cached(picture, false)), kPng);
  EXPECT_EQ(read_all(shop.cached(page, true)), kPng);
  shop.site.stop();
  EXPECT_EQ(shop.ask(picture).body, kPng);
  EXPECT_EQ(shop.ask(page, true).body, kPng);
}

TEST(CardPictures, TheShopFallsBackToTheProductPageAndRefusesPrivateAddresses) {
  BuiltInShop shop;
  shop.site.serve("p.png", kPng);
  shop.site.serve("lamp.html", "<img id=\"landingImage\" src=\"" + shop.at("p.png") + "\">");
  shop.site.serve("bare.html", "<p>no picture</p>");
  const std::string gone = shop.at("gone.png"), lost = shop.at("lost.png");
  // The second argument is the product page to fall back on. gone.png isn't served, so lamp.html
  // is read and its landingImage leads to p.png; for lost.png the page has no picture either, and
  // the answer is 404.
  store::remember_card_picture("u:" + gone, shop.at("lamp.html"));
  store::remember_card_picture("u:" + lost, shop.at("bare.html"));
  store::remember_card_picture("u:" + shop.site.address("p.png"), std::nullopt);
  EXPECT_EQ(shop.ask(gone).body, kPng);
  EXPECT_EQ(said(shop.ask(lost)), "404 no picture for that product");
  // Registering an address doesn't open a private one: this one is registered and still gets 400.
  // The next one isn't registered and gets 400 too, not 403, so the address is checked before the
  // list of registered pictures.
  EXPECT_EQ(said(shop.ask(shop.site.address("p.png"))), "400 an https picture address only");
  EXPECT_EQ(said(shop.ask("https://192.168.1.10/p.png")), "400 an https picture address only");
  EXPECT_EQ(said(rt::card_picture_request(shop.data, "tamlix-shop", "x=1")), "400 an https picture address only");
}

}  // namespace

// ---- Shrinking, with the window run's codec ----

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>

#include "core/window_port.hpp"
#include "support/fake_window.hpp"
#include "window/gtk/picture_codec.hpp"

namespace {

// A PNG of that size: plain, or of noise that does not compress.
std::string png_of(int width, int height, bool noise) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  if (noise) {
    // The fixed seed gives the same noise on every run, so the size of the PNG doesn't change from
    // one run to the next.
    std::mt19937 bits(7);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // A row can be longer in memory than its width * 3 bytes of color, so rows are found by the
    // stride, and only the color bytes are filled.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(bits());
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  // Copies the encoded bytes, because the buffer belongs to GLib and is freed on the next line.
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// The window run's codec, as the window port carries it.
struct WithCodec {
  // The functions under test take no codec as an argument; they find it through the window port,
  // so shrinking works only while this object is alive.
  test::InlineWindow window{[](core::WindowPort& port) {
    port.measure_picture = window::gtk::measure_picture;
    port.picture_to_jpeg = window::gtk::picture_to_jpeg;
  }};
};

std::string size_of(const std::string& bytes) {
  const auto size = core::measure_picture(bytes);
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none";
}

// An empty result means "keep the original". Two things lead to a JPEG: a long side over the
// limit, so 2000x1000 becomes 900x450, or too many bytes, so the 700x700 noise keeps its size but
// gets lighter. A small plain picture and one that can't be decoded are left alone.
TEST(CardPictures, BigPicturesShrinkToAJpegAndSmallOnesStayAsTheyAre) {
  const std::string wide = png_of(2000, 1000, false);
  const std::string noisy = png_of(700, 700, true);
  ASSERT_GT(noisy.size(), 900'000u);
  // Has to run before WithCodec is created, since it checks the case without a codec.
  EXPECT_FALSE(calendar::shrink_picture(wide, "", 1)) << "no codec, no shrinking";
  WithCodec codec;
  auto shrunk = calendar::shrink_picture(wide, "", 1);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->type, "image/jpeg");
  EXPECT_EQ(calendar::image_mime_sniff(shrunk->bytes), "image/jpeg");
  EXPECT_EQ(size_of(shrunk->bytes), "900x450");
  auto reencoded = calendar::shrink_picture(noisy, "", 2);
  ASSERT_TRUE(reencoded);
  EXPECT_EQ(size_of(reencoded->bytes), "700x700");
  EXPECT_LT(reencoded->bytes.size(), noisy.size());
  EXPECT_FALSE(calendar::shrink_picture(png_of(500, 400, false), "", 3));
  EXPECT_FALSE(calendar::shrink_picture(std::string("\x89PNG\r\n\x1A\n", 8) + "broken", "", 4));
}

TEST(CardPictures, AFetchedBigPictureIsKeptAndAnsweredShrunk) {
  WithCodec codec;
  Shop shop;
  shop.site.serve("wide.png", png_of(1800, 1200, false));
  const std::string address = shop.site.address("wide.png");
  const auto answer = shop.ask(address);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "image/jpeg");
  EXPECT_EQ(size_of(answer.body), "900x600");
  // What is cached is the shrunk JPEG, 1800x1200 halved to 900x600, and not the PNG that was
  // fetched.
  EXPECT_EQ(read_all(shop.cached(address, false)), answer.body);
}

}  // namespace
