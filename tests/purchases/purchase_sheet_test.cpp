// Buying against the loopback purchase service: the product's sheet, the
// purchase with its checkout page followed in a window, the purchase sheet
// registry, its pay flow and adding a card. Windows are a recording stand-in
// of the window module.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app_runtime/period_words.hpp"
#include "apps/prepared.hpp"
#include "purchases/buying.hpp"
#include "purchases/commands.hpp"
#include "purchases/purchase_service_fixture.hpp"
#include "purchases/purchase_sheet.hpp"
#include "support/fake_window.hpp"
#include "support/saved_hq.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The windows the buying code opened, closed and read, through a window port
// whose main thread is the caller's.
struct FakeWindows {
  // The buying code runs on std::async threads while the test thread looks on, so the port's
  // callbacks and the helpers below take this lock.
  std::mutex lock;
  std::vector<core::WindowRequest> checkouts;
  std::vector<core::SheetRequest> sheets;
  std::map<std::string, std::string> open;  // label -> address
  std::map<std::string, std::function<void()>> destroyed;
  std::optional<core::WindowGeometry> main_geometry;

  // The port's callbacks capture this object. Being declared last, the window is destroyed before
  // the lock and the maps those callbacks use.
  std::optional<test::InlineWindow> window;

  void install() {
    window.emplace([this](core::WindowPort& port) {
      port.is_open = [this](const std::string& label) {
        std::lock_guard hold(lock);
        return open.contains(label);
      };
      port.open_outside = [this](const core::WindowRequest& r) -> Result<void> {
        std::lock_guard hold(lock);
        // The request stays in this list after its window closes, while the entry in open goes
        // away. Tests can therefore still read the label of a closed window and ask whether it is
        // open.
        checkouts.push_back(r);
        open[r.label] = r.url;
        return {};
      };
      port.address = [this](const std::string& label) -> std::optional<std::string> {
        std::lock_guard hold(lock);
        auto it = open.find(label);
        return it == open.end() ? std::nullopt : std::optional<std::string>(it->second);
      };
      // A close by the program takes the same path as one by the owner, so the callback given to
      // open_sheet runs in both cases.
      port.close = [this](const std::string& label) -> Result<void> {
        owner_closes(label);
        return {};
      };
      port.geometry = [this](const std::string& label) -> std::optional<core::WindowGeometry> {
        std::lock_guard hold(lock);
        return label == "main" ? main_geometry : std::nullopt;
      };
      port.open_sheet = [this](const core::SheetRequest& s, std::function<void()> gone) -> Result<void> {
        std::lock_guard hold(lock);
        sheets.push_back(s);
        open[s.label] = s.page;
        destroyed[s.label] = std::move(gone);
        return {};
      };
    });
  }
  // The callback is taken out under the lock but run after it is released, because it may call
  // back into the port, and locking a std::mutex twice on one thread is undefined. The exchange
  // leaves an empty function behind, so closing the same label again runs nothing.
  void owner_closes(const std::string& label) {
    std::function<void()> gone;
    {
      std::lock_guard hold(lock);
      open.erase(label);
      if (auto it = destroyed.find(label); it != destroyed.end()) gone = std::exchange(it->second, nullptr);
    }
    if (gone) gone();
  }
  std::size_t checkout_count() {
    std::lock_guard hold(lock);
    return checkouts.size();
  }
  std::optional<core::SheetRequest> last_sheet() {
    std::lock_guard hold(lock);
    return sheets.empty() ? std::nullopt : std::optional<core::SheetRequest>(sheets.back());
  }
  bool is_open(const std::string& label) {
    std::lock_guard hold(lock);
    return open.contains(label);
  }
};

class Buying : public PurchaseService {
 protected:
  FakeWindows windows;
  // Read when the fixture is constructed, before SetUp overwrites the shared timing, so TearDown
  // can put the old values back for later tests.
  FollowTiming saved = follow_timing();

