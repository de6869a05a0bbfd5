#pragma once
// An installed app's in-app purchases as window.tamlix.purchases sees them:
// the manifest's products, buying (a test purchase kept here for an app
// installed from a file, else the store's purchase sheet), and what the owner
// owns. The page can never grant itself a purchase.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {


// The bridge's own test purchase, shown on the purchase sheet.
struct TestSheetRequest {
  std::string app_id;
  std::string app_name;
  std::string product;
  std::string full_id;
  std::string title;
  std::string description;
  std::string type;
  std::string price;
  std::string line;
  bool test = true;
};

// What the window run does for a purchase; a member left empty means this
// host has no purchase sheet.
struct PurchaseHooks {
  // A store app's product through the purchase sheet over its window.
  std::function<Result<core::json::Json>(const std::string& app_id, const std::string& product)> buy_in_store;
  // 1 bought, 0 not, 2 no sheet here.
  std::function<int(const TestSheetRequest& request)> confirm_test_sheet;
  // The owner's purchases at the store, as its list gives them.
  std::function<Result<core::json::Json>()> store_purchases;
};

bool is_test_install(const std::filesystem::path& data_dir, const apps::Installed& app);

// One of purchases.products, .buy, .owned, .balance, .consume and .restore.
// `ask_owner` asks with a question, a text and a button label.
Result<core::json::Json> purchases_call(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                            std::string_view op, const core::json::Json& request, const PurchaseHooks& hooks,
                            const std::function<bool(const std::string&, const std::string&, const std::string&)>& ask_owner);

}  // namespace tamlix::app_runtime
