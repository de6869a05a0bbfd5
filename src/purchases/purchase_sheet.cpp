/*
 * Keeps the open purchase sheets in one locked registry keyed by token, and carries each from
 * quote to answer. A sheet is registered with its document and quote; where a window is needed,
 * show_window opens it and blocks a worker on the entry's channel. Calls bearing the token then
 * read the quote, add a card, pay or cancel. finish_purchase_sheet removes the entry and sends the
 * answer that wakes the worker. Store calls and window waits happen with the registry lock
 * released, and a busy flag guards a payment under way.
 */
#include "purchases/purchase_sheet.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "core/app_log.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "purchases/biometric.hpp"
#include "purchases/purchases.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

struct SheetEntry {
  // Null for an install's sheet, where nobody waits and the answer goes back through
  // purchase_sheet_flow alone.
  SheetWaiter waiter;
  fs::path data_dir;
  ProductSheet document;
  Quote quote;
  std::chrono::steady_clock::time_point opened_at;
  // Set by purchase_sheet_flow while a payment runs. It turns away a second payment and a cancel,
  // and is cleared when the payment doesn't go through and may be tried again.
  bool busy = false;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, SheetEntry, std::less<>> sheets;
};
Registry& registry() {
  // Never deleted, so a worker or window callback still running at exit can't reach a destroyed
  // lock or map.
  static auto* r = new Registry();
  return *r;
}


std::atomic<unsigned long>& sheet_counter() {
  static std::atomic<unsigned long> counter{1};
  return counter;
}

core::json::Json status_answer(const char* status) {
  core::json::Json out = core::json::Json::object();
  out["status"] = status;
  return out;
}

core::json::Json failed_answer(const std::string& error) {
  core::json::Json out = status_answer("failed");
  out["error"] = error;
  return out;
}

// "wrong-password" for the store's refusal of the typed password, else "failed".
core::json::Json refusal_answer(const std::string& error) {
  // Matched by its exact words, which sign_in_with_password produces for a 401: change them in one
  // place only and a mistyped password is reported as failed.
  if (error == "That password isn't right. Try again.") {
    core::json::Json out = status_answer("wrong-password");
    out["error"] = error;
    return out;
  }
  return failed_answer(error);
}

core::json::Json cancelled_answer(const std::string& id) {
  core::json::Json out = core::json::Json::object();
  out["id"] = id;
  out["status"] = "cancelled";
  return out;
}

std::optional<std::string> sheet_text(const core::json::Json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The publisher's name and the icon of an installed app, for its sheet.
struct AppFace {
  std::string name;
  std::string publisher;
  std::optional<std::string> icon;
};
std::optional<AppFace> installed_face(const fs::path& data_dir, std::string_view app_id) {
  auto app = apps::find_installed_app(data_dir, app_id);
  if (!app) return std::nullopt;
  const core::json::Json manifest = apps::read_app_manifest(data_dir, *app);
  const core::json::Json* name = apps::json_at(manifest, {"publisher", "name"});
  AppFace face;
  face.name = app->name;
  face.publisher = name && name->is_string() ? name->get<std::string>() : app->publisher;
  face.icon = apps::installed_icon_data_url(data_dir, *app);
  return face;
}

// With purge set, sheets that have reached sheet_life are dropped first: at 900 seconds, one
// opened 900 seconds ago goes and one opened 899 seconds ago stays. Their waiters are collected
// under the lock and woken after it is released.
void insert_sheet(const std::string& token, SheetEntry entry, bool purge) {
  std::vector<SheetWaiter> dropped;
  {
    std::lock_guard hold(registry().lock);
    if (purge) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = registry().sheets.begin(); it != registry().sheets.end();) {
        if (now - it->second.opened_at >= sheet_life()) {
          if (it->second.waiter) dropped.push_back(it->second.waiter);
          it = registry().sheets.erase(it);
        } else {
          ++it;
        }
      }
    }
    registry().sheets.emplace(token, std::move(entry));
  }
  // A caller still waiting on a purged sheet hears that it ended.
  for (const SheetWaiter& w : dropped) w->send(core::json::Json());
}

