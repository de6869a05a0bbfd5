/*
 * Picks the built-in store keys allowed for a use, and finds which store keys are revoked. The
 * build's key text is parsed into rows once, and store_keys_of_use turns the rows of one use into
 * TrustedKeys, dropping those that fail check_pinned_key. For revocations, effective_revoked_keys
 * reads the built-in list and the one kept in the data folder through the same signature check and
 * takes the kept one only when its serial is higher. signer_revoked and keys_without_revoked then
 * apply the result.
 */
#include "store/store_keys.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "store_build.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

// The revoked-keys list built into the program: no list at all.
constexpr std::string_view kBuiltinRevokedKeys = "null\n";

// Only lower-case digits pass, because the id becomes a map key that signer_revoked looks up as
// exact text.
bool is_key_id(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 16) return false;
  for (char c : s)
    if (!core::is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace

// Works in two passes because `uses` may move in memory while it grows, which would leave earlier
// spans dangling. The first pass notes only positions; the spans are made once the vector is full.
// "k1|aa|index,root;k2|bb|root" fills `uses` with index, root, root, and gives k1 start 0 and
// count 2, k2 start 2 and count 1.
std::vector<StoreKeyRow> parse_store_key_rows(std::string_view text, std::vector<std::string_view>& uses) {
  struct Piece {
    std::string_view id, hex;
    std::size_t first_use, uses;
  };
  std::vector<Piece> pieces;
  // Clearing ends the life of rows made earlier from the same vector.
  uses.clear();
  for (std::string_view entry : core::split_runs(text, [](char32_t c) { return c == ';' || c == '\n'; })) {
    entry = core::trim_text(entry);
    const std::size_t a = entry.find('|');
    // Without a first bar there is no second one to look for, so `b` takes over npos and the test
    // below covers both cases. Such an entry is skipped and the others still count.
    const std::size_t b = a == std::string_view::npos ? a : entry.find('|', a + 1);
    if (b == std::string_view::npos) continue;
    Piece piece{core::trim_text(entry.substr(0, a)), core::trim_text(entry.substr(a + 1, b - a - 1)), uses.size(), 0};
    for (std::string_view use : core::split_runs(entry.substr(b + 1), [](char32_t c) { return c == ','; })) {
      use = core::trim_text(use);
      if (use.empty()) continue;
      uses.push_back(use);
      ++piece.uses;
    }
    pieces.push_back(piece);
  }
  std::vector<StoreKeyRow> rows;
  for (const Piece& p : pieces) rows.push_back({p.id, p.hex, std::span(uses).subspan(p.first_use, p.uses)});
  return rows;
}

std::span<const StoreKeyRow> builtin_store_key_rows() {
  // Declared before `rows`, which points into it; both last until the program ends, and the text
  // is parsed on the first call only.
  static std::vector<std::string_view> uses;
  static const std::vector<StoreKeyRow> rows = parse_store_key_rows(build::kStoreKeys, uses);
  return rows;
}

std::vector<TrustedKey> store_keys_of_use(std::span<const StoreKeyRow> rows, std::string_view use) {
  std::vector<TrustedKey> out;
  for (const StoreKeyRow& row : rows) {
    if (!core::among(row.uses, use)) continue;
    if (auto key = check_pinned_key(row.key_id, row.public_hex)) out.push_back(std::move(*key));
  }
  return out;
}

std::vector<TrustedKey> builtin_store_key(std::string_view use) {
  return store_keys_of_use(builtin_store_key_rows(), use);
}

Result<Revocations> read_revoked_keys(std::string_view bytes, const std::vector<TrustedKey>& keys) {
  // The signature is checked before the payload is parsed.
  const std::string payload = TAMLIX_TRY(verify_signed_envelope(bytes, "revoked-keys.json", keys));
  auto parsed = core::json::parse_text(payload);
  if (!parsed) return fail("revoked-keys.json: payload is not JSON");
  const Json& doc = *parsed;
  if (core::json::text_of(doc, "format") != "tamlix.store-key-revocations/1")
    return fail("revoked-keys.json: payload format must be tamlix.store-key-revocations/1");
  // 0 is refused because it stands for having no list: a default Revocations carries it.
  if (!doc.contains("serial") || !doc["serial"].is_number_unsigned() || doc["serial"].get<std::uint64_t>() == 0)
    return fail("revoked-keys.json: serial must be a positive integer");
  if (!doc.contains("revoked") || !doc["revoked"].is_array()) return fail("revoked-keys.json: revoked must be a list");
  Revocations out;
  out.serial = doc["serial"].get<std::uint64_t>();
  for (const Json& entry : doc["revoked"]) {
    const bool ok = entry.is_object() && entry.contains("keyId") && is_key_id(entry["keyId"]) &&
                    entry.contains("at") && entry["at"].is_string() && entry.contains("reason") &&
                    entry["reason"].is_string() && !core::trim_text(entry["reason"].get_ref<const std::string&>()).empty();
    // One bad entry fails the whole list, so a list is never applied in part.
    if (!ok) return fail("revoked-keys.json: each entry is { keyId (16 hex), at, reason }");
    RevokedKey key{entry["keyId"].get<std::string>(), entry["reason"].get<std::string>(), entry["at"].get<std::string>()};
    // When a key id is listed twice, the later entry replaces the earlier one.
    out.revoked.insert_or_assign(key.key_id, std::move(key));
  }
  return out;
}

std::filesystem::path store_revoked_keys_path(const std::filesystem::path& data_dir) {
  return data_dir / "apps" / "store-revoked-keys.json";
}

Revocations effective_revoked_keys(const std::filesystem::path& data_dir) {
  return effective_revoked_keys(data_dir, builtin_store_key("root"));
}

Revocations effective_revoked_keys(const std::filesystem::path& data_dir, const std::vector<TrustedKey>& root_keys) {
  Revocations baseline;
  // When the built-in text doesn't verify as a list, the baseline stays at serial 0 with nothing
  // revoked.
  if (auto builtin = read_revoked_keys(kBuiltinRevokedKeys, root_keys)) baseline = std::move(*builtin);
  auto text = core::read_file_or_empty(store_revoked_keys_path(data_dir));
  if (!text || text->empty()) return baseline;
  auto kept = read_revoked_keys(*text, root_keys);
  // An equal serial keeps the built-in list. A list that was read has a serial of at least 1, so
  // against a baseline of 0 any kept list that verifies is taken.
  if (!kept || kept->serial <= baseline.serial) return baseline;
  return std::move(*kept);
}

std::optional<std::string> signer_revoked(const Revocations& revocations, std::string_view label,
                                          std::string_view key_id) {
  // The map's default ordering can't look up a string_view, hence the copy.
  auto it = revocations.revoked.find(std::string(key_id));
  if (it == revocations.revoked.end()) return std::nullopt;
  return fmt::format("{} is signed by store key {}, which the App Store's root key revoked on {} ({})", label, key_id,
                     it->second.at, it->second.reason);
}

std::vector<TrustedKey> keys_without_revoked(const Revocations& revocations, const std::vector<TrustedKey>& keys) {
  std::vector<TrustedKey> out;
  for (const TrustedKey& key : keys)
    if (!revocations.revoked.contains(key.key_id)) out.push_back(key);
  return out;
}

}  // namespace tamlix::store