  void SetUp() override {
    PurchaseService::SetUp();
    Account a;
    a.base = base;
    a.token = "good";
    a.email = "ana@example.com";
    a.account_id = "a1";
    ASSERT_TRUE(save_purchase_account(data, a));
    // follow_timing() hands out a reference to shared state. The short steps let a followed page
    // be noticed within milliseconds, while the last value is far longer than any wait in these
    // tests.
    follow_timing() = FollowTiming{20ms, 10ms, 10ms, 1800s};
    windows.install();
  }
  void TearDown() override {
    // The window port goes first, then the timing, and the service process last, the reverse of
    // the order in SetUp.
    windows.window.reset();
    follow_timing() = saved;
    PurchaseService::TearDown();
  }
  // Returns a value, so it cannot use ASSERT. A failed fetch is reported here and gives an empty
  // sheet, and so does a product that is already owned, which comes back as Json instead of a
  // ProductSheet.
  ProductSheet sheet_of(const std::string& product) {
    auto fetched = fetch_purchase_sheet(data, "tally", "Tally", product);
    EXPECT_TRUE(fetched) << fetched.error();
    if (!fetched || !std::holds_alternative<ProductSheet>(*fetched)) return {};
    return std::get<ProductSheet>(*fetched);
  }
  // The service's log holds one JSON object per line. It is read afresh on each call, so requests
  // made since the last call are included.
  std::vector<core::json::Json> requests() {
    std::vector<core::json::Json> out;
    std::istringstream lines(test::read_all(tmp / "log"));
    for (std::string line; std::getline(lines, line);) out.push_back(core::json::Json::parse(line));
    return out;
  }
  core::json::Json last_request_to(const std::string& path) {
    // Stays null when no request matches, which callers use to test that a request was made. Later
    // matches overwrite earlier ones, so the newest wins.
    core::json::Json found;
    for (const core::json::Json& r : requests())
      if (r["path"] == path) found = r;
    return found;
  }
  // Registers a sheet that no app waits on (the null waiter) and returns its token, or an empty
  // string if no quote came back. The padded seller name lets a test see that it is trimmed.
  std::string sheet_token(const std::string& product) {
    auto registered = register_purchase_sheet(data, "tally", "Tally", product, "  Tally Works  ", std::nullopt, "password", nullptr);
    EXPECT_TRUE(registered) << registered.error();
    if (!registered || !std::holds_alternative<Quote>(*registered)) return "";
    return std::get<Quote>(*registered).token;
  }
};

TEST(BuyingWords, KeysCardsPeriodsAndPlacement) {
  // The app's own id as the product means buying the app itself and gives the bare id. Any other
  // product is prefixed with the app id and a slash, which is why a slash inside a product id is
  // refused below.
  EXPECT_EQ(*product_key("tally", "tally"), "tally");
  EXPECT_EQ(*product_key("tally", "gems.100"), "tally/gems.100");
  for (const char* bad : {"", "a/b", "a b", "é"})
    EXPECT_EQ(product_key("tally", bad).error(), "that isn't a product id") << bad;
  EXPECT_EQ(product_key("../x", "gems").error(), "that isn't an app id");

  // A card without a brand gives no text at all, but a missing last4 still gives the brand and the
  // dots with nothing after them. A brand with no special spelling just gets a capital: "unionpay"
  // becomes "Unionpay".
  const std::vector<std::pair<const char*, std::optional<std::string>>> cards = {
      {R"({"brand":"visa","last4":"4242"})", "Visa •••• 4242"},
      {R"({"brand":"amex","last4":"0005"})", "American Express •••• 0005"},
      {R"({"brand":"unionpay","last4":"1"})", "Unionpay •••• 1"},
      {R"({"brand":"mastercard"})", "Mastercard •••• "},
      {R"({"brand":""})", " •••• "},
      {R"({"last4":"4242"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [card, text] : cards) EXPECT_EQ(card_text(core::json::Json::parse(card)), text) << card;

  // A count of 1 is dropped, so "P1M" reads "month" and "P3M" reads "3 months". A code whose unit
  // is unknown or absent comes back unchanged, as "P2X" does.
  const std::vector<std::pair<const char*, const char*>> periods = {
      {"P1M", "month"}, {"P3M", "3 months"}, {"P1Y", "year"}, {"P12M", "12 months"}, {"W", "week"},
      {"", ""},         {"P", "P"},          {"P2X", "P2X"}};
  for (const auto& [code, words] : periods) EXPECT_EQ(app_runtime::period_words(code), words) << code;

  // Centred over the parent, flush with its bottom, never above its top.
  EXPECT_EQ(sheet_position({2, 200, 100, 2000, 1600}), std::make_pair(380.0, 270.0));
  // Here the parent is shorter than the sheet: 50 + 400 - 580 would be -130, so y is held at the
  // parent's top, 50.
  EXPECT_EQ(sheet_position({1, 0, 50, 800, 400}), std::make_pair(180.0, 50.0));
}

TEST(BuyingWords, TheQuoteOfASheet) {
  ProductSheet s;
  s.app_name = "Tally";
  s.type = "App";
  // The type is matched by exact case: "App" is not "app", so it falls through to the in-app kind.
  // A seller made of spaces counts as none, and the app's name takes its place.
  Quote q = build_quote(s, "t", "   ", std::nullopt, "password");
  EXPECT_EQ(q.kind, "In-App Purchase");
  EXPECT_EQ(q.seller, "Tally");
  s.type = "subscription";
  EXPECT_EQ(build_quote(s, "t", " Tally Works ", std::nullopt, "password").seller, "Tally Works");
  EXPECT_EQ(build_quote(s, "t", "", std::nullopt, "password").kind, "Subscription");
  s.type = "app";
  const core::json::Json written = core::json::to_value(build_quote(s, "t", "", std::nullopt, "password"));
  // The keys are collected in the order they were written, so this comparison fixes the order as
  // well as the names. An icon that is not there is still written, as null.
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "app_id", "app_name", "icon", "title", "description", "kind", "price",
                                            "terms", "seller", "account", "test", "method", "card", "wallet",
                                            "test_card", "local"}));
  EXPECT_TRUE(written["icon"].is_null());
  EXPECT_EQ(written["kind"], "App");
}

