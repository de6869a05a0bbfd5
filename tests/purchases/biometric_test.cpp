/*
 * Checks how the reason for a password prompt is read out of an alert's title and message, and
 * when a press on the alert must be backed by the login password. The text cases pass plain
 * strings to the parsing calls. The confirmation cases hand FakeOwner's two callbacks to
 * confirm_purchase_with_touch_id and count how often each one ran.
 */
#include <gtest/gtest.h>

#include "platform/login_password.hpp"
#include "purchases/biometric.hpp"

namespace tamlix::purchases {
namespace {

TEST(PurchaseQuestion, ReadFromTheAlert) {
  const std::string message = "100 gems\n\nIn Journal\n\nPayment: you pay on the store's checkout page";
  auto q = buy_reason_text("Buy Gems for $1.99?", message);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "Gems");
  EXPECT_EQ(q->price, "$1.99");
  EXPECT_EQ(q->details, "100 gems");
  EXPECT_EQ(q->payment_line, "Payment: you pay on the store's checkout page");
  // The name itself contains " for ", so the price is what follows the last one: "Food for Cats"
  // and "$2", not "Food" and "Cats for $2".
  EXPECT_EQ(buy_reason_text("Buy Food for Cats for $2?", "")->name, "Food for Cats");
  EXPECT_EQ(buy_reason_text("Buy Food for Cats for $2?", "")->price, "$2");
  // Paragraphs are trimmed, empty ones dropped and the rest joined by one space, while the "Test
  // purchase:" and "Payment:" paragraphs stay out, which leaves "a b".
  EXPECT_EQ(buy_reason_text("Buy x for 1?", "  a  \n\n\n\nb\n\nTest purchase: none\n\nPayment: later")->details, "a b");

  struct Case {
    std::string title, message, reason;
  };
  // A title that lacks the leading "Buy", the " for " or the closing question mark falls back to
  // the general reason instead of a half-read one.
  const std::vector<Case> cases = {
      {"Buy Gems for $1.99?", message, "buy Gems for $1.99"},
      {"Buy Gems for $1.99?", "100 gems\n\nTest purchase: no money moves.", "buy Gems for $1.99 (a test purchase)"},
      {"Buy Gems for $1.99?", "100 gems", "buy Gems for $1.99"},
      {"Buy Gems for $2", "", "confirm this purchase"},
      {"Get Gems for $2?", "", "confirm this purchase"},
      {"Buy Gems?", "", "confirm this purchase"},
  };
  for (const Case& c : cases) EXPECT_EQ(purchase_reason(c.title, c.message), c.reason) << c.title;
  EXPECT_EQ(confirm_method(), "password");
}

// The alert and the owner check as the window would give them, counted.
struct FakeOwner {
  bool presses_first = true;
  Result<bool> password = true;
  int alerts = 0, checks = 0;
  std::string reason;
  // Both callbacks capture this object, so it must outlive the OwnerAsk it returns.
  OwnerAsk ask() {
    return {[this](const std::string&, const std::string&, const std::string&, const std::string&) {
              ++alerts;
              return presses_first;
            },
            [this](const std::string&, const std::string& why) {
              ++checks;
              reason = why;
              return password;
            }};
  }
};

TEST(OwnerConfirmation, ABuyNeedsTheLoginPassword) {
  struct Case {
    const char* what;
    std::string button;
    bool presses;
    Result<bool> password;
    bool answer;
    int checks;
  };
  // Just the exact button text "Buy" leads to the password check; for another button the press
  // itself is the answer, even where the check would fail.
  const std::vector<Case> cases = {
      {"bought", "Buy", true, true, true, 1},
      {"wrong password", "Buy", true, false, false, 1},
      {"cancelled in the alert: no password asked", "Buy", false, true, false, 0},
      {"no owner check on this computer", "Buy", true, fail("no PAM"), false, 1},
      {"a permission", "Allow", true, fail("no PAM"), true, 0},
      {"lower-case buy is no purchase", "buy", true, false, true, 0},
      {"Buy now is no purchase", "Buy now", true, false, true, 0},
  };
  for (const Case& c : cases) {
    FakeOwner owner;
    owner.presses_first = c.presses;
    owner.password = c.password;
    EXPECT_EQ(confirm_purchase_with_touch_id(owner.ask(), "vapp-journal", "Buy Gems for $1.99?", "100 gems", c.button),
              c.answer)
        << c.what;
    EXPECT_EQ(owner.alerts, 1) << c.what;
    EXPECT_EQ(owner.checks, c.checks) << c.what;
    if (c.checks) {
      EXPECT_EQ(owner.reason, "buy Gems for $1.99") << c.what;
    }
  }
  // A run without an owner check never buys on the click alone.
  OwnerAsk no_check{[](auto&&...) { return true; }, {}};
  EXPECT_FALSE(confirm_purchase_with_touch_id(no_check, "main", "Buy Gems for $1?", "", "Buy"));
}

TEST(OwnerConfirmation, NoPamMeansNoCheck) {
  // A library name that cannot be loaded yields an error, which callers can tell apart from a
  // wrong password (a result holding false).
  auto checked = platform::check_login_password("secret", {"libpam-that-is-not-here.so.0", "tamlix"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "this computer has no PAM to check the login password with");
}

}  // namespace
}  // namespace tamlix::purchases
