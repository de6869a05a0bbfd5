/*
 * Turns an alert's title and message into the short reason for the password prompt, and gets the
 * owner's yes or no to a request. The alert comes first; the login password is asked for only
 * after a yes, and only when the button reads exactly "Buy". The reason is parsed back out of the
 * alert's own words, so the title has to keep the form the parser expects, or a general phrase is
 * used instead.
 */
#include "purchases/biometric.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::purchases {
namespace {

std::vector<std::string> paragraphs(std::string_view message) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= message.size()) {
    const std::size_t at = message.find("\n\n", start);
    const std::string_view piece =
        core::trim_text(message.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return out;
}

}  // namespace

std::optional<PurchaseQuestion> buy_reason_text(std::string_view title, std::string_view message) {
  if (!title.starts_with("Buy ") || !title.ends_with("?")) return std::nullopt;
  // Five characters go, "Buy " in front and "?" at the end, so "Buy Gems for $1.99?" leaves "Gems
  // for $1.99".
  std::string_view rest = title.substr(4, title.size() - 5);
  // The last " for " splits, so "Food for Cats for $2" gives the name "Food for Cats" and the
  // price "$2".
  const std::size_t split = rest.rfind(" for ");
  if (split == std::string_view::npos) return std::nullopt;
  PurchaseQuestion q;
  q.name = std::string(core::trim_text(rest.substr(0, split)));
  q.price = std::string(core::trim_text(rest.substr(split + 5)));
  for (const std::string& p : paragraphs(message)) {
    const bool payment = p.starts_with("Test purchase") || p.starts_with("Payment:");
    if (payment && q.payment_line.empty()) q.payment_line = p;
    if (payment || p.starts_with("In ")) continue;
    if (!q.details.empty()) q.details += ' ';
    q.details += p;
  }
  return q;
}

std::string purchase_reason(std::string_view title, std::string_view message) {
  const auto q = buy_reason_text(title, message);
  if (!q) return "confirm this purchase";
  if (q->payment_line.starts_with("Test purchase")) return fmt::format("buy {} for {} (a test purchase)", q->name, q->price);
  return fmt::format("buy {} for {}", q->name, q->price);
}

std::string confirm_method() { return "password"; }

bool confirm_purchase_with_touch_id(const OwnerAsk& ask, const std::string& label, const std::string& title,
                                    const std::string& message, const std::string& button) {
  const bool purchase = button == "Buy";
  const std::string reason = purchase_reason(title, message);
  const bool yes = ask.alert && ask.alert(label, title, message, button);
  if (!yes || !purchase) return yes;
  // With no check_owner set this becomes a failure, so it ends in the same refusal as a check that
  // cannot run.
  auto checked = ask.check_owner ? ask.check_owner(label, reason) : Result<bool>(fail("no owner check in this run"));
  if (!checked) {
    core::debug_line(fmt::format("purchase: no password check here, so the purchase is refused: {}", checked.error()));
    return false;
  }
  if (!*checked) core::debug_line("purchase: the login password was refused or not given");
  return *checked;
}

}  // namespace tamlix::purchases