TEST_F(Buying, TheProductsSheetFromTheDocumentOrTheList) {
  const ProductSheet app = sheet_of("tally");
  EXPECT_EQ(app.product_key, "tally");
  EXPECT_EQ(app.type, "app");  // whatever the document says
  EXPECT_EQ(app.card, "Visa •••• 4242");
  EXPECT_TRUE(app.wallet);
  EXPECT_TRUE(app.test);
  EXPECT_EQ(app.account, "ana@example.com");
  EXPECT_EQ(app.confirm_with, (std::vector<std::string>{"touch-id", "password"}));

  // A later format falls back to the products list.
  const ProductSheet gems = sheet_of("gems");
  EXPECT_EQ(gems.title, "Gems");
  EXPECT_EQ(gems.price, "$0.99");
  EXPECT_EQ(gems.terms, "1 per purchase");
  EXPECT_FALSE(gems.wallet);
  EXPECT_FALSE(gems.card);
  EXPECT_TRUE(gems.test);
  // The slash of the product key is escaped as %2F. The bearer token is the one SetUp saved in the
  // account.
  EXPECT_EQ(last_request_to("/api/v1/purchase-sheet?product=tally%2Fgems")["auth"], "Bearer good");
  // Whatever an id holds stays inside its query value.
  (void)fetch_purchase_sheet(data, "tally", "Tally", "a&b=1#x");
  // Unescaped, the & would start a second parameter and the # would cut off the rest of the query.
  EXPECT_FALSE(last_request_to("/api/v1/purchase-sheet?product=tally%2Fa%26b%3D1%23x").is_null());

  const ProductSheet pro = sheet_of("pro");
  EXPECT_EQ(pro.terms, "renews every year");
  EXPECT_TRUE(pro.test_card);
  EXPECT_FALSE(pro.card);

  // Owning the product already is a successful result: the variant then holds the finished answer
  // for the app instead of a sheet to show.
  auto owned = fetch_purchase_sheet(data, "tally", "Tally", "owned");
  ASSERT_TRUE(owned);
  EXPECT_EQ(std::get<core::json::Json>(*owned), core::json::Json::parse(R"({"id":"owned","status":"purchased"})"));
  EXPECT_EQ(fetch_purchase_sheet(data, "tally", "Tally", "gone").error(), "There's no such product.");
}

TEST_F(Buying, APurchaseAndTheStoresRefusals) {
  const ProductSheet app = sheet_of("tally");
  PurchaseHost host("Tally", std::nullopt);
  auto bought = buy_product(data, app, "password", std::string("pw-1"), host);
  ASSERT_TRUE(bought) << bought.error();
  EXPECT_EQ(*bought, core::json::Json::parse(R"({"id":"tally","status":"purchased","purchaseId":"p1","test":true,"receipt":"signed words"})"));
  EXPECT_EQ(core::json::Json::parse(last_request_to("/api/v1/purchases")["body"].get<std::string>()),
            core::json::Json::parse(R"({"product":"tally","pay":{"confirmedWith":"password","password":"pw-1"}})"));

  // The store is told "touch-id" for a Windows Hello confirmation too, and without a password the
  // key is left out of the body instead of being sent as null.
  ASSERT_TRUE(buy_product(data, app, "windows-hello", std::nullopt, host));
  EXPECT_EQ(core::json::Json::parse(last_request_to("/api/v1/purchases")["body"].get<std::string>()),
            core::json::Json::parse(R"({"product":"tally","pay":{"confirmedWith":"touch-id"}})"));

  ProductSheet other = app;
  struct Case {
    std::string key;
    std::optional<std::string> password;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {"tally", "wrong", "That password isn't right. Try again."},
      {"tally/declined", std::nullopt, "The card was declined: Insufficient funds"},
      // A checkout page on the home network is no page of this computer.
      {"tally/remote", std::nullopt, "the store's checkout page isn't https"},
  };
  for (const Case& c : refusals) {
    other.product_key = c.key;
    auto refused = buy_product(data, other, "password", c.password, host);
    ASSERT_FALSE(refused) << c.key;
    EXPECT_EQ(refused.error(), c.error) << c.key;
  }
  EXPECT_EQ(windows.checkout_count(), 0u);
  // product_key is what the store receives, while product is what the app gets back as id. Both
  // are changed so that the answer reads "nocard". A missing card is an answer with a status, not
  // an error.
  other.product_key = "tally/nocard";
  other.product = "nocard";
  EXPECT_EQ(*buy_product(data, other, "password", std::nullopt, host), core::json::Json::parse(R"({"id":"nocard","status":"no-card"})"));
}

