#pragma once
// The owner's word on a purchase or an app's request: an alert over the
// asking window, and for a purchase his login password as well. This
// computer has no Touch ID, so a purchase is always confirmed by password.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::purchases {

struct PurchaseQuestion {
  std::string name;
  std::string price;
  std::string details;
  std::string payment_line;
};

// Reads "Buy {name} for {price}?" and its paragraphs; none for any other title.
std::optional<PurchaseQuestion> buy_reason_text(std::string_view title, std::string_view message);

// What the password prompt says the password is for: "buy Gems for $1.99".
std::string purchase_reason(std::string_view title, std::string_view message);

// "password": how this computer confirms a purchase.
std::string confirm_method();

// How long the owner check waits for the password.
inline constexpr std::chrono::seconds kOwnerCheckWait{180};

// What the confirmation needs of the window and the system, given by the
// window run (and by tests).
struct OwnerAsk {
  // The alert over the window of that label (else the main window); true for
  // the first button. Blocks until answered.
  std::function<bool(const std::string& label, const std::string& title, const std::string& message,
                     const std::string& button)>
      alert;
  // Asks for the login password and checks it: true when it is his, false
  // when refused, cancelled or left unanswered; a failure when this computer
  // cannot check it at all.
  std::function<Result<bool>(const std::string& label, const std::string& reason)> check_owner;
};

// The owner's answer; a "Buy" also needs his login password. A purchase
// whose owner check cannot run is refused: a click alone never buys.
// Never on the main thread, which it waits for.
bool confirm_purchase_with_touch_id(const OwnerAsk& ask, const std::string& label, const std::string& title,
                                    const std::string& message, const std::string& button);

}  // namespace tamlix::purchases
