/*
 * Checks how addresses become product links, what the note under the Buy buttons says, and which
 * sellers the prompt text names. Addresses go through classify_shop_link, whose results, along
 * with links altered or built by hand, are then given to buy_note; the prompt is compared by fixed
 * pieces of its text. The tests share no state, so they can run in any order.
 */
#include "store/shop.hpp"

#include <gtest/gtest.h>

namespace tamlix::store {
namespace {

TEST(Shop, OnlyAProductPageAtATrustedSellerIsAShopLink) {
  struct Case {
    const char* link;
    const char* clean;  // null: not a shop link
  } cases[] = {
      {"https://www.amazon.co.uk/Lamp-Desk/dp/b0abcdefgh/ref=x?tag=z", "https://www.amazon.co.uk/dp/B0ABCDEFGH"},
      {"https://m.amazon.com/gp/aw/d/B0ABCDEFGH", "https://www.amazon.com/dp/B0ABCDEFGH"},
      {"https://www.amazon.com/aw/d/B0ABCDEFGH", nullptr},
      {"https://www.amazon.com/dp/B0ABCDEFG/dp/B0ABCDEFGH", nullptr},
      {"https://www.amazon.com/s?k=lamp", nullptr},
      {"https://amzn.to/3xyz", nullptr},
      {"  https://www.bestbuy.com/SITE/lamp/123.p?skuId=1  ", "https://www.bestbuy.com/SITE/lamp/123.p"},
      {"https://www.bestbuy.com/CART", nullptr},
      {"https://www.apple.com/iphone/", nullptr},
      {"https://www.apple.com/us/shop/buy-iphone", "https://www.apple.com/us/shop/buy-iphone"},
      {"https://www.target.com:8443/p/x", nullptr},
      {"https://me@www.target.com/p/x", nullptr},
      {"http://www.target.com/p/x", nullptr},
      {"https://www.notarget.com/p/x", nullptr},
      {"https://www.target.com./p/x", "https://www.target.com./p/x"},
      {"https://www.target.com/p/a b", nullptr},
  };
  // A refused row and an accepted one take the same path: has_value is compared with whether clean
  // is set. The inner condition then keeps a row that failed that comparison from reading an empty
  // link or comparing with null.
  for (const Case& c : cases) {
    auto link = classify_shop_link(c.link);
    EXPECT_EQ(link.has_value(), c.clean != nullptr) << c.link;
    if (link && c.clean) {
      EXPECT_EQ(link->clean_url, c.clean) << c.link;
      EXPECT_EQ(link->url, link->clean_url) << "the shipped table holds no affiliate";
      EXPECT_FALSE(link->affiliate);
    }
  }
  EXPECT_EQ(shop_link_for_card("https://x.example/a"), "https://x.example/a");
  EXPECT_EQ(encode_link("a b/é"), "a%20b%2F%C3%A9");
}

TEST(Shop, TheNoteUnderTheBuyButtons) {
  const auto amazon = *classify_shop_link("https://www.amazon.com/dp/B0ABCDEFGH");
  const auto target = *classify_shop_link("https://www.target.com/p/x");
  EXPECT_FALSE(buy_note({}));
  // Amazon is passed twice but named once. Two different sellers go in brackets in the order
  // given, while a single seller takes the possessive form below.
  EXPECT_EQ(buy_note({amazon, amazon, target}), "Buy opens the seller's (Amazon, Target) own page; you check out there.");
  ShopLink walmart{"https://goto.walmart.com/x", "https://www.walmart.com/ip/1", "Walmart", true};
  EXPECT_EQ(buy_note({walmart}), "Buy opens Walmart's own page; you check out there. Tamlix may earn a commission.");
  ShopLink tagged = amazon;
  tagged.affiliate = true;
  EXPECT_EQ(buy_note({tagged}),
            "Buy opens Amazon's own page; you check out there. As an Amazon Associate, Tamlix earns from qualifying purchases.");
}

TEST(Shop, ThePromptSectionNamesEveryTrustedSellerAndTheShortHost) {
  const std::string s = shop_prompt_section();
  EXPECT_TRUE(s.starts_with("\n## Recommending something to buy: a product card with a Buy button\nWhen he asks"));
  // The sellers are matched as one run of text, so adding, dropping or reordering one in the
  // prompt means changing this expectation as well.
  EXPECT_NE(s.find("Trusted sellers: Amazon, Best Buy, Target, Walmart, Apple, Costco, The Home Depot, Lowe's, REI, "
                   "B&H Photo, IKEA. Only a product page draws Buy"),
            std::string::npos);
  EXPECT_NE(s.find("a short link such as amzn.to); any other store"), std::string::npos);
  EXPECT_TRUE(s.ends_with("say Buy is on the card.\n"));
  // The short host it names is no seller: its links draw no Buy.
  EXPECT_FALSE(classify_shop_link("https://amzn.to/3abcdef"));
}

}  // namespace
}  // namespace tamlix::store
