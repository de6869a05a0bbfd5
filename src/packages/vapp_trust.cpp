/*
 * Checks the Ed25519 signature a package carries over signature/checksums.json, and keeps a
 * build's signature folder on disk. The package side works on entries already in memory:
 * check_signature_file gives a reason for each refusal, while signature_public_key only extracts
 * the key. The disk side pairs write_signature_folder with read_trust, which meet at trust.json.
 * The signature covers the bytes of checksums.json alone; comparing the listed sums with the
 * package's files is not done here. The last functions turn permissions and share dates into lists
 * and sentences.
 */
#include "packages/vapp_trust.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// A plain write of one file of the signature folder; the system's reason on failure.
Result<void> write_plain(const fs::path& file, std::string_view bytes) {
  // O_TRUNC keeps the tail of a longer old file from surviving, and O_NOFOLLOW makes the open fail
  // when the last path component is a symbolic link.
  auto fd = core::sys::open(file, {.flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, .mode = 0644});
  if (!fd) return fail(std::string(core::sys::system_reason(fd.error())));
  if (auto written = core::sys::write_all(*fd, bytes, file); !written)
    return fail(std::string(core::sys::system_reason(written.error())));
  return {};
}

}  // namespace

std::string developer_public_key(std::string_view raw) { return core::ed25519_spki(raw); }

std::string developer_key_id(std::string_view spki) { return core::spki_key_id(spki); }

Result<std::optional<std::string>> check_signature_file(const Files& files) {
  auto sig_file = files.find("signature/signature.json");
  if (sig_file == files.end()) return std::optional<std::string>();
  auto parsed = core::json::parse_text(sig_file->second);
  if (!parsed) return fail("Integrity: signature.json is not JSON");
  const core::json::Json& sig = *parsed;
  // A missing field compares unequal too, so it is refused just like a wrong algorithm.
  if (json_str(sig, "algorithm") != "ed25519") return fail("Integrity: signature.json's algorithm must be ed25519");
  auto public_text = json_str(sig, "publicKey");
  auto spki = public_text ? core::base64_decode(*public_text) : std::nullopt;
  if (!spki) return fail("Integrity: signature.json has no public key");
  auto raw = core::ed25519_spki_raw(*spki);
  if (!raw) return fail("Integrity: signature.json's key is not an ed25519 key");
  auto key = core::ed25519_public_key(*raw);
  if (!key) return fail("Integrity: signature.json's key is not a valid ed25519 key");
  // The id is computed from the decoded key, and the file's own keyId must agree with it. The id
  // returned at the end therefore belongs to the key that verified the signature.
  const std::string key_id = developer_key_id(*spki);
  if (json_str(sig, "keyId") != key_id) return fail("Integrity: signature.json's keyId isn't its key's");
  auto sig_text = json_str(sig, "signature");
  auto signature = sig_text ? core::base64_decode(*sig_text) : std::nullopt;
  // An Ed25519 signature is exactly 64 bytes, so any other length is refused before verification.
  if (!signature || signature->size() != 64) return fail("Integrity: signature.json has no signature");
  auto checksums = files.find("signature/checksums.json");
  if (checksums == files.end()) return fail("Integrity: signature/checksums.json is missing");
  // The signed message is the stored text byte for byte: even reformatting the JSON would break
  // the signature.
  if (!core::ed25519_verify(*key, checksums->second, *signature))
    return fail("Integrity: the developer's signature doesn't match the package: it changed after it was signed");
  return std::optional<std::string>(key_id);
}

// Decodes in the same steps as check_signature_file, but folds every failure into none, a missing
// file included.
std::optional<core::Ed25519Key> signature_public_key(const Files& files) {
  auto sig_file = files.find("signature/signature.json");
  if (sig_file == files.end()) return std::nullopt;
  auto parsed = core::json::parse_text(sig_file->second);
  if (!parsed) return std::nullopt;
  auto text = json_str(*parsed, "publicKey");
  auto spki = text ? core::base64_decode(*text) : std::nullopt;
  auto raw = spki ? core::ed25519_spki_raw(*spki) : std::nullopt;
  return raw ? core::ed25519_public_key(*raw) : std::nullopt;
}

std::optional<Trust> read_trust(const fs::path& build_dir) {
  auto text = core::read_text_or_error(build_dir / "signature" / "trust.json");
  if (!text || text->empty()) return std::nullopt;
  auto trust = core::json::read_text<Trust>(*text);
  if (!trust) return std::nullopt;
  return std::move(*trust);
}

std::string write_app_trust_json(const Trust& trust) { return core::json::write_pretty(trust); }

// Any failed copy returns before trust.json is written, so in a new folder read_trust finds no
// record of a half-kept build.
Result<void> write_signature_folder(const fs::path& build_dir, const Files& files,
                                    const std::optional<std::string>& countersign, const Trust& trust) {
  const fs::path folder = build_dir / "signature";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  // A private share keeps its list of people and its encryption record: each
  // opening checks them again.
  for (std::string_view name : {"signature/checksums.json", "signature/signature.json", "signature/encryption.json",
                                "signature/share.json"}) {
    // The names carry their "signature/" prefix because each is both a key in the entries and a
    // path under build_dir.
    auto it = files.find(std::string(name));
    if (it == files.end()) continue;
    if (auto written = write_plain(build_dir / name, it->second); !written)
      return fail(fmt::format("couldn't keep {}: {}", name, written.error()));
  }
  if (countersign) TAMLIX_TRY(write_plain(folder / "countersign.json", *countersign));
  return write_plain(folder / "trust.json", write_app_trust_json(trust));
}

// Entries that yield no kind are skipped and repeats are kept, so positions need not match the
// input array.
std::vector<std::string> permission_kinds(const core::json::Json& permissions) {
  std::vector<std::string> out;
  if (!permissions.is_array()) return out;
  for (const core::json::Json& p : permissions)
    if (auto kind = json_string(p, "kind")) out.push_back(std::move(*kind));
  return out;
}

std::string share_expiry_text(std::uint64_t unix_secs) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Whole division drops the time of day: 1'772'496'000 / 86'400 is day 20'515, which reads "3 Mar
  // 2026".
  const auto date = core::civil_from_days(static_cast<std::int64_t>(unix_secs / 86'400));
  return fmt::format("{} {} {}", date.day, kMonths[date.month - 1], date.year);
}

std::optional<std::string> share_ended_text(const Shared& shared, std::uint64_t now) {
  // The end is exclusive: with expires_at 1000, a share still runs at 999 and has ended at 1000.
  // Without an end it never expires.
  if (!shared.expires_at || now < *shared.expires_at) return std::nullopt;
  return fmt::format("{}'s private share of it ended on {}. Ask them to share it again, or get it from the App Store "
                     "if it's there.",
                     shared.by, share_expiry_text(*shared.expires_at));
}

}  // namespace tamlix::packages
