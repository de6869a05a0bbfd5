#pragma once
// Buying from the store's purchase service: what a product is and costs, the
// purchase itself, and following the store's checkout page until it ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "purchases/purchase_host.hpp"

namespace tamlix::purchases {


struct ProductSheet {
  std::string app_id;
  std::string app_name;
  std::string product;
  std::string product_key;
  std::string title;
  std::string description;
  std::string type;
  std::string price;
  std::string terms;
  std::optional<std::string> account;
  std::vector<std::string> confirm_with;
  std::optional<std::string> card;
  bool test = false;
  bool wallet = false;
  bool test_card = false;
  bool local = false;
};
TAMLIX_RECORD(ProductSheet,
  (app_id), (app_name), (product), (product_key), (title), (description), (type), (price), (terms), (account, opt),
  (confirm_with), (card, opt), (test), (wallet), (test_card), (local));

// How often a checkout or card page is looked at, and for how long.
struct FollowTiming {
  std::chrono::milliseconds poll{2000};
  std::chrono::milliseconds moved{300};
  std::chrono::milliseconds done_pause{1200};
  std::chrono::seconds limit{1800};
};
// The timing every follower uses; tests shorten it.
FollowTiming& follow_timing();

// The product key the service knows: the app id alone for the app itself,
// else "app/product"; each id checked first.
Result<std::string> product_key(std::string_view app_id, std::string_view product_id);

std::optional<std::string> card_text(const core::json::Json& card);

Result<core::json::Json> fetch_products(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view key);

// The sheet, or {id, status "purchased"} when the owner has it already.
using SheetOrOwned = std::variant<ProductSheet, core::json::Json>;
Result<SheetOrOwned> fetch_purchase_sheet(const std::filesystem::path& data_dir, std::string_view app_id,
                                          std::string_view app_name, std::string_view product_id);

// Blocks while a checkout page is followed (up to the timing's limit).
Result<core::json::Json> buy_product(const std::filesystem::path& data_dir, const ProductSheet& sheet, std::string_view confirmed_with,
                         const std::optional<std::string>& password, PurchaseHost& host);

// Title, message and button; yes or no.
using ConfirmAsk = std::function<bool(const std::string& title, const std::string& message, const std::string& button)>;

// An app's purchase with no sheet window: the owner's answer to an alert, then the purchase.
Result<core::json::Json> payment_text(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view app_name,
                          std::string_view product_id, const ConfirmAsk& confirm, PurchaseHost& host);

}  // namespace tamlix::purchases