// The sign-in with the password typed on the sheet.
Result<void> sign_in_with_password(const fs::path& data_dir, const std::string& password) {
  const Account account = purchase_account(data_dir);
  if (!account.base || !account.email) return fail("Sign in to buy: Settings → Tamlix Account");
  if (password.empty() || password.size() > 1024) return fail("type your password");
  core::json::Json body = core::json::Json::object();
  body["email"] = *account.email;
  body["password"] = password;
  const Answer answer = TAMLIX_TRY(purchase_curl(*account.base, "POST", "api/v1/sign-in", std::nullopt, body));
  if (answer.status == 401) return fail("That password isn't right. Try again.");
  if (answer.status != 200 && answer.status != 201) return fail(service_error_text(answer.status, answer.body));
  const auto token = sheet_text(answer.body, "token");
  const core::json::Json store_account = answer.body.is_object() && answer.body.contains("account") ? answer.body["account"] : core::json::Json();
  // A sign-in that answers for a different account than the saved one is refused before anything
  // is stored, as is one without a token.
  if (!token || sheet_text(store_account, "accountId") != account.account_id)
    return fail("that password is for another account");
  // The lock is taken only now, so the sign-in request doesn't hold it. The account is read afresh
  // so that changes saved during the request aren't overwritten with old values.
  std::lock_guard hold(purchase_account_lock());
  Account again = purchase_account(data_dir);
  again.token = *token;
  // The base and email are set aside and put back, so whatever apply_account_answer takes from the
  // store can't change them.
  const auto base = again.base;
  const auto email = again.email;
  apply_account_answer(again, store_account);
  again.base = base;
  again.email = email;
  return save_purchase_account(data_dir, again);
}

}  // namespace

std::string purchase_sheet_id() {
  auto hex = core::random_hex(16);
  // The system's entropy source does not fail on Linux; a fallback would be a guessable token.
  if (!hex) std::abort();
  return *hex;
}

Quote build_quote(const ProductSheet& sheet, const std::string& token, std::string_view publisher,
                  const std::optional<std::string>& icon, const std::string& method) {
  Quote q;
  q.token = token;
  q.app_id = sheet.app_id;
  q.app_name = sheet.app_name;
  q.icon = icon;
  q.title = sheet.title;
  q.description = sheet.description;
  q.kind = sheet.type == "subscription" ? "Subscription" : sheet.type == "app" ? "App" : "In-App Purchase";
  q.price = sheet.price;
  q.terms = sheet.terms;
  const std::string_view trimmed = core::trim_text(publisher);
  // A publisher that is empty or blank, as for an app that isn't installed, leaves the app's name
  // as the seller.
  q.seller = trimmed.empty() ? sheet.app_name : std::string(trimmed);
  q.account = sheet.account.value_or("");
  q.test = sheet.test;
  q.method = method;
  q.card = sheet.card;
  q.wallet = sheet.wallet;
  q.test_card = sheet.test_card;
  q.local = sheet.local;
  return q;
}

Result<QuoteOrAnswer> register_purchase_sheet(const fs::path& data_dir, std::string_view app_id,
                                              std::string_view app_name, std::string_view product_id,
                                              std::string_view publisher, const std::optional<std::string>& icon,
                                              const std::string& method, SheetWaiter waiter) {
  SheetOrOwned fetched = TAMLIX_TRY(fetch_purchase_sheet(data_dir, app_id, app_name, product_id));
  // An owned product needs no sheet: its answer goes straight back, no token is made and the
  // waiter is sent nothing.
  if (auto* owned = std::get_if<core::json::Json>(&fetched)) return QuoteOrAnswer{std::move(*owned)};
  ProductSheet& document = std::get<ProductSheet>(fetched);
  const std::string token = purchase_sheet_id();
  // Built before the document is moved into the entry, because it reads from it. The entry gets a
  // copy of the quote and the caller the original.
  Quote quote = build_quote(document, token, publisher, icon, method);
  insert_sheet(token, SheetEntry{std::move(waiter), data_dir, std::move(document), quote, std::chrono::steady_clock::now(), false},
               true);
  return QuoteOrAnswer{std::move(quote)};
}

std::chrono::seconds& sheet_life() {
  // 900 seconds is 15 minutes. The same value bounds show_window's wait and decides which entries
  // insert_sheet purges.
  static std::chrono::seconds life{900};
  return life;
}