TEST_F(Buying, TheCheckoutPageIsFollowedInItsWindow) {
  ProductSheet later = sheet_of("later");
  PurchaseHost host("Tally", std::nullopt);
  // buy_product blocks until the purchase ends, so it runs on its own thread while the test plays
  // the store and the owner.
  auto buying = std::async(std::launch::async, [&] { return buy_product(data, later, "password", std::nullopt, host); });
  ASSERT_TRUE(test::eventually([&] { return windows.checkout_count() == 1; }, 20s));
  const core::WindowRequest opened = windows.checkouts.front();
  EXPECT_TRUE(opened.label.starts_with("checkout-"));
  EXPECT_EQ(opened.title, "Checkout · Tally");
  EXPECT_EQ(opened.url, base + "pay/checkout/p9");
  EXPECT_EQ(std::make_pair(opened.width, opened.height), std::make_pair(560, 820));
  EXPECT_EQ(std::make_pair(opened.min_width, opened.min_height), std::make_pair(420, 520));
  test::write_file(tmp / "release.state", "completed");
  auto done = buying.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, core::json::Json::parse(R"({"id":"later","status":"purchased","purchaseId":"p9","test":false})"));
  EXPECT_FALSE(windows.is_open(opened.label));

  // The owner closes the page while it is pending.
  test::write_file(tmp / "release.state", "pending");
  // The state has to be back at pending before this purchase starts, or it would complete at once
  // and leave no window for the owner to close.
  auto waiting = std::async(std::launch::async, [&] { return buy_product(data, later, "password", std::nullopt, host); });
  ASSERT_TRUE(test::eventually([&] { return windows.checkout_count() == 2; }, 20s));
  const std::string second = windows.checkouts.back().label;
  EXPECT_NE(second, opened.label);
  // Closing the page is no cancel: the answer keeps the store's last state, pending, together with
  // the purchase id.
  windows.owner_closes(second);
  auto pending = waiting.get();
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, core::json::Json::parse(R"({"id":"later","status":"pending","purchaseId":"p9","test":false})"));

  // Cancelled on the store's page, or a state the client does not know.
  for (const auto& [state, expected] : std::vector<std::pair<std::string, std::string>>{
           {"cancelled", R"({"id":"later","status":"cancelled","purchaseId":"p9"})"}, {"refunded", ""}}) {
    // The final state is in place before the purchase starts, so the call ends by itself and needs
    // no second thread.
    test::write_file(tmp / "release.state", state);
    auto ended = buy_product(data, later, "password", std::nullopt, host);
    if (expected.empty()) {
      ASSERT_FALSE(ended);
      // An unknown state becomes an error that carries the store's own word.
      EXPECT_EQ(ended.error(), "the purchase is refunded");
    } else {
      ASSERT_TRUE(ended) << ended.error();
      EXPECT_EQ(*ended, core::json::Json::parse(expected));
    }
    // The window has to be gone on the error path as well as after a known end.
    EXPECT_FALSE(windows.is_open(windows.checkouts.back().label)) << state;
  }
}

