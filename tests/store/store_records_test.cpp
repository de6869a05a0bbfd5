/*
 * Checks the order given to signed entries and the strict reading of stored records, down to the
 * error texts.
 */
#include "store/store_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/stores_state.hpp"

using namespace tamlix;
using Json = nlohmann::ordered_json;

TEST(StoreRecords, SignedEntriesInTheirOrder) {
  // Whole, non-negative "at" values come first, 3 then 5 and 5, with the tie left as given. Those
  // with a missing, text, negative or fractional "at", and the bare 9, follow in their original
  // order.
  const Json list = Json::parse(R"([{"at": 5, "n": 1}, {"n": 2}, {"at": 3, "n": 3}, {"at": "7", "n": 4},
                                    {"at": 5, "n": 5}, {"at": -1, "n": 6}, {"at": 2.5, "n": 7}, 9])");
  std::vector<Json> entries(list.begin(), list.end());
  std::vector<Json> order;
  for (const Json& e : store::order_signed_entries(entries)) order.push_back(e.is_object() ? e["n"] : e);
  EXPECT_EQ(Json(order).dump(), "[3,1,5,2,4,6,7,9]");
}

TEST(StoreRecords, ReadBackStrictly) {
  EXPECT_EQ(core::json::read_text<store::Revoked>(R"({"id": "a", "builds": null, "reason": "r", "at": "x"})")->builds,
            std::nullopt);
  // A record may also be an array of its fields in order.
  EXPECT_EQ(core::json::read_text<store::Revoked>(R"(["a", [3, 4], "r", "x"])")->builds,
            (std::vector<std::uint64_t>{3, 4}));
  // Column 22 is the closing brace, where the field is known to be missing.
  EXPECT_EQ(core::json::read_text<store::Revoked>(R"({"id": "a", "at": "x"})").error(),
            "missing field `reason` at line 1 column 22");
  EXPECT_FALSE(core::json::read_text<store::Revoked>(R"({"id": "a", "builds": [-1], "reason": "r", "at": "x"})"));
  EXPECT_FALSE(core::json::read_text<store::Seen>(R"({"version": 1, "expires_ms": 2})"));
  EXPECT_FALSE(core::json::read_text<store::Seen>(R"({"version": -1, "expires_ms": 2, "checked_at": 3})"));
  EXPECT_TRUE(core::json::read_text<store::RevokedKey>(R"(["0123456789abcdef", "r", "x"])"));
  // Column 22 is the end of the second "keyId", so reading stops at the name.
  EXPECT_EQ(core::json::read_text<store::RevokedKey>(R"({"keyId": "a", "keyId": "b", "reason": "r", "at": "x"})").error(),
            "duplicate field `keyId` at line 1 column 22");
  EXPECT_EQ(store::install_store_demo("chess").error(), "chess is not one of the store's demos");
}