// Blocks until the sheet is answered, so it must run on a worker. The token must already be
// registered, as the closing of the window looks it up. Empty means the sheet failed to open,
// timed out or ended with a null answer.
std::optional<core::json::Json> show_window(PurchaseHost& host, const fs::path& data_dir, const fs::path& home,
                                const std::string& token, const SheetWaiter& waiter) {
  core::SheetRequest spec;
  spec.label = fmt::format("purchase-sheet-{}", sheet_counter().fetch_add(1));
  std::optional<std::string> parent;
  // The asking window may have closed meanwhile; main then takes its place, and with neither open
  // the sheet gets no parent and no set position.
  if (host.parent_label && window_exists(*host.parent_label)) parent = host.parent_label;
  else if (window_exists("main")) parent = "main";
  spec.parent = parent;
  if (parent)
    if (auto g = window_geometry(*parent)) {
      const auto [x, y] = sheet_position(*g, spec.width, spec.height);
      spec.x = x;
      spec.y = y;
    }
  const std::string theme = core::load_settings(data_dir, home).theme;
  spec.page = fmt::format("purchase-sheet.html?t={}&theme={}", token,
                          theme == "dark" || theme == "light" ? theme : std::string("system"));
  const std::string owned_token = token;
  // Closing the window counts as a cancel. After a finished payment the token is gone, and during
  // one the entry is busy, so the callback then does nothing. It owns a copy of the token, as it
  // can fire after this function has returned.
  auto opened = open_sheet_window(spec, [owned_token] { cancel_purchase_sheet(owned_token); });
  if (!opened) {
    core::debug_line(fmt::format("purchase sheet: the purchase sheet didn't open: {}", opened.error()));
    finish_purchase_sheet(token, core::json::Json());
    return std::nullopt;
  }
  std::optional<core::json::Json> answer = waiter->wait_for(sheet_life());
  // Null comes from a sheet purged as expired; no answer means the wait ran out, and the entry may
  // still be registered. Finishing an entry already gone does nothing.
  if (!answer || answer->is_null()) {
    finish_purchase_sheet(token, core::json::Json());
    return std::nullopt;
  }
  return answer;
}

// quiet covers a failed registration only: the result is then empty instead of an error. A missing
// parent label or an app that isn't installed fails either way.
Result<std::optional<core::json::Json>> buy_in_purchase_sheet(PurchaseHost& host, const fs::path& data_dir, const fs::path& home,
                                                  std::string_view app_id, std::string_view product_id, bool quiet) {
  if (!host.parent_label) return fail("this purchase has no window to show its sheet over");
  const auto face = installed_face(data_dir, app_id);
  if (!face) return fail("this app isn't installed");
  SheetWaiter waiter = core::make_answer_channel<core::json::Json>();
  auto registered =
      register_purchase_sheet(data_dir, app_id, face->name, product_id, face->publisher, face->icon, confirm_method(), waiter);
  if (!registered) {
    if (quiet) return std::optional<core::json::Json>();
    return fail(registered.error());
  }
  if (auto* now = std::get_if<core::json::Json>(&*registered)) return std::optional<core::json::Json>(*now);
  const std::string token = std::get<Quote>(*registered).token;
  if (auto answer = show_window(host, data_dir, home, token, waiter)) return answer;
  return std::optional<core::json::Json>(cancelled_answer(std::string(product_id)));
}

// Answers 2 when there is no window to show the sheet over, 1 when it ended as purchased, and 0
// for everything else, a cancel or timeout included. The document comes from the caller, so the
// store isn't asked for one.
int confirm_in_purchase_sheet(PurchaseHost& host, const fs::path& data_dir, const fs::path& home,
                              const ProductSheet& document) {
  if (!host.parent_label) return 2;
  const auto face = installed_face(data_dir, document.app_id);
  SheetWaiter waiter = core::make_answer_channel<core::json::Json>();
  const std::string token = purchase_sheet_id();
  Quote quote = build_quote(document, token, face ? face->publisher : "", face ? face->icon : std::nullopt, confirm_method());
  insert_sheet(token, SheetEntry{waiter, data_dir, document, std::move(quote), std::chrono::steady_clock::now(), false}, false);
  const auto answer = show_window(host, data_dir, home, token, waiter);
  return answer && answer->is_object() && sheet_text(*answer, "status") == "purchased" ? 1 : 0;
}

std::optional<Quote> quote_by_token(std::string_view token) {
  std::lock_guard hold(registry().lock);
  auto it = registry().sheets.find(token);
  if (it == registry().sheets.end()) return std::nullopt;
  return it->second.quote;
}

// The entry is taken out under the lock, so of several calls for one token just the first sends
// its answer and later ones find nothing. The send comes after the lock is released, so a woken
// worker can use the registry at once.
void finish_purchase_sheet(std::string_view token, const core::json::Json& answer) {
  SheetWaiter waiter;
  {
    std::lock_guard hold(registry().lock);
    auto it = registry().sheets.find(token);
    if (it == registry().sheets.end()) return;
    waiter = std::move(it->second.waiter);
    registry().sheets.erase(it);
  }
  if (waiter) waiter->send(answer);
}