// While a sheet pays, a second press and closing its window change nothing:
// the payment runs to its end and its answer still reaches the waiting app.
TEST_F(Buying, APayingSheetIsNeverCancelled) {
  SheetWaiter waiter = core::make_answer_channel<core::json::Json>();
  auto registered = register_purchase_sheet(data, "tally", "Tally", "later", "", std::nullopt, "password", waiter);
  ASSERT_TRUE(registered && std::holds_alternative<Quote>(*registered));
  const std::string token = std::get<Quote>(*registered).token;
  PurchaseHost host("Tally", std::nullopt);
  auto paying = std::async(std::launch::async, [&] { return purchase_sheet_flow(token, std::string("right-password"), host); });
  // An open checkout window proves the payment is under way. Without this wait the second press
  // could come first and start the purchase itself.
  ASSERT_TRUE(test::eventually([&] { return windows.checkout_count() == 1; }, 20s));
  // Runs on the test thread and returns at once with a failure of its own, leaving the first
  // payment alone.
  EXPECT_EQ(purchase_sheet_flow(token, std::string("right-password"), host),
            core::json::Json::parse(R"({"status":"failed","error":"already buying"})"));
  // On an idle sheet this call would drop the token and answer the app. On a busy one the quote is
  // still there afterwards.
  cancel_purchase_sheet(token);
  EXPECT_TRUE(quote_by_token(token));
  test::write_file(tmp / "release.state", "completed");
  const core::json::Json paid = paying.get();
  EXPECT_EQ(paid["status"], "purchased") << paid.dump();
  // The waiting app receives the same Json that the paying page was given, and the token is gone
  // once the payment has ended.
  EXPECT_EQ(waiter->wait_for(5s), paid);
  EXPECT_FALSE(quote_by_token(token));
}

TEST(CheckoutWindow, OnlyHttpsOrThisComputer) {
  FakeWindows windows;
  windows.install();
  // Plain http is accepted for loopback names and addresses, with or without a port.
  for (const char* ok : {"https://pay.example.com/c", "http://127.0.0.1:8789/pay/", "http://localhost/pay"})
    EXPECT_TRUE(open_checkout_window(ok, "t")) << ok;
  // Private network addresses are refused over http just like public ones, and so are schemes
  // other than http and https.
  for (const char* bad : {"http://192.168.1.5/pay", "http://10.0.0.1/", "http://pay.example.com/", "ftp://x.example/", "file:///tmp/x"})
    EXPECT_EQ(open_checkout_window(bad, "t").error(), "the checkout page must be https") << bad;
  EXPECT_EQ(open_checkout_window("not an address", "t").error(), "the checkout address isn't an address");

  // A host keeps its latest window; closing closes only that one.
  PurchaseHost host("Tally", std::nullopt);
  ASSERT_TRUE(open_checkout(host, "https://pay.example.com/a"));
  ASSERT_TRUE(open_checkout(host, "https://pay.example.com/b"));
  const std::string first = windows.checkouts[windows.checkouts.size() - 2].label;
  const std::string second = windows.checkouts.back().label;
  EXPECT_EQ(checkout_address(host), "https://pay.example.com/b");
  // The host forgets the window it closed, so it has no address afterwards, although the first
  // window is still open.
  close_checkout(host);
  EXPECT_TRUE(windows.is_open(first));
  EXPECT_FALSE(windows.is_open(second));
  EXPECT_EQ(checkout_address(host), std::nullopt);
}

