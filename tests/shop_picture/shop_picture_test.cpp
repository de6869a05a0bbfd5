/*
 * Tests how a shop's product page leads to its main picture and which addresses may be contacted
 * on the way. The first four tests pass plain strings to the address, tag and page readers. The
 * later ones build a Shops, whose HTTPS server answers for two invented public host names, and run
 * whole fetches against it. Those names resolve through a host table set by a free function, so a
 * fetch by name has to happen while a Shops is alive.
 */
#include "shop_picture/shop_picture.hpp"

#include <gtest/gtest.h>

#include "support/https_files.hpp"
#include "support/test_support.hpp"

namespace tamlix::shop_picture {
namespace {

using test::HttpsFiles;
using test::TempDir;

// Eight signature bytes and 992 fillers make exactly 1000 bytes. The size test cuts one byte off
// and expects a refusal, so changing either length moves that test away from the limit.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(992, 'p');

// The address has to match as a whole: a leading space or a space in the path refuses it. A host
// without a dot, such as intranet, is refused just as a private number is.
TEST(ShopPicture, OnlyPublicHttpsAddressesMayBeFetched) {
  struct Case {
    const char* address;
    bool public_https;
  } cases[] = {
      {"https://images.example.com/lamp.jpg", true},
      {"https://93.184.216.34/lamp.jpg", true},
      {"https://[2606:4700::1111]/lamp.jpg", true},
      {" https://images.example.com/lamp.jpg", false},
      {"http://images.example.com/lamp.jpg", false},
      {"https://192.168.1.10/lamp.jpg", false},
      {"https://10.0.0.2/", false},
      {"https://127.0.0.1/", false},
      {"https://100.64.0.1/", false},
      {"https://localhost/", false},
      {"https://cam.localhost/", false},
      {"https://printer.local/", false},
      {"https://nas.lan/", false},
      {"https://svc.internal/", false},
      {"https://router.home.arpa/", false},
      {"https://intranet/", false},
      {"https://0.0.0.0/", false},
      {"https://255.255.255.255/", false},
      {"https://198.51.100.7/", false},
      {"https://[::1]/", false},
      {"https://[fe80::1]/", false},
      {"https://[fd00::1]/", false},
      {"https://images.example.com/a b.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_public_https_address(c.address), c.public_https) << c.address;
}

// Entities are decoded after the value is cut out, so &quot; can stand inside a double-quoted
// value without ending it. A single-quoted value, or one whose closing quote never comes, gives
// nothing.
TEST(ShopPicture, TagAttributesAreReadInDoubleQuotesAndDecoded) {
  EXPECT_EQ(tag_attribute(R"(<img src="https://x.example/a?b=1&amp;c=2">)", "src"), "https://x.example/a?b=1&c=2");
  EXPECT_EQ(tag_attribute(R"(<img data-x="&quot;q&quot;">)", "data-x"), "\"q\"");
  EXPECT_FALSE(tag_attribute("<img src='https://x.example/a'>", "src"));
  EXPECT_FALSE(tag_attribute(R"(<img src="https://x.example/a)", "src"));
}

// The rows fix an order of preference: og:image beats the landing image, and data-old-hires beats
// src. A candidate that is empty, relative or plain http is passed over for the next one. In the
// third row the empty data-old-hires leads to the dynamic image map, where the http entry is
// skipped and d.jpg is taken.
TEST(ShopPicture, TheProductPagesMainPictureIsFound) {
  struct Case {
    const char* page;
    const char* picture;  // null: none
  } cases[] = {
      {R"(<meta property="og:image" content="https://cdn.example/og.jpg"><img id="landingImage" src="https://cdn.example/l.jpg">)",
       "https://cdn.example/og.jpg"},
      {R"(<img data-old-hires="https://cdn.example/hi.jpg" id="landingImage" src="https://cdn.example/lo.jpg">)",
       "https://cdn.example/hi.jpg"},
      {R"(<img data-old-hires="" data-a-dynamic-image="{&quot;http://cdn.example/p.jpg&quot;:[1,1],&quot;https://cdn.example/d.jpg&quot;:[2,2]}" id="landingImage">)",
       "https://cdn.example/d.jpg"},
      {R"(<img data-old-hires="/rel/hi.jpg" id="imgBlkFront" src="https://cdn.example/front.jpg">)",
       "https://cdn.example/front.jpg"},
      {R"(<img id="landingImage" src="http://cdn.example/plain.jpg">)", nullptr},
      {R"(id="landingImage" src="https://cdn.example/x.jpg")", nullptr},
      {"<p>no picture here</p>", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = product_picture_address(c.page);
    // A null picture must not reach the comparison, which would read it as a C string, so the rows
    // without a picture take the other branch.
    if (c.picture) EXPECT_EQ(got, c.picture) << c.page;
    else EXPECT_FALSE(got) << c.page << " gave " << got.value_or("");
  }
}

TEST(ShopPicture, OnlyPublicInternetAddressesAreConnectedTo) {
  struct Case {
    const char* address;
    bool is_public;
  } cases[] = {
      {"93.184.216.34", true},     {"2606:4700::1111", true},   {"8.8.8.8", true},
      {"127.0.0.1", false},        {"10.1.2.3", false},         {"172.20.0.1", false},
      {"192.168.0.9", false},      {"169.254.169.254", false},  {"100.100.0.1", false},
      {"0.0.0.0", false},          {"255.255.255.255", false},  {"203.0.113.9", false},
      {"::1", false},              {"::", false},               {"fe80::1", false},
      {"fd12::1", false},          {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"shop.example", false},     {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_public_ip(c.address), c.is_public) << c.address;
}

// A loopback site standing for two public shops' hosts.
struct Shops {
  // Declared before the site because the site is built from its path, and so destroyed after it.
  TempDir dir;
  HttpsFiles site{dir / "site", dir.path(), {"shop.example", "pictures.example"}};
  Shops() { set_host_addresses({{"shop.example", {"127.0.0.1"}}, {"pictures.example", {"127.0.0.1"}}}); }
  // Empties the table so that a later test does not find these two names pointing at a server that
  // is gone.
  ~Shops() { set_host_addresses({}); }
  std::string at(const std::string& host, const std::string& name) const {
    return "https://" + host + ":" + site.port() + "/" + name;
  }
};

TEST(ShopPicture, EveryRedirectIsCheckedLikeTheFirstAddress) {
  Shops shops;
  shops.site.serve("p.png", kPng);
  shops.site.redirect("to-public", shops.at("pictures.example", "p.png"));
  shops.site.redirect("to-loopback", shops.site.address("p.png"));
  shops.site.redirect("to-localhost", "https://localhost:" + shops.site.port() + "/p.png");
  shops.site.redirect("to-plain", "http://pictures.example:" + shops.site.port() + "/p.png");
  shops.site.redirect("to-nowhere", "");
  // r1 to r6 lead to the picture in six redirects, r2 in five.
  for (int i = 1; i <= 6; ++i)
    shops.site.redirect("r" + std::to_string(i), shops.at("shop.example", i == 6 ? "p.png" : "r" + std::to_string(i + 1)));

  const auto got = fetch_picture(shops.at("shop.example", "to-public"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "image/png");
  EXPECT_EQ(got->bytes, kPng);
  // Five redirects are still followed: r2, r3, r4, r5, r6, then the picture. Starting from r1 adds
  // a sixth, and that is refused below.
  EXPECT_TRUE(fetch_picture(shops.at("shop.example", "r2")));
  // The same picture stays out of reach through a private address, and
  // the loopback address is refused when asked for directly too.
  for (const char* name : {"to-loopback", "to-localhost", "to-plain", "to-nowhere", "r1", "missing.png"})
    EXPECT_FALSE(fetch_picture(shops.at("shop.example", name))) << name;
  EXPECT_FALSE(fetch_picture(shops.site.address("p.png")));
  // The lower-level fetch applies the same check to redirects, so a caller that skips
  // fetch_picture does not get round it.
  EXPECT_FALSE(fetch_public(shops.at("shop.example", "to-localhost"), 10, 1'000'000, {}));
}

TEST(ShopPicture, APictureMustBeLargeEnoughAndAPicture) {
  Shops shops;
  shops.site.serve("p.png", kPng);
  shops.site.serve("small.png", kPng.substr(0, 999));
  // The page is 15 + 1200 = 1215 bytes, above the size limit, so its refusal can only come from
  // its content.
  shops.site.serve("page.html", "<!doctype html>" + std::string(1200, ' '));
  EXPECT_TRUE(fetch_picture(shops.at("pictures.example", "p.png")));
  EXPECT_FALSE(fetch_picture(shops.at("pictures.example", "small.png")));
  EXPECT_FALSE(fetch_picture(shops.at("pictures.example", "page.html")));
}

TEST(ShopPicture, AProductPagesPictureIsFetchedFromAPublicAddressOnly) {
  Shops shops;
  shops.site.serve("p.png", kPng);
  shops.site.serve("lamp.html", R"(<img id="landingImage" data-old-hires=")" + shops.at("pictures.example", "p.png") + R"(">)");
  // The page itself has a public address here and only the picture it names does not, so the
  // second fetch has to be checked as well as the first.
  shops.site.serve("inner.html", R"(<meta property="og:image" content=")" + shops.site.address("p.png") + R"(">)");
  shops.site.serve("bare.html", "<p>nothing to show</p>");
  const auto got = fetch_product_picture(shops.at("shop.example", "lamp.html"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, kPng);
  EXPECT_FALSE(fetch_product_picture(shops.at("shop.example", "inner.html")));
  EXPECT_FALSE(fetch_product_picture(shops.at("shop.example", "bare.html")));
  EXPECT_FALSE(fetch_product_picture(shops.site.address("lamp.html")));
}

}  // namespace
}  // namespace tamlix::shop_picture