void cancel_purchase_sheet(std::string_view token) {
  std::string id;
  {
    std::lock_guard hold(registry().lock);
    auto it = registry().sheets.find(token);
    // Closing the window doesn't call back a payment under way; purchase_sheet_flow finishes the
    // entry or clears busy itself.
    if (it == registry().sheets.end() || it->second.busy) return;
    // The product's id, as an app asking for that product expects it back.
    id = it->second.document.product;
  }
  // Called with the lock released, as finish_purchase_sheet takes the same non-recursive mutex.
  finish_purchase_sheet(token, cancelled_answer(id));
}

void clear_sheet_busy(std::string_view token) {
  std::lock_guard hold(registry().lock);
  if (auto it = registry().sheets.find(token); it != registry().sheets.end()) it->second.busy = false;
}

// Pays for one sheet: claim the entry, confirm the buyer, charge, finish. An error, or a status of
// no-card or use-password, leaves the sheet registered for another try; any other answer from
// buy_product ends it. The final answer goes both to the caller and, through
// finish_purchase_sheet, to the waiter.
core::json::Json purchase_sheet_flow(std::string_view token_in, const std::optional<std::string>& password, PurchaseHost& host) {
  const std::string token(token_in);
  fs::path data_dir;
  ProductSheet document;
  Quote quote;
  {
    std::lock_guard hold(registry().lock);
    auto it = registry().sheets.find(token);
    if (it == registry().sheets.end()) return failed_answer("this purchase sheet has closed");
    SheetEntry& entry = it->second;
    // Checked and set under the same lock, so of two quick calls just one goes on.
    if (entry.busy) return failed_answer("already buying");
    // Returned before busy is set, so there is nothing to undo; a card can be added through
    // wallet_setup and the payment tried again.
    if (entry.document.wallet && !entry.document.card && !entry.document.local) return status_answer("no-card");
    entry.busy = true;
    data_dir = entry.data_dir;
    document = entry.document;
    quote = entry.quote;
  }
  // An early return after busy was set has to go through this, or the sheet would answer already
  // buying from then on.
  auto idle = [&](core::json::Json answer) {
    clear_sheet_busy(token);
    return answer;
  };
  std::string confirmed;
  if (password) {
    if (auto signed_in = sign_in_with_password(data_dir, *password); !signed_in) return idle(refusal_answer(signed_in.error()));
    confirmed = "password";
  } else if (document.local) {
    // A test purchase of an app installed from a file: nothing is charged.
    confirmed = "click";
  } else {
    // This computer has no fingerprint check: a store purchase needs the password.
    return idle(status_answer("use-password"));
  }
  core::json::Json final_answer;
  if (document.local) {
    final_answer = core::json::Json::object();
    final_answer["id"] = document.product;
    final_answer["status"] = "purchased";
    final_answer["test"] = true;
  } else {
    auto paid = buy_product(data_dir, document, confirmed, password, host);
    if (!paid) return idle(refusal_answer(paid.error()));
    if (sheet_text(*paid, "status") == "no-card") return idle(status_answer("no-card"));
    final_answer = std::move(*paid);
  }
  finish_purchase_sheet(token, final_answer);
  return final_answer;
}