TEST_F(Buying, PayingFromASheet) {
  PurchaseHost host("Tally", std::nullopt);
  EXPECT_EQ(purchase_sheet_flow("nothing", std::nullopt, host),
            core::json::Json::parse(R"({"status":"failed","error":"this purchase sheet has closed"})"));

  const std::string token = sheet_token("tally");
  // The 32 characters are relied on further down, where the token is cut out of a sheet's page
  // address by length.
  ASSERT_EQ(token.size(), 32u);
  const auto quote = quote_by_token(token);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->seller, "Tally Works");
  EXPECT_EQ(quote->kind, "App");
  // No fingerprint check here: the store's purchase needs the password.
  EXPECT_EQ(purchase_sheet_flow(token, std::nullopt, host), core::json::Json::parse(R"({"status":"use-password"})"));
  // An empty password and one of 1025 characters get the same answer, and the sheet stays open for
  // another try.
  for (const std::string& bad : {std::string(), std::string(1025, 'p')})
    EXPECT_EQ(purchase_sheet_flow(token, bad, host), core::json::Json::parse(R"({"status":"failed","error":"type your password"})"));
  EXPECT_EQ(purchase_sheet_flow(token, std::string("nope"), host),
            core::json::Json::parse(R"({"status":"wrong-password","error":"That password isn't right. Try again."})"));
  EXPECT_TRUE(quote_by_token(token));  // still open, and not busy

  auto paid = purchase_sheet_flow(token, std::string("right-password"), host);
  EXPECT_EQ(paid["status"], "purchased") << paid.dump();
  EXPECT_EQ(paid["purchaseId"], "p1");
  EXPECT_FALSE(quote_by_token(token));
  // The typed password is checked by signing in with the account's email. The saved account still
  // holds its old token afterwards.
  EXPECT_EQ(core::json::Json::parse(last_request_to("/api/v1/sign-in")["body"].get<std::string>()),
            core::json::Json::parse(R"({"email":"ana@example.com","password":"right-password"})"));
  EXPECT_EQ(purchase_account(data).token, "good");

  // A sign-in that answers for another store account, or with no token, does not count.
  for (const auto& change : std::vector<std::function<void(Account&)>>{
           [](Account& a) { a.account_id = "a2"; }, [](Account& a) { a.email = "numeric@example.com"; }}) {
    const std::string again = sheet_token("tally");
    Account other = purchase_account(data);
    change(other);
    // Saved after the sheet was registered, so the sheet opens normally and the mismatch shows up
    // when paying. It leaves the sheet open.
    ASSERT_TRUE(save_purchase_account(data, other));
    EXPECT_EQ(purchase_sheet_flow(again, std::string("right-password"), host),
              core::json::Json::parse(R"({"status":"failed","error":"that password is for another account"})"));
    EXPECT_TRUE(quote_by_token(again));
  }

  // A sheet closed while idle answers its waiting app with the product it asked for, not the app.
  SheetWaiter waiter = core::make_answer_channel<core::json::Json>();
  auto waiting = register_purchase_sheet(data, "tally", "Tally", "gems", "", std::nullopt, "password", waiter);
  ASSERT_TRUE(waiting && std::holds_alternative<Quote>(*waiting));
  // No payment is running, so the cancel takes effect and the waiter hears of it. The id is
  // "gems", the product as the app named it, without the app prefix.
  cancel_purchase_sheet(std::get<Quote>(*waiting).token);
  EXPECT_EQ(waiter->wait_for(5s), core::json::Json::parse(R"({"id":"gems","status":"cancelled"})"));

  // A sheet left unanswered its whole life goes when the next one comes; its app hears that it ended.
  const auto life = sheet_life();
  // With a life of zero the sheet registered next has already run out when another one arrives.
  // The life is shared state, so it is put back before the new sheet is looked up.
  sheet_life() = 0s;
  SheetWaiter old = core::make_answer_channel<core::json::Json>();
  ASSERT_TRUE(register_purchase_sheet(data, "tally", "Tally", "gems", "", std::nullopt, "password", old));
  const std::string next = sheet_token("tally");
  sheet_life() = life;
  // An expired sheet answers with a null Json, which an app can tell apart from the "cancelled"
  // object.
  EXPECT_EQ(old->wait_for(5s), core::json::Json());
  EXPECT_TRUE(quote_by_token(next));

  // A wallet without a card asks for one first, and the sheet stays idle.
  const std::string pro = sheet_token("pro");
  // The account still carries the changes from the loop above, which made the same password fail.
  // Getting "no-card" here shows that the card is looked at before the password.
  EXPECT_EQ(purchase_sheet_flow(pro, std::string("right-password"), host), core::json::Json::parse(R"({"status":"no-card"})"));
  cancel_purchase_sheet(pro);
  EXPECT_FALSE(quote_by_token(pro));
}

TEST_F(Buying, AddingACard) {
  PurchaseHost host("Tally", std::nullopt);
  const std::string app = sheet_token("tally");
  // A test purchase alone does not allow this: tally's sheet has test set and is still refused,
  // while pro, whose sheet has test_card set, is accepted.
  EXPECT_EQ(wallet_setup(app, true, host).error(), "Stripe's test cards are for test purchases");

  const std::string pro = sheet_token("pro");
  auto tested = wallet_setup(pro, true, host);
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(tested->card, "Visa •••• 4242");
  // The new card is also stored on the open sheet, so reading the quote again by its token shows
  // it. No page had to be opened for a test card.
  EXPECT_EQ(quote_by_token(pro)->card, "Visa •••• 4242");
  EXPECT_EQ(windows.checkout_count(), 0u);

  // The store's card page: the first card of the wallet, none marked default.
  const std::string page = sheet_token("pro");
  // wallet_setup follows the card page until a card turns up or the page closes, so it needs a
  // thread of its own.
  auto adding = std::async(std::launch::async, [&] { return wallet_setup(page, false, host); });
  ASSERT_TRUE(test::eventually([&] { return windows.checkout_count() == 1; }, 20s));
  EXPECT_EQ(windows.checkouts.front().url, "https://pay.example.test/cards/new");
  // Neither card is marked as default, so the first in the list is taken: the Mastercard, not the
  // Visa.
  test::write_file(tmp / "release.cards", R"([{"brand":"mastercard","last4":"4444"},{"brand":"visa","last4":"1111"}])");
  auto added = adding.get();
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->card, "Mastercard •••• 4444");
  EXPECT_FALSE(windows.is_open(windows.checkouts.front().label));

  // The owner closes the page without adding one.
  std::filesystem::remove(tmp / "release.cards");
  const std::string none = sheet_token("pro");
  // With the cards file removed the wallet stays empty, so closing the page is what ends this
  // wait, and it ends in an error.
  auto closing = std::async(std::launch::async, [&] { return wallet_setup(none, false, host); });
  ASSERT_TRUE(test::eventually([&] { return windows.checkout_count() == 2; }, 20s));
  windows.owner_closes(windows.checkouts.back().label);
  EXPECT_EQ(closing.get().error(), "No card was added.");
}

