/*
 * Answers a page's purchase calls from one of two sources. For an app installed from a file it is
 * the test ledger, purchases.json; for any other app it is the store's own list, less the units
 * recorded in spent.json. Both are brought into the same Owned shape, so the product list,
 * ownership and balance answers share their code. Each write to either file happens under the apps
 * lock, with the file read again inside it. Every call enters through purchases_call, which picks
 * the source before it looks at the operation.
 */
#include "app_runtime/purchases_bridge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app_runtime/period_words.hpp"
#include "apps/prepared.hpp"
#include "core/files.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::app_runtime {
namespace {

namespace fs = std::filesystem;

// One file serves every test-installed app, with each app's entry under its id.
fs::path purchases_file(const fs::path& data_dir) { return data_dir / "apps" / "purchases.json"; }

// The result points into the manifest's own list, so it must not outlive `manifest`. With
// duplicate ids the first product wins.
const core::json::Json* product_of(const core::json::Json& manifest, const std::string& id) {
  const core::json::Json* list = apps::json_at(manifest, {"purchases"});
  if (!list || !list->is_array()) return nullptr;
  for (const core::json::Json& p : *list)
    if (p.is_object() && apps::text_at(p, {"id"}) == id) return &p;
  return nullptr;
}

// Takes whole numbers from zero up, also when written as a decimal: 3.0 gives 3, while 2.5, -1, a
// text or a missing value gives the fallback.
std::int64_t whole_or(const core::json::Json* v, std::int64_t fallback) {
  if (!v || !v->is_number()) return fallback;
  const double d = v->get<double>();
  if (d < 0 || d != static_cast<double>(static_cast<std::int64_t>(d))) return fallback;
  return static_cast<std::int64_t>(d);
}

// `owned` lists product ids held once; `balances` maps a consumable's id to its units. Both start
// empty, which reads as nothing bought.
struct Owned {
  core::json::Json owned = core::json::Json::array();
  core::json::Json balances = core::json::Json::object();
};

// Takes no lock of its own, because change_test_owned calls it with the apps lock already held. A
// missing file, entry or field of the wrong shape leaves that part empty.
Owned test_owned(const fs::path& data_dir, const std::string& app_id) {
  Owned out;
  auto file = core::read_json_file(purchases_file(data_dir));
  if (!file || !file->is_object() || !file->contains(app_id)) return out;
  const core::json::Json& entry = (*file)[app_id];
  if (const core::json::Json* o = apps::json_at(entry, {"owned"}); o && o->is_array()) out.owned = *o;
  if (const core::json::Json* b = apps::json_at(entry, {"balances"}); b && b->is_object()) out.balances = *b;
  return out;
}

bool owns(const Owned& state, const std::string& id) {
  for (const core::json::Json& o : state.owned)
    if (o == id) return true;
  return false;
}

std::int64_t balance_of(const Owned& state, const std::string& id) {
  return state.balances.contains(id) ? whole_or(&state.balances[id], 0) : 0;
}

// Under the apps lock: reads the app's entry afresh, changes it, writes the file.
template <class Change>
Result<core::json::Json> change_test_owned(const fs::path& data_dir, const std::string& app_id, Change change) {
  // Held from the read to the write, so that two changes at once can't each start from the same
  // old state and lose one of them.
  std::lock_guard hold(apps::apps_lock());
  // The whole file is read because the other apps' entries have to be written back along with this
  // one.
  auto read = core::read_json_file(purchases_file(data_dir));
  core::json::Json file = read && read->is_object() ? std::move(*read) : core::json::Json::object();
  Owned state = test_owned(data_dir, app_id);
  // A refusal from `change` returns here, before anything is written, so the file keeps its former
  // state.
  core::json::Json answer = TAMLIX_TRY(change(state));
  core::json::Json entry = core::json::Json::object();
  entry["owned"] = state.owned;
  entry["balances"] = state.balances;
  file[app_id] = std::move(entry);
  // The error isn't looked at here: if the folder can't be made, the write below fails and reports
  // it.
  std::error_code ec;
  fs::create_directories(purchases_file(data_dir).parent_path(), ec);
  TAMLIX_TRY(core::write_json_file(purchases_file(data_dir), file));
  return answer;
}

core::json::Json listing(const core::json::Json& product, const Owned& state) {
  const core::json::Json* id_value = apps::json_at(product, {"id"});
  const std::string id = id_value && id_value->is_string() ? id_value->get<std::string>() : "";
  const bool consumable = apps::text_at(product, {"type"}) == "consumable";
  core::json::Json out = core::json::Json::object();
  out["id"] = id;
  // A key the product lacks is sent as null, so the page finds the same fields on each product.
  for (const char* key : {"type", "title", "description", "price", "period"})
    out[key] = product.contains(key) ? product[key] : core::json::Json();
  out["displayPrice"] = apps::price_text(product.contains("price") ? product["price"] : core::json::Json());
  // A consumable is counted and never owned, so it reports false and a balance; any other type
  // reports its ownership and a null balance.
  out["owned"] = consumable ? false : owns(state, id);
  out["balance"] = consumable ? core::json::Json(balance_of(state, id)) : core::json::Json();
  return out;
}

core::json::Json bought(const std::string& id, const char* status) {
  core::json::Json out = core::json::Json::object();
  out["id"] = id;
  out["status"] = status;
  return out;
}

// Runs in a fixed order: find the product, answer at once if it is already owned, get the owner's
// yes, and only then write the purchase. Each way out before the write leaves the ledger
// untouched.
Result<core::json::Json> test_buy(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest, const std::string& id,
                      const PurchaseHooks& hooks,
                      const std::function<bool(const std::string&, const std::string&, const std::string&)>& ask_owner) {
  // purchases_call also lets the app's own id through, so an id without a product can arrive here
  // and is refused.
  const core::json::Json* product = product_of(manifest, id);
  if (!product) return fail(fmt::format("no product {} in this app's manifest", id));
  const std::string type = apps::text_at(*product, {"type"}).empty() ? "non-consumable" : apps::text_at(*product, {"type"});
  // Something held once isn't sold twice: the answer is "purchased" without asking the owner
  // again. Consumables skip this, since buying more of them is the point.
  if (type != "consumable" && owns(test_owned(data_dir, app.id), id)) return bought(id, "purchased");
  const std::string title = apps::text_at(*product, {"title"}).empty() ? id : apps::text_at(*product, {"title"});
  const std::string price = apps::price_text(product->contains("price") ? (*product)["price"] : core::json::Json());
  const std::int64_t quantity = whole_or(apps::json_at(*product, {"quantity"}), 1);
  const std::string period = apps::text_at(*product, {"period"});
  std::string suffix;
  if (type == "consumable") suffix = fmt::format(" ({} per purchase)", quantity);
  if (type == "subscription") suffix = fmt::format(" (renews every {})", period.empty() ? "period" : period);
  TestSheetRequest request;
  request.app_id = app.id;
  request.app_name = app.name;
  request.product = id;
  request.full_id = fmt::format("{}/{}", app.id, id);
  request.title = title;
  request.description = apps::text_at(*product, {"description"});
  request.type = type;
  request.price = price;
  if (type == "subscription") request.line = fmt::format("renews every {}", period_words(period));
  if (type == "consumable") request.line = fmt::format("{} per purchase", quantity);
  // Without a sheet the value is 2, which leads to the plain question below; 0 ends as cancelled,
  // and 1 passes both checks and goes on to the write.
  const int sheet = hooks.confirm_test_sheet ? hooks.confirm_test_sheet(request) : 2;
  if (sheet == 0) return bought(id, "cancelled");
  if (sheet == 2) {
    const std::string question = fmt::format("Buy {} for {}?", title, price);
    const std::string text = fmt::format(
        "{}{}\n\nIn {}\n\nTest purchase: no money moves. This app was installed from a file, so it buys nothing from the store.",
        request.description, suffix, app.name);
    // With no way to ask the owner, the purchase counts as cancelled rather than agreed.
    if (!ask_owner || !ask_owner(question, text, "Buy")) return bought(id, "cancelled");
  }
  // The state is read anew under the lock, since time has passed while the owner was deciding.
  // That is why ownership is tested a second time before the id is added; otherwise it could be
  // listed twice.
  return change_test_owned(data_dir, app.id, [&](Owned& state) -> Result<core::json::Json> {
    // Adds to what is left: a balance of 20 and a quantity of 50 give 70.
    if (type == "consumable") state.balances[id] = balance_of(state, id) + quantity;
    else if (!owns(state, id)) state.owned.push_back(id);
    return bought(id, "purchased");
  });
}

// A missing, negative or fractional "n" counts as 1; a 0 stays 0 and spends nothing.
std::int64_t spend_count(const core::json::Json& request) { return whole_or(apps::json_at(request, {"n"}), 1); }

// Units of a store app's consumables spent on this computer, kept with its data.
fs::path spent_file(const fs::path& data_dir, const std::string& app_id) {
  return apps::app_data_path(data_dir, app_id) / "spent.json";
}

// What the store says the owner owns of this app: its completed purchases,
// each consumable's units less what was spent here.
Result<Owned> store_owned(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                          const PurchaseHooks& hooks, bool less_spent = true) {
  // An error instead of an empty result, so that callers can tell "nothing bought" from "can't be
  // known here".
  if (!hooks.store_purchases) return fail("what you bought can't be read from the store in this window");
  const core::json::Json list = TAMLIX_TRY(hooks.store_purchases());
  Owned out;
  auto spent = core::read_json_file(spent_file(data_dir, app.id));
  const std::string prefix = app.id + "/";
  if (list.is_array())
    for (const core::json::Json& entry : list) {
      if (apps::text_at(entry, {"status"}) != "completed") continue;
      const std::string key = apps::text_at(entry, {"product"});
      // The store's list can hold other apps' purchases too. For the app id "chess", "chess/gems"
      // gives "gems", "chess" itself stays "chess", and "cards/gems" gives an empty id and is
      // skipped.
      const std::string id = key == app.id ? key : key.starts_with(prefix) ? key.substr(prefix.size()) : "";
      if (id.empty()) continue;
      const core::json::Json* product = product_of(manifest, id);
      if (product && apps::text_at(*product, {"type"}) == "consumable") {
        // Each completed purchase adds its quantity, so three purchases of 50 make 150. The
        // quantity is the one in the manifest at hand, not one recorded with the purchase.
        out.balances[id] = balance_of(out, id) + whole_or(apps::json_at(*product, {"quantity"}), 1);
      } else if (!owns(out, id)) {
        // Also reached by ids the manifest doesn't list, such as the app's own, so they count as
        // owned.
        out.owned.push_back(id);
      }
    }
  // Never drops below zero: 150 bought and 40 spent leave 110, while 150 bought and 160 spent
  // leave 0. store_consume turns this step off because it subtracts the spent units itself, under
  // the lock.
  if (less_spent && spent && spent->is_object())
    for (auto& [id, units] : out.balances.items())
      if (spent->contains(id)) units = std::max<std::int64_t>(0, whole_or(&units, 0) - whole_or(&(*spent)[id], 0));
  return out;
}

// Spends `n` units by raising the count in spent.json; the store's list is only read. The answer
// is the balance left.
Result<core::json::Json> store_consume(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                           const std::string& id, std::int64_t n, const PurchaseHooks& hooks) {
  const core::json::Json* product = product_of(manifest, id);
  if (!product || apps::text_at(*product, {"type"}) != "consumable")
    return fail(fmt::format("{} isn't a consumable in this app's manifest", id));
  // The store is asked first; the spent units are read and written under the lock.
  const Owned bought = TAMLIX_TRY(store_owned(data_dir, app, manifest, hooks, false));
  std::lock_guard hold(apps::apps_lock());
  auto read = core::read_json_file(spent_file(data_dir, app.id));
  core::json::Json spent = read && read->is_object() ? std::move(*read) : core::json::Json::object();
  const std::int64_t used = whole_or(spent.contains(id) ? &spent[id] : nullptr, 0);
  // With 100 bought and 30 used, 70 are left; spending 20 then records 50 as used and answers 50.
  const std::int64_t have = std::max<std::int64_t>(0, balance_of(bought, id) - used);
  if (have < n) return fail(fmt::format("not enough {} (have {})", id, have));
  // The file keeps the running total of units used, not the balance, because the units bought are
  // counted afresh from the store's list each time.
  spent[id] = used + n;
  std::error_code ec;
  fs::create_directories(spent_file(data_dir, app.id).parent_path(), ec);
  TAMLIX_TRY(core::write_json_file(spent_file(data_dir, app.id), spent));
  return core::json::Json(have - n);
}

}  // namespace