// Gives the sheet a card. The store either returns one at once or names a setup page, which is
// opened and followed by polling the wallet until a card appears, the window closes or the limit
// passes. The entry is then looked up again, since it may have ended in between.
Result<Quote> wallet_setup(std::string_view token, bool test, PurchaseHost& host) {
  fs::path data_dir;
  {
    std::lock_guard hold(registry().lock);
    auto it = registry().sheets.find(token);
    if (it == registry().sheets.end()) return fail("this purchase sheet has closed");
    if (test && !it->second.quote.test_card) return fail("Stripe's test cards are for test purchases");
    data_dir = it->second.data_dir;
  }
  core::json::Json body = core::json::Json::object();
  if (test) body["testCard"] = "visa";
  const Answer answer = TAMLIX_TRY(signed_in_call(data_dir, "POST", "api/v1/wallet/cards", body));
  if (answer.status != 200 && answer.status != 201) return fail(service_error_text(answer.status, answer.body));
  std::optional<std::string> card;
  const core::json::Json& a = answer.body;
  if (a.is_object() && a.contains("card") && a["card"].is_object()) {
    card = card_text(a["card"]);
  } else if (auto setup = sheet_text(a, "setupUrl")) {
    if (setup->size() <= 7 || !setup->starts_with("https://")) return fail("the store's card page isn't https");
    TAMLIX_TRY(open_checkout(host, *setup));
    const FollowTiming timing = follow_timing();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(timing.poll);
      // Read before the wallet: when the window has closed, this round still asks the wallet once,
      // so a card saved just before closing is found.
      const bool open = checkout_address(host).has_value();
      const Answer wallet = TAMLIX_TRY(signed_in_call(data_dir, "GET", "api/v1/wallet", std::nullopt));
      const core::json::Json& w = wallet.body;
      if (wallet.status == 200 && w.is_object() && w.contains("cards") && w["cards"].is_array() && !w["cards"].empty()) {
        const core::json::Json* chosen = nullptr;
        for (const core::json::Json& c : w["cards"])
          if (c.is_object() && c.contains("default") && c["default"] == true) {
            chosen = &c;
            break;
          }
        if (!chosen) chosen = &w["cards"][0];
        card = card_text(*chosen);
      }
      if (!open || card || std::chrono::steady_clock::now() - start > timing.limit) {
        close_checkout(host);
        break;
      }
    }
  } else {
    return fail("the store gave no page to add a card");
  }
  if (!card) return fail("No card was added.");
  std::lock_guard hold(registry().lock);
  auto it = registry().sheets.find(token);
  if (it == registry().sheets.end()) return fail("this purchase sheet has closed");
  // Both copies change: purchase_sheet_flow tests the document for a card, while callers are shown
  // the quote.
  it->second.document.card = card;
  it->second.quote.card = card;
  return it->second.quote;
}

// Registers a sheet for buying an app during its install. The app's id serves as the product id
// too, which stands for the app itself. No window is opened and no waiter is given: the quote's
// token is what a later pay call needs.
Result<core::json::Json> purchase_sheet_for_install(const fs::path& data_dir, std::string_view install_token) {
  const auto face = apps::prepared_face(install_token);
  if (!face) return fail("this install sheet has closed");
  const std::optional<std::string> icon = face->icon.empty() ? std::nullopt : std::optional<std::string>(face->icon);
  const QuoteOrAnswer registered = TAMLIX_TRY(
      register_purchase_sheet(data_dir, face->id, face->name, face->id, face->publisher, icon, confirm_method(), nullptr));
  core::json::Json out = core::json::Json::object();
  if (auto* quote = std::get_if<Quote>(&registered)) out["quote"] = core::json::to_value(*quote);
  else out["owned"] = true;
  return out;
}

app_runtime::PurchaseHooks desktop_purchase_hooks(const fs::path& data_dir, const fs::path& home, const std::string& label) {
  app_runtime::PurchaseHooks hooks;
  hooks.buy_in_store = [data_dir, home, label](const std::string& app_id, const std::string& product) -> Result<core::json::Json> {
    const auto face = installed_face(data_dir, app_id);
    PurchaseHost host(face ? face->name : app_id, label);
    const std::optional<core::json::Json> answer = TAMLIX_TRY(buy_in_purchase_sheet(host, data_dir, home, app_id, product, false));
    return answer ? *answer : cancelled_answer(product);
  };
  hooks.confirm_test_sheet = [data_dir, home, label](const app_runtime::TestSheetRequest& r) {
    ProductSheet document;
    document.app_id = r.app_id;
    document.app_name = r.app_name;
    document.product = r.product;
    document.product_key = r.full_id;
    document.title = r.title;
    document.description = r.description;
    document.type = r.type;
    document.price = r.price;
    document.terms = r.line;
    document.test = r.test;
    // Lets purchase_sheet_flow accept a plain click and answer purchased without calling
    // buy_product.
    document.local = true;
    PurchaseHost host(r.app_name, label);
    return confirm_in_purchase_sheet(host, data_dir, home, document);
  };
  hooks.store_purchases = [data_dir]() -> Result<core::json::Json> {
    const Answer answer = TAMLIX_TRY(signed_in_call(data_dir, "GET", "api/v1/purchases", std::nullopt));
    if (answer.status != 200) return fail(service_error_text(answer.status, answer.body));
    const core::json::Json* list = answer.body.is_object() && answer.body.contains("purchases") ? &answer.body["purchases"] : nullptr;
    // A missing or malformed list counts as no purchases; a failed call or a status other than 200
    // is an error.
    return list && list->is_array() ? *list : core::json::Json::array();
  };
  return hooks;
}

}  // namespace tamlix::purchases
