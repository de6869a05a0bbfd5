/*
 * Carries one purchase from an app's request to a JSON result with the product's id and a status.
 * payment_text fetches the sheet, words the question, and only after a yes hands the sheet to
 * buy_product, which posts the purchase and, unless it completes at once, opens the checkout page
 * and polls the store until the purchase settles, the window goes or time runs out. An owned
 * product ends the path before any question is asked. The calls block, sleeping between polls.
 * Outcomes such as "pending", "cancelled" and "no-card" are results; failures are kept for what
 * could not be carried through.
 */
#include "purchases/buying.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app_runtime/period_words.hpp"
#include "core/fetch.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "purchases/purchases.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

// Absent, non-string and non-object all give nullopt, so a comparison such as buy_text(a, "error")
// == "no-card" is simply false on an unexpected body.
std::optional<std::string> buy_text(const core::json::Json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool buy_true(const core::json::Json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// Units per purchase: a whole number of 0 or more, else 1.
std::int64_t quantity_of(const core::json::Json& source) {
  if (!source.is_object() || !source.contains("quantity")) return 1;
  const core::json::Json& q = source["quantity"];
  if (q.is_number_unsigned()) return static_cast<std::int64_t>(q.get<std::uint64_t>());
  if (q.is_number_integer()) return q.get<std::int64_t>() >= 0 ? q.get<std::int64_t>() : 1;
  if (q.is_number_float()) {
    const double d = q.get<double>();
    // The cast there and back lets only whole values through: 3.0 gives 3, while 2.5 falls to 1.
    if (d >= 0 && d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  return 1;
}

// Other types, an app itself among them, have no terms; payment_text then leaves out the brackets.
std::string terms_for(const std::string& type, const core::json::Json& source) {
  if (type == "consumable") return fmt::format("{} per purchase", quantity_of(source));
  if (type == "subscription") return fmt::format("renews every {}", app_runtime::period_words(buy_text(source, "period").value_or("")));
  return "";
}

// A product id as a manifest gives it: printable ASCII without spaces or "/".
bool plausible_product_id(std::string_view id) {
  // Bytes are compared unsigned, so those from 0x80 up are refused. Barring "/" keeps the joined
  // "app/product" key down to one reading.
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '/';
  });
}

core::json::Json result_head(const std::string& id, const char* status) {
  core::json::Json out = core::json::Json::object();
  out["id"] = id;
  out["status"] = status;
  return out;
}

// A checkout page: https, or plain http to this computer.
bool checkout_address_ok(const std::string& address) {
  if (address.starts_with("https://")) return true;
  return address.starts_with("http://") && core::is_local_host(core::url_host(address));
}

}  // namespace

// One shared object handed out by reference: a change reaches later purchases, while a purchase
// already being followed keeps the copy it took.
FollowTiming& follow_timing() {
  static FollowTiming timing;
  return timing;
}

// The app itself is sold under its bare id, anything inside it under "app/product". The app id is
// checked first, so the equal case returns an id already known to be valid.
Result<std::string> product_key(std::string_view app_id, std::string_view product_id) {
  if (!core::is_valid_app_id(app_id)) return fail("that isn't an app id");
  if (product_id == app_id) return std::string(app_id);
  if (!plausible_product_id(product_id)) return fail("that isn't a product id");
  return fmt::format("{}/{}", app_id, product_id);
}

// No brand means no card at all, and buy_product then sends no "pay" part. Brand "visa" with last4
// "4242" gives "Visa •••• 4242"; an unlisted brand is shown with its first letter capitalized.
std::optional<std::string> card_text(const core::json::Json& card) {
  const auto brand = buy_text(card, "brand");
  if (!brand) return std::nullopt;
  std::string word;
  if (*brand == "visa") word = "Visa";
  else if (*brand == "mastercard") word = "Mastercard";
  else if (*brand == "amex") word = "American Express";
  else if (*brand == "discover") word = "Discover";
  else if (!brand->empty()) word = core::capitalize_first(*brand);
  return fmt::format("{} \u2022\u2022\u2022\u2022 {}", word, buy_text(card, "last4").value_or(""));
}

Result<core::json::Json> fetch_products(const fs::path& data_dir, std::string_view app_id, std::string_view key) {
  const Credentials credentials = TAMLIX_TRY(purchase_credentials(data_dir));
  const Answer answer = TAMLIX_TRY(purchase_curl(credentials.base, "GET",
                                                 fmt::format("api/v1/products?app={}", core::percent_encode(app_id)),
                                                 std::nullopt, std::nullopt));
  if (answer.status != 200) return fail(service_error_text(answer.status, answer.body));
  if (answer.body.is_object() && answer.body.contains("products") && answer.body["products"].is_array())
    for (const core::json::Json& p : answer.body["products"])
      if (p.is_object() && buy_text(p, "product") == key) return p;
  return fail("the store doesn't sell this yet");
}

Result<SheetOrOwned> fetch_purchase_sheet(const fs::path& data_dir, std::string_view app_id, std::string_view app_name,
                                          std::string_view product_id) {
  (void)TAMLIX_TRY(purchase_credentials(data_dir));
  const Account account = TAMLIX_TRY(refresh_purchase_account(data_dir));
  if (account.frozen) return fail("Buying is paused on your account while a payment dispute is open.");
  if (!account.payments) return fail("Purchases aren't available yet.");
  const std::string key = TAMLIX_TRY(product_key(app_id, product_id));
  const Answer answer = TAMLIX_TRY(signed_in_call(
      data_dir, "GET", fmt::format("api/v1/purchase-sheet?product={}", core::percent_encode(key)), std::nullopt));
  // The store's purchase sheet is preferred. If it says the product doesn't exist, that is final;
  // any other unusable answer falls back to the product list, which leaves wallet false and so the
  // sheet without a card.
  core::json::Json source;
  bool wallet = false;
  if (answer.status == 200 && buy_text(answer.body, "format") == "tamlix.purchase-sheet/1") {
    // Owned already: the finished result takes the sheet's place in the variant, and payment_text
    // returns it without asking.
    if (buy_true(answer.body, "owned")) return SheetOrOwned{result_head(std::string(product_id), "purchased")};
    source = answer.body;
    wallet = true;
  } else if (buy_text(answer.body, "error") == "no-such-product") {
    return fail(service_error_text(answer.status, answer.body));
  } else {
    source = TAMLIX_TRY(fetch_products(data_dir, app_id, key));
  }
  ProductSheet sheet;
  sheet.app_id = std::string(app_id);
  sheet.app_name = std::string(app_name);
  sheet.product = std::string(product_id);
  sheet.product_key = key;
  sheet.title = buy_text(source, "title").value_or(sheet.product);
  sheet.description = buy_text(source, "description").value_or("");
  // Buying the app itself is type "app" whatever the store's answer says.
  sheet.type = product_id == app_id ? "app" : buy_text(source, "type").value_or("non-consumable");
  sheet.price = buy_text(source, "displayPrice").value_or("?");
  sheet.terms = terms_for(sheet.type, source);
  sheet.account = account.email;
  if (source.is_object() && source.contains("confirmWith") && source["confirmWith"].is_array())
    for (const core::json::Json& w : source["confirmWith"])
      if (w.is_string()) sheet.confirm_with.push_back(w.get<std::string>());
  sheet.wallet = wallet;
  if (wallet) {
    // With wallet set, source matched the format text above, so it is an object and can be
    // searched without another check.
    sheet.card = source.contains("card") ? card_text(source["card"]) : std::nullopt;
    sheet.test = buy_true(source, "test");
    if (source.contains("testCards") && source["testCards"].is_array())
      for (const core::json::Json& c : source["testCards"])
        if (c == "visa") sheet.test_card = true;
  } else {
    // The product list carries no test flag that is read here, so the account's environment
    // decides; a missing one counts as test.
    sheet.test = account.environment.value_or("") != "live";
  }
  return SheetOrOwned{std::move(sheet)};
}

// Expects a sheet from fetch_purchase_sheet and an owner who has already said yes; nothing in here
// asks again.
Result<core::json::Json> buy_product(const fs::path& data_dir, const ProductSheet& sheet, std::string_view confirmed_with,
                         const std::optional<std::string>& password, PurchaseHost& host) {
  core::json::Json body = core::json::Json::object();
  body["product"] = sheet.product_key;
  // Without a card on the sheet no "pay" is sent, and the store is expected to answer with a page
  // to pay on.
  if (sheet.wallet && sheet.card) {
    const bool listed = std::find(sheet.confirm_with.begin(), sheet.confirm_with.end(), confirmed_with) != sheet.confirm_with.end();
    core::json::Json pay = core::json::Json::object();
    pay["confirmedWith"] = confirmed_with == "password" || listed ? std::string(confirmed_with) : std::string("touch-id");
    if (password) pay["password"] = *password;
    body["pay"] = std::move(pay);
  }
  const Answer answer = TAMLIX_TRY(signed_in_call(data_dir, "POST", "api/v1/purchases", body));
  const core::json::Json& a = answer.body;
  const auto error = buy_text(a, "error");
  switch (answer.status) {
    case 200:
    case 201:
    case 202:
      break;
    case 401:
      if (error == "wrong-password") return fail("That password isn't right. Try again.");
      return fail(service_error_text(answer.status, a));
    case 402: {
      // Trailing full stops go, so "Insufficient funds." reads as "The card was declined:
      // Insufficient funds".
      std::string message = buy_text(a, "message").value_or("");
      if (message.empty()) return fail("The card was declined.");
      while (message.ends_with('.')) message.pop_back();
      return fail(fmt::format("The card was declined: {}", message));
    }
    case 409:
      if (error == "no-card") return result_head(sheet.product, "no-card");
      // Owning it already is as good as buying it, so the status is "purchased"; purchaseId is
      // null when the store names none.
      if (error == "already-owned") {
        core::json::Json out = result_head(sheet.product, "purchased");
        out["purchaseId"] = a.is_object() && a.contains("purchaseId") ? a["purchaseId"] : core::json::Json();
        return out;
      }
      return fail(service_error_text(answer.status, a));
    default:
      return fail(service_error_text(answer.status, a));
  }
  const auto purchase_id = buy_text(a, "purchaseId");
  if (!purchase_id) return fail("the store started no purchase");
  // Anything but "live", a missing environment included, is reported as a test.
  const bool test = buy_text(a, "environment") != "live";
  // The receipt can come only from the answer to the POST, so it is added only when that answer is
  // already "completed"; its value is null if there are no words.
  auto purchased = [&](bool with_receipt) {
    core::json::Json out = result_head(sheet.product, "purchased");
    out["purchaseId"] = *purchase_id;
    out["test"] = test;
    if (with_receipt) {
      const core::json::Json* receipt = a.contains("receipt") && a["receipt"].is_object() ? &a["receipt"] : nullptr;
      out["receipt"] = receipt && receipt->contains("words") ? (*receipt)["words"] : core::json::Json();
    }
    return out;
  };
  if (buy_text(a, "status") == "completed") return purchased(true);

  // actionUrl wins when the store sends both addresses.
  std::optional<std::string> page = buy_text(a, "actionUrl");
  if (!page) page = buy_text(a, "checkoutUrl");
  if (!page) return fail("the store gave no checkout page");
  if (!checkout_address_ok(*page)) return fail("the store's checkout page isn't https");
  // With no window to follow, the purchase stays "pending" and the address goes back to the
  // caller, who can still have it opened.
  if (!open_checkout(host, *page)) {
    core::json::Json out = result_head(sheet.product, "pending");
    out["purchaseId"] = *purchase_id;
    out["checkoutUrl"] = *page;
    out["test"] = test;
    return out;
  }
  const FollowTiming timing = follow_timing();
  const auto start = std::chrono::steady_clock::now();
  std::string last_seen;
  // The id comes from the store's answer, so it is checked before it becomes part of a request
  // path.
  const std::string state_path = fmt::format("api/v1/purchases/{}", TAMLIX_TRY(check_purchase_id(*purchase_id)));
  for (;;) {
    // The window is read before the store is asked. If it has just closed, the state fetched
    // afterwards still shows a payment that finished before the closing.
    const std::optional<std::string> seen = checkout_address(host);
    auto wait = timing.poll;
    // Reaching the return or cancelled page changes the wait for one round only; on the next round
    // the address equals last_seen and the normal poll applies.
    if (seen && *seen != last_seen && (seen->find("/pay/return") != std::string::npos ||
                                       seen->find("/pay/cancelled") != std::string::npos))
      wait = timing.moved;
    if (seen) last_seen = *seen;
    const Answer state = TAMLIX_TRY(signed_in_call(data_dir, "GET", state_path, std::nullopt));
    if (state.status != 200) {
      close_checkout(host);
      return fail(service_error_text(state.status, state.body));
    }
    const std::string status = buy_text(state.body, "status").value_or("");
    if (status == "pending") {
      // A closed window or the time limit ends the following, not the purchase: the store last
      // said "pending", so that is what is reported.
      if (!seen || std::chrono::steady_clock::now() - start > timing.limit) {
        close_checkout(host);
        core::json::Json out = result_head(sheet.product, "pending");
        out["purchaseId"] = *purchase_id;
        out["test"] = test;
        return out;
      }
      std::this_thread::sleep_for(wait);
      continue;
    }
    if (status == "completed") {
      // The pause leaves the finished page on view for a moment; with the window gone there is
      // nothing to wait for.
      if (seen) std::this_thread::sleep_for(timing.done_pause);
      close_checkout(host);
      return purchased(false);
    }
    close_checkout(host);
    if (status == "cancelled") {
      core::json::Json out = result_head(sheet.product, "cancelled");
      out["purchaseId"] = *purchase_id;
      return out;
    }
    return fail(fmt::format("the purchase is {}", status));
  }
}

Result<core::json::Json> payment_text(const fs::path& data_dir, std::string_view app_id, std::string_view app_name,
                          std::string_view product_id, const ConfirmAsk& confirm, PurchaseHost& host) {
  SheetOrOwned fetched = TAMLIX_TRY(fetch_purchase_sheet(data_dir, app_id, app_name, product_id));
  if (auto* owned = std::get_if<core::json::Json>(&fetched)) return *owned;
  const ProductSheet& sheet = std::get<ProductSheet>(fetched);
  // The opening words matter: buy_reason_text finds this paragraph by "Test purchase" or
  // "Payment:", and purchase_reason adds "(a test purchase)" for the first.
  std::string line;
  if (sheet.card)
    line = fmt::format("{}Paid with {}.", sheet.test ? "Test purchase: no money moves. " : "Payment: ", *sheet.card);
  else if (sheet.test)
    line = "Test purchase: you pay with a Stripe test card (4242 4242 4242 4242) on the store's checkout page. No money moves.";
  else
    line = "Payment: you pay on the store's checkout page (Stripe), in a Tamlix window.";
  // buy_reason_text reads this exact form back, so a change here has to be made there too.
  const std::string title = fmt::format("Buy {} for {}?", sheet.title, sheet.price);
  // Blank lines part the paragraphs, and buy_reason_text skips the one starting with "In ". An
  // empty description leaves a leading gap, which its trimming drops.
  const std::string message = fmt::format("{}{}\n\nIn {}\n\n{}", sheet.description,
                                          sheet.terms.empty() ? "" : fmt::format(" ({})", sheet.terms), sheet.app_name, line);
  // The label "Buy" is what makes confirm_purchase_with_touch_id ask for the password. With no
  // confirm function set the purchase counts as cancelled, and nothing has been posted.
  if (!confirm || !confirm(title, message, "Buy")) return result_head(std::string(product_id), "cancelled");
  return buy_product(data_dir, sheet, "touch-id", std::nullopt, host);
}

}  // namespace tamlix::purchases
