/*
 * Checks a store's signed index and turns its payload into a StoreIndex. read_store_index opens
 * the envelope with the given keys before it looks at the payload, then reads member after member
 * and stops at the first one that breaks a rule, so a caller gets a whole index or one sentence.
 * The small readers give none for a missing or ill-typed member, which leaves the choice between
 * refusing and ignoring to their caller. Nothing is stored here: the caller passes in the highest
 * version seen and records the new one itself.
 */
#include "store/store_index.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

// store_list.cpp cuts this exact prefix off again before it shows the sentence, so the two must
// change together.
std::unexpected<std::string> refuse(std::string_view rest) { return fail(fmt::format("signed.json: {}", rest)); }

// Upper-case digits fail. hex16 lower-cases its text first, while read_file_ref takes a digest
// only as written, because file_matches compares it as text.
bool is_lower_hex(std::string_view s, std::size_t size) {
  if (s.size() != size) return false;
  for (char c : s)
    if (!core::is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// Takes both number forms the parser may give, signed and unsigned. A missing key, 0, a negative
// number, a fraction or a string gives none.
std::optional<std::uint64_t> positive(const Json& o, const char* key) {
  if (!o.contains(key)) return std::nullopt;
  const Json& v = o[key];
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > 0) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() > 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A missing key, a value that isn't a string and a text that doesn't parse all look the same to
// the caller: none.
std::optional<std::int64_t> time_of(const Json& o, const char* key) {
  if (!o.contains(key) || !o[key].is_string()) return std::nullopt;
  return core::parse_rfc3339_ms(o[key].get_ref<const std::string&>());
}

// The pointer goes into `o` and holds only while `o` lives unchanged. A JSON null still gives a
// pointer, so callers that treat null as absent must test is_null too.
const Json* member(const Json& o, const char* key) { return o.contains(key) ? &o[key] : nullptr; }

// An absent or null `builds` turns off every build; otherwise a non-empty
// list of positive numbers.
Result<std::optional<std::vector<std::uint64_t>>> revoked_builds(const Json& entry) {
  // An entry that isn't an object passes here as having no `builds`; read_revoked_entries refuses
  // it right afterwards.
  const Json* b = entry.is_object() ? member(entry, "builds") : nullptr;
  // The Result succeeds and the optional inside it is empty, which means every build. An empty
  // list is an error instead, so it can't be mistaken for that.
  if (b == nullptr || b->is_null()) return std::optional<std::vector<std::uint64_t>>();
  if (!b->is_array() || b->empty()) return fail("bad revoked builds");
  std::vector<std::uint64_t> out;
  for (const Json& n : *b) {
    if (n.is_number_unsigned() && n.get<std::uint64_t>() > 0) {
      out.push_back(n.get<std::uint64_t>());
    } else if (n.is_number_integer() && n.get<std::int64_t>() > 0) {
      out.push_back(static_cast<std::uint64_t>(n.get<std::int64_t>()));
    } else {
      // One bad number refuses the entry: [3, 7] gives 3 and 7, but [3, 0] gives an error and not
      // just 3.
      return fail("bad revoked builds");
    }
  }
  return std::optional<std::vector<std::uint64_t>>(std::move(out));
}

}  // namespace

// One bad entry fails the whole list, so no revocation is dropped unnoticed. The caller must have
// checked that `list` is an array.
Result<std::vector<Revoked>> read_revoked_entries(const Json& list, std::string_view label) {
  std::vector<Revoked> out;
  for (const Json& entry : list) {
    auto builds = revoked_builds(entry);
    if (!builds) return fail(fmt::format("{}: {}", label, builds.error()));
    // The tests run left to right: the entry is known to be an object, and each key to be there,
    // before it is indexed.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
        entry["id"].get_ref<const std::string&>().empty() || !entry.contains("reason") ||
        !is_filled_text(entry["reason"]) || !entry.contains("at") || !entry["at"].is_string())
      return fail(fmt::format("{}: revoked entries need id, reason, at", label));
    out.push_back(Revoked{entry["id"].get<std::string>(), std::move(*builds), entry["reason"].get<std::string>(),
                          entry["at"].get<std::string>()});
  }
  return out;
}

std::optional<std::uint64_t> positive_member(const Json& o, const char* key) { return positive(o, key); }
std::optional<std::int64_t> time_member(const Json& o, const char* key) { return time_of(o, key); }

std::optional<std::string> hex16(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string id = core::ascii_lower(value.get_ref<const std::string&>());
  if (!is_lower_hex(id, 16)) return std::nullopt;
  return id;
}

bool is_filled_text(const Json& value) {
  return value.is_string() && !core::trim_text(value.get_ref<const std::string&>()).empty();
}

