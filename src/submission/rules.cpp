/*
 * Holds the helpers that the submission code uses to order, read and describe its JSON records.
 * Most accept input of the wrong shape and answer with an empty value, so that records from disk
 * or from the intake can be read without checks at each step. They keep no state.
 */
#include "submission/rules.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::submission {
namespace {

std::string submitted_key(const core::json::Json& record) {
  if (record.is_object())
    if (auto it = record.find("submittedAt"); it != record.end() && it->is_string()) return it->get<std::string>();
  return {};
}

}  // namespace

// A missing stamp counts as empty text, the smallest value, and so ends up last. Stamps are
// compared as text, so newest first holds only while they share one format whose text order
// follows time.
void sort_submissions(std::vector<core::json::Json>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const core::json::Json& a, const core::json::Json& b) { return submitted_key(a) > submitted_key(b); });
}

core::json::Json kinds_list(const core::json::Json& list) {
  std::vector<std::string> kinds;
  if (list.is_array())
    for (const core::json::Json& item : list) {
      if (item.is_string()) kinds.push_back(item.get<std::string>());
      else if (item.is_object())
        if (auto k = item.find("kind"); k != item.end() && k->is_string()) kinds.push_back(k->get<std::string>());
    }
  // unique drops only neighbours that are equal, so the sort has to come first: "b", an object of
  // kind "a", "b" and 7 give "a", "b".
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  core::json::Json out = core::json::Json::array();
  for (auto& k : kinds) out.push_back(std::move(k));
  return out;
}

std::optional<core::json::Json> standing_yes_details(bool offered, std::string_view id, std::string_view store,
                                         const std::optional<std::string>& account) {
  if (!offered) return std::nullopt;
  core::json::Json out = core::json::Json::object();
  out["id"] = std::string(id);
  out["store"] = std::string(store);
  out["account"] = account.value_or("");
  return out;
}

// A missing item, a missing store and a null one count as not named; an empty text counts as
// named.
bool store_not_named(const std::optional<core::json::Json>& item) {
  if (!item || !item->is_object()) return true;
  auto store = item->find("store");
  return store == item->end() || store->is_null();
}

std::optional<std::string> item_id_text(const std::optional<core::json::Json>& item) {
  if (!item || !item->is_object()) return std::nullopt;
  auto id = item->find("id");
  if (id == item->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> note_suffix(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  return ": " + *note;
}

// Returns a copy, so calls can be nested on temporary values. A null member and a missing one look
// the same to the caller.
core::json::Json member(const core::json::Json& object, std::string_view name) {
  if (!object.is_object()) return core::json::Json();
  auto it = object.find(name);
  return it == object.end() ? core::json::Json() : *it;
}

std::string member_text(const core::json::Json& object, std::string_view name) {
  const core::json::Json v = member(object, name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace tamlix::submission