// Decided by the trust record in the app's build folder. Without a readable record the app is not
// a test install, so its purchases go to the store.
bool is_test_install(const fs::path& data_dir, const apps::Installed& app) {
  const auto trust = packages::read_trust(apps::app_build_dir(data_dir, app));
  return trust && trust->source == "file";
}

Result<core::json::Json> purchases_call(const fs::path& data_dir, const apps::Installed& app, const core::json::Json& manifest, std::string_view op,
                            const core::json::Json& request, const PurchaseHooks& hooks,
                            const std::function<bool(const std::string&, const std::string&, const std::string&)>& ask_owner) {
  const bool test = is_test_install(data_dir, app);
  const std::string id = apps::text_at(request, {"id"});
  if (op == "purchases.buy") {
    // The app's own id is accepted beside its products, matching store_owned, which takes the bare
    // app id as a purchase.
    if (!product_of(manifest, id) && id != app.id) return fail(fmt::format("no product {} in this app's manifest", id));
    if (test) return test_buy(data_dir, app, manifest, id, hooks, ask_owner);
    if (!hooks.buy_in_store) return fail("buying from the store isn't possible in this window");
    return hooks.buy_in_store(app.id, id);
  }
  // Has to come before the general read below, which already takes off the spent units;
  // store_consume needs the full count and asks the store for it itself.
  if (!test && op == "purchases.consume") return store_consume(data_dir, app, manifest, id, spend_count(request), hooks);
  if (op == "purchases.products") {
    // The list stands even when the store can't say what he owns just now.
    auto read = test ? Result<Owned>(test_owned(data_dir, app.id)) : store_owned(data_dir, app, manifest, hooks);
    // A failed read becomes an empty state, so each product is still listed, as not owned or with
    // a balance of 0.
    const Owned state = read ? std::move(*read) : Owned{};
    core::json::Json out = core::json::Json::array();
    if (const core::json::Json* list = apps::json_at(manifest, {"purchases"}); list && list->is_array())
      for (const core::json::Json& p : *list)
        if (p.is_object()) out.push_back(listing(p, state));
    return out;
  }
  // Unlike the product list, these calls pass the store's error on to the page, since an empty
  // answer would look like nothing was bought.
  const Owned state = test ? test_owned(data_dir, app.id) : TAMLIX_TRY(store_owned(data_dir, app, manifest, hooks));
  // Restoring needs no work of its own, because the state was read anew just above.
  if (op == "purchases.owned" || op == "purchases.restore") return state.owned;
  if (op == "purchases.balance") return core::json::Json(balance_of(state, id));
  // Only test installs get this far, as a store app's spending returned earlier.
  if (op == "purchases.consume") {
    const std::int64_t n = spend_count(request);
    return change_test_owned(data_dir, app.id, [&](Owned& s) -> Result<core::json::Json> {
      // Looked up again under the lock instead of using `state`, which was read before it was
      // taken: with 5 left, spending 2 writes and answers 3.
      const std::int64_t have = balance_of(s, id);
      if (have < n) return fail(fmt::format("not enough {} (have {})", id, have));
      s.balances[id] = have - n;
      return core::json::Json(have - n);
    });
  }
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::app_runtime