TEST_F(Buying, ASheetWindowOverAnAppAnswersItsCaller) {
  windows.main_geometry = core::WindowGeometry{1, 100, 100, 1200, 900};
  {
    std::lock_guard hold(windows.lock);
    // A sheet needs an open window as its parent. Marking "main" as open makes it available, while
    // "vapp-tally" is not open.
    windows.open["main"] = "page";
  }
  ProductSheet local;
  local.app_id = "tally";
  local.app_name = "Tally";
  local.product = "gems";
  local.title = "Gems";
  local.type = "consumable";
  local.test = true;
  // A local sheet is bought without the store: it is filled in by hand here, and paying for it
  // below asks for no password although the data folder has an account.
  local.local = true;
  PurchaseHost app_host("Tally", std::string("vapp-tally"));
  auto confirming = std::async(std::launch::async, [&] { return confirm_in_purchase_sheet(app_host, data, tmp / "home", local); });
  ASSERT_TRUE(test::eventually([&] { return windows.last_sheet().has_value(); }, 20s));
  const core::SheetRequest first = *windows.last_sheet();
  EXPECT_TRUE(first.label.starts_with("purchase-sheet-"));
  EXPECT_EQ(first.parent, "main");  // the app's own label is no window here
  // By the same sum as in the placement test: x is 100 + (1200 - 440) / 2 = 480 and y is 100 + 900
  // - 580 = 420.
  EXPECT_EQ(first.x, 480.0);
  EXPECT_EQ(first.y, 420.0);
  // Skips the three characters of "?t=" and takes the 32 of the token.
  const std::string token = first.page.substr(first.page.find("?t=") + 3, 32);
  EXPECT_EQ(first.page, fmt::format("purchase-sheet.html?t={}&theme=system", token));
  EXPECT_EQ(quote_by_token(token)->seller, "Tally");
  // A test purchase of a file-installed app: no store, no password.
  PurchaseHost sheet_host("Tally", std::nullopt);
  EXPECT_EQ(purchase_sheet_flow(token, std::nullopt, sheet_host),
            core::json::Json::parse(R"({"id":"gems","status":"purchased","test":true})"));
  // The caller blocked in confirm_in_purchase_sheet is released by the payment made through the
  // token: 1 means bought and 0, further down, means not bought.
  EXPECT_EQ(confirming.get(), 1);
  // The third answer, 2, comes back at once for a host that names no app window, so this call
  // needs no thread.
  EXPECT_EQ(confirm_in_purchase_sheet(sheet_host, data, tmp / "home", local), 2);

  // Closing the window cancels an idle sheet; the caller hears "not bought".
  auto closing = std::async(std::launch::async, [&] { return confirm_in_purchase_sheet(app_host, data, tmp / "home", local); });
  // The first request is still the last one recorded until the new sheet opens, so the wait
  // compares labels instead of asking whether there is a sheet.
  ASSERT_TRUE(test::eventually([&] { return windows.last_sheet()->label != first.label; }, 20s));
  const core::SheetRequest second = *windows.last_sheet();
  // The prefix "purchase-sheet-" is 15 characters long, and what follows is a counter that has
  // gone up by one.
  EXPECT_EQ(second.label, fmt::format("purchase-sheet-{}", std::stoul(first.label.substr(15)) + 1));
  // This runs the callback that was handed to open_sheet, and through it the sheet is cancelled
  // and its token dropped.
  windows.owner_closes(second.label);
  EXPECT_EQ(closing.get(), 0);
  EXPECT_FALSE(quote_by_token(second.page.substr(second.page.find("?t=") + 3, 32)));
}