// Unlike a version, `bytes` may be 0, for an empty file; a negative size gives none.
std::optional<FileRef> read_file_ref(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* path = member(value, "path");
  const Json* bytes = member(value, "bytes");
  const Json* sha = member(value, "sha256");
  if (path == nullptr || !path->is_string() || bytes == nullptr || sha == nullptr || !sha->is_string()) return std::nullopt;
  std::uint64_t size = 0;
  if (bytes->is_number_unsigned()) {
    size = bytes->get<std::uint64_t>();
  } else if (bytes->is_number_integer() && bytes->get<std::int64_t>() >= 0) {
    size = static_cast<std::uint64_t>(bytes->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (!is_lower_hex(sha->get_ref<const std::string&>(), 64)) return std::nullopt;
  return FileRef{path->get<std::string>(), size, sha->get<std::string>()};
}

bool file_matches(const FileRef& ref, std::string_view bytes) {
  // The size is compared first, so a body of the wrong length is turned down without being hashed.
  return bytes.size() == ref.bytes && core::sha256_hex(bytes) == ref.sha256;
}

// Only tells whether the text is JSON; holding the bytes to a signed reference is the work of
// file_matches.
Result<Json> parse_listing(std::string_view bytes) {
  auto value = core::json::parse_text(bytes);
  if (!value) return fail("the store's listing isn't JSON");
  return std::move(*value);
}

Result<StoreIndex> read_store_index(std::string_view bytes, const std::vector<TrustedKey>& keys, std::int64_t now_ms,
                                    std::uint64_t seen_version) {
  // A failed check returns from here, so no line below sees a payload the keys didn't vouch for.
  const std::string payload = TAMLIX_TRY(verify_signed_envelope(bytes, "signed.json", keys));
  auto parsed = core::json::parse_text(payload);
  if (!parsed) return fail("signed.json: payload is not JSON");
  const Json& p = *parsed;
  // The format sits inside the signed payload, so another kind of document signed with the same
  // key can't be read as an index.
  if (!p.is_object() || core::json::text_of(p, "format") != "tamlix.store-index/1") {
    return refuse("payload format must be tamlix.store-index/1");
  }
  StoreIndex out;
  const auto version = positive(p, "version");
  if (!version) return refuse("version must be a positive integer");
  out.version = *version;
  const auto made = time_of(p, "madeAt"), expires = time_of(p, "expires");
  // Equal times are refused too: a list must hold for at least a millisecond.
  if (!made || !expires || *made >= *expires) return refuse("madeAt and expires must be times, expires after madeAt");
  out.made_at_ms = *made;
  out.expires_ms = *expires;
  const Json* catalog = member(p, "catalog");
  // A missing catalog and a malformed one both end as none and share one sentence.
  auto catalog_ref = catalog ? read_file_ref(*catalog) : std::nullopt;
  if (!catalog_ref) return refuse("catalog must be { path, bytes, sha256 }");
  out.catalog = std::move(*catalog_ref);
  // `index` may be absent or null, but once it is given it must be well formed.
  if (const Json* index = member(p, "index"); index != nullptr && !index->is_null()) {
    out.index = read_file_ref(*index);
    if (!out.index) return refuse("index must be { path, bytes, sha256 }");
  }
  const Json* revoked = member(p, "revoked");
  if (revoked == nullptr || !revoked->is_array()) return refuse("revoked must be a list");
  out.revoked = TAMLIX_TRY(read_revoked_entries(*revoked, "signed.json"));
  if (const Json* keys_list = member(p, "revokedKeys"); keys_list != nullptr && keys_list->is_array()) {
    for (const Json& entry : *keys_list) {
      // An entry that isn't an object leaves the id empty, and the test below then stops at !id
      // before it indexes the entry.
      std::optional<std::string> id = entry.is_object() && entry.contains("keyId") ? hex16(entry["keyId"]) : std::nullopt;
      if (!id || !entry.contains("reason") || !is_filled_text(entry["reason"]) || !entry.contains("at") ||
          !entry["at"].is_string())
        return refuse("revokedKeys entries need keyId (16 hex), reason, at");
      out.revoked_keys.push_back(RevokedKey{std::move(*id), entry["reason"].get<std::string>(), entry["at"].get<std::string>()});
    }
  }
  if (const Json* c = member(p, "countersign"); c != nullptr && !c->is_null()) {
    if (!c->is_string() || (*c != "required" && *c != "optional"))
      return refuse("countersign must be \"required\" or \"optional\"");
    out.countersign_required = *c == "required";
  }
  // The same version passes, so an unchanged list can be read again: with 7 seen, 6 is refused
  // while 7 and 8 go on.
  if (out.version < seen_version)
    return fail(fmt::format("signed.json: version {} is older than {}, already seen: someone may be serving an old store",
                            out.version, seen_version));
  // With the clock at 1,000,000 ms, a list made at 1,300,000 passes and one made at 1,300,001
  // doesn't.
  if (out.made_at_ms > now_ms + kFutureSlackMs) return refuse("made in the future");
  if (const Json* s = member(p, "store"); s != nullptr && s->is_string()) out.store = s->get<std::string>();
  // An `org` that is missing or not a string stays empty, and load_store then refuses the list for
  // its company.
  if (const Json* o = member(p, "org"); o != nullptr && o->is_string()) out.org = o->get<std::string>();
  // An expired list is still returned, since the caller has to tell it from a bad one. The moment
  // of expiry itself counts as expired.
  out.expired = now_ms >= out.expires_ms;
  return out;
}

}  // namespace tamlix::store
