/*
 * Checks two judgements made on plain lines of text: what kind of thing a line asks of the owner,
 * and whether two differently worded lines mean the same item. Both work on words alone, with no
 * files or shared state.
 */
#include <gtest/gtest.h>

#include <string>

#include "lists/owner_lines.hpp"

namespace tamlix::lists {
namespace {

// A question needs no question mark if its opening says so, and a closing mark is enough after a
// plain statement. A leading "Please" is passed over, as are brackets and asterisks around the
// first word. A line that fits nothing, the empty one included, is unclear.
TEST(OwnerLines, LinesAreSortedByTheirFirstWordAndPhrases) {
  struct Case {
    std::string line;
    OwnerLineKind kind;
  };
  const std::vector<Case> cases = {
      {"Should we ship on Friday", OwnerLineKind::question},
      {"The build is green, ship it?", OwnerLineKind::question},
      {"Decide the launch date", OwnerLineKind::question},
      {"Tell us whether the logo works", OwnerLineKind::question},
      {"Try: open the app and log in", OwnerLineKind::try_it},
      {"Please open the page and test it", OwnerLineKind::try_it},
      {"Verify the invoice totals", OwnerLineKind::try_it},
      {"Renew the studio domain", OwnerLineKind::chore},
      {"(Sign) the contract", OwnerLineKind::chore},
      {"**Pay** the invoice", OwnerLineKind::chore},
      {"The report is attached", OwnerLineKind::unclear},
      {"", OwnerLineKind::unclear},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_line_kind(c.line), c.kind) << c.line;
}

TEST(OwnerLines, SameItemsAreToldByNormalWordsOrSharedStems) {
  EXPECT_EQ(normal_words("send  the LANDLORD the invoice!"), "send the landlord the invoice");
  EXPECT_TRUE(same_item_words("Send the landlord the invoice", "send  the LANDLORD the invoice!"));
  // "the" is dropped and the endings are cut, which lets "renewing" meet "renew" in the next
  // check.
  EXPECT_EQ(word_stems("renewing the studio's domains"), (std::set<std::string>{"renew", "studio", "domain"}));
  EXPECT_TRUE(same_item_words("Renew the studio domain before Friday", "renewing the studio's domains"));
  // The first line has just two words, so at most two stems can be shared, and that is too few.
  // The pair above shares three.
  EXPECT_FALSE(same_item_words("Renew studio", "renewing studios now"));
  EXPECT_FALSE(same_item_words("Renew the studio domain before Friday", "Paint the garden fence tomorrow"));
  // Two empty lines are equal as text but still don't count as the same item.
  EXPECT_FALSE(same_item_words("", ""));
}

}  // namespace
}  // namespace tamlix::lists
