#pragma once
// The purchase sheet: the small card on which the owner confirms and pays
// for a paid app or an app's in-app product. Every open sheet, drawn in its
// own window over an app or over the App Store page, waits in one registry
// under a random token.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_runtime/purchases_bridge.hpp"
#include "core/handoff.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "purchases/buying.hpp"
#include "purchases/purchase_host.hpp"

namespace tamlix::purchases {

struct Quote {
  std::string token;
  std::string app_id;
  std::string app_name;
  std::optional<std::string> icon;
  std::string title;
  std::string description;
  std::string kind;
  std::string price;
  std::string terms;
  std::string seller;
  std::string account;
  bool test = false;
  std::string method;
  std::optional<std::string> card;
  bool wallet = false;
  bool test_card = false;
  bool local = false;
};
TAMLIX_RECORD(Quote,
  (token), (app_id), (app_name), (icon, opt), (title), (description), (kind), (price), (terms), (seller), (account),
  (test), (method), (card, opt), (wallet), (test_card), (local));

using SheetWaiter = std::shared_ptr<core::AnswerChannel<core::json::Json>>;

// 32 lower-case hex digits from 16 random bytes.
std::string purchase_sheet_id();

Quote build_quote(const ProductSheet& sheet, const std::string& token, std::string_view publisher,
                  const std::optional<std::string>& icon, const std::string& method);

// A quote, or what the fetch answered at once ({id, status "purchased"}).
using QuoteOrAnswer = std::variant<Quote, core::json::Json>;
Result<QuoteOrAnswer> register_purchase_sheet(const std::filesystem::path& data_dir, std::string_view app_id,
                                              std::string_view app_name, std::string_view product_id,
                                              std::string_view publisher, const std::optional<std::string>& icon,
                                              const std::string& method, SheetWaiter waiter);

// How long a sheet is waited for and kept unanswered; tests shorten it.
std::chrono::seconds& sheet_life();

// Opens the sheet window and waits for its answer; none when it did not open,
// or no answer came in time.
std::optional<core::json::Json> show_window(PurchaseHost& host, const std::filesystem::path& data_dir,
                                const std::filesystem::path& home, const std::string& token, const SheetWaiter& waiter);

// The host's buy and buy_quietly: none only when quiet and the sheet could not be fetched.
Result<std::optional<core::json::Json>> buy_in_purchase_sheet(PurchaseHost& host, const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& home, std::string_view app_id,
                                                  std::string_view product_id, bool quiet);
// 1 purchased, 0 not, 2 when the host has no window to put a sheet over.
int confirm_in_purchase_sheet(PurchaseHost& host, const std::filesystem::path& data_dir,
                              const std::filesystem::path& home, const ProductSheet& document);

std::optional<Quote> quote_by_token(std::string_view token);
void finish_purchase_sheet(std::string_view token, const core::json::Json& answer);
void cancel_purchase_sheet(std::string_view token);
void clear_sheet_busy(std::string_view token);

// The confirm button: signs in with a typed password, or takes the sheet's
// confirmation, then pays. Never fails: every outcome is an answer object.
core::json::Json purchase_sheet_flow(std::string_view token, const std::optional<std::string>& password, PurchaseHost& host);

// Gets a card onto the store account and answers the sheet's new quote.
Result<Quote> wallet_setup(std::string_view token, bool test, PurchaseHost& host);

// A paid app's sheet over its install sheet: {"quote"} or {"owned": true}.
Result<core::json::Json> purchase_sheet_for_install(const std::filesystem::path& data_dir, std::string_view install_token);

// An installed app's purchases, each over the window with that label.
app_runtime::PurchaseHooks desktop_purchase_hooks(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                                  const std::string& label);

}  // namespace tamlix::purchases