TEST_F(Buying, AnAppsPurchaseWithoutASheetWindowAsksTheOwner) {
  PurchaseHost host("Tally", std::nullopt);
  std::vector<std::string> asked;
  auto no = payment_text(data, "tally", "Tally", "tally", [&](const std::string& t, const std::string& m, const std::string& b) {
    asked = {t, m, b};
    return false;
  }, host);
  // The owner's no is a successful result with the status "cancelled", not an error.
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(*no, core::json::Json::parse(R"({"id":"tally","status":"cancelled"})"));
  // The message starts with a blank paragraph because this product has no description. The place
  // and the payment line follow as paragraphs of their own.
  EXPECT_EQ(asked, (std::vector<std::string>{"Buy tally for $3.00?",
                                             "\n\nIn Tally\n\nTest purchase: no money moves. Paid with Visa •••• 4242.",
                                             "Buy"}));
  // The owner's yes is enough to buy on this path: no sheet is registered and no password is
  // passed in.
  auto yes = payment_text(data, "tally", "Tally", "gems", [](auto&&...) { return true; }, host);
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_EQ((*yes)["status"], "purchased");
  EXPECT_FALSE(tmp_files_left());
}

}  // namespace
}  // namespace tamlix::purchases

namespace tamlix::purchases {
namespace {

TEST_F(Buying, APaidAppsSheetOverItsInstallSheet) {
  EXPECT_EQ(purchase_sheet_for_install(data, "no-such-token").error(), "this install sheet has closed");
  // Puts a package in the state of one waiting for the owner's install decision and returns its
  // install token. The icon's file name has to match the manifest's "icon" for the sheet to find
  // it.
  auto prepare = [](const core::json::Json& manifest) {
    apps::PreparedInstall prepared;
    prepared.package.manifest = manifest;
    prepared.package.files["store/icon.svg"] = "<svg/>";
    const std::string token = *apps::make_install_token();
    apps::register_prepared(token, std::move(prepared));
    return token;
  };
  const std::string token =
      prepare(core::json::Json::parse(R"({"id":"tally","name":"Tally","icon":"store/icon.svg","publisher":{"name":" Tally Works "}})"));
  auto sheet = purchase_sheet_for_install(data, token);
  ASSERT_TRUE(sheet) << sheet.error();
  const core::json::Json& quote = (*sheet)["quote"];
  EXPECT_EQ(quote["kind"], "App");
  EXPECT_EQ(quote["seller"], "Tally Works");
  // The icon comes from the package's own files and is inlined as a data address: the base64 part
  // is "<svg/>".
  EXPECT_EQ(quote["icon"], "data:image/svg+xml;base64,PHN2Zy8+");
  EXPECT_EQ(quote["card"], "Visa •••• 4242");
  EXPECT_TRUE(quote_by_token(quote["token"].get<std::string>()));
  // Reading the sheet leaves the install waiting for the owner.
  EXPECT_EQ(apps::prepared_app_id(token), "tally");

  // Bought before: straight on to the install.
  const std::string mine = prepare(core::json::Json::parse(R"({"id":"owned-app","name":"Owned"})"));
  auto owned = purchase_sheet_for_install(data, mine);
  ASSERT_TRUE(owned) << owned.error();
  // An owned app gets no quote, so there is no purchase token to pay or cancel.
  EXPECT_EQ(*owned, core::json::Json::parse(R"({"owned":true})"));
}

}  // namespace
}  // namespace tamlix::purchases


namespace tamlix::purchases {
namespace {

// The sheet's commands as the page calls them: a gone sheet is an answer of
// paying, an error of quoting, and nothing to a cancel.
TEST(PurchaseSheetCommands, AGoneSheet) {
  core::CommandTable table;
  register_purchases_commands(table);
  const std::string closed = R"({"status":"failed","error":"this purchase sheet has closed"})";
  // A password left out and one given as null must behave alike.
  for (const core::json::Json& args : {core::json::Json{{"token", "t"}}, core::json::Json{{"token", "t"}, {"password", nullptr}}}) {
    auto paid = test::call_command(table, "purchase_sheet_pay", args);
    // The command itself succeeds, and the failure is inside its answer. Quoting the same token
    // makes the command fail instead.
    ASSERT_TRUE(paid) << paid.error();
    EXPECT_EQ(core::json::Json::parse(*paid), core::json::Json::parse(closed));
  }
  EXPECT_EQ(test::call_command(table, "purchase_sheet_quote", core::json::Json{{"token", "t"}}).error(), "this purchase sheet has closed");
  // Cancelling twice shows that the call can be repeated without an error; "null" is the JSON text
  // of an empty answer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(*test::call_command(table, "purchase_sheet_cancel", core::json::Json{{"token", "t"}}), "null");
  // Leaving out the token is an error of the command, unlike a token that matches no sheet.
  EXPECT_FALSE(test::call_command(table, "purchase_sheet_pay", core::json::Json::object()));
}

}  // namespace
}  // namespace tamlix::purchases
