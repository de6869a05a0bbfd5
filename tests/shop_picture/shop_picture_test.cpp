#include "shop_picture/shop_picture.hpp"

#include <gtest/gtest.h>

namespace tamlix::shop_picture {
namespace {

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

TEST(ShopPicture, TagAttributesAreReadInDoubleQuotesAndDecoded) {
  EXPECT_EQ(tag_attribute(R"(<img src="https://x.example/a?b=1&amp;c=2">)", "src"), "https://x.example/a?b=1&c=2");
  EXPECT_EQ(tag_attribute(R"(<img data-x="&quot;q&quot;">)", "data-x"), "\"q\"");
  EXPECT_FALSE(tag_attribute("<img src='https://x.example/a'>", "src"));
  EXPECT_FALSE(tag_attribute(R"(<img src="https://x.example/a)", "src"));
}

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
    if (c.picture) EXPECT_EQ(got, c.picture) << c.page;
    else EXPECT_FALSE(got) << c.page << " gave " << got.value_or("");
  }
}

}  // namespace
}  // namespace tamlix::shop_picture
