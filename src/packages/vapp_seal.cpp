/*
 * Compares an installed build with its seal and remembers what passed. The full check hashes the
 * files on disk against the sealed list, then goes through the signatures, the share's end and the
 * revoked keys, and only at its end stores the digests in one table shared by the whole program.
 * The check on served files looks its bytes up in that table and runs the full check itself when
 * the build has no entry yet. For an encrypted share the disk holds plain files while the seal
 * names encrypted ones, so those are encrypted again to be compared.
 */
#include "packages/vapp_seal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_chain.hpp"
#include "packages/vapp_share.hpp"
#include "packages/vapp_manifest.hpp"
#include "store/stores_state.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// The seals of the builds whose check passed, by build folder, for the file
// server; kept until the program ends.
struct SealTable {
  // Guards `seals`. Both users hold it just for a lookup or a store, never while files are read or
  // hashed.
  std::mutex lock;
  // The outer key is the build folder's path as text, formed alike by the full check and the
  // served-file check; the inner map goes from a file's path in the build to its lower-case hex
  // SHA-256.
  std::unordered_map<std::string, std::map<std::string, std::string>> seals;
};

SealTable& seal_table() {
  static SealTable table;
  return table;
}

// For refusals that a fresh copy can cure. An ended share and a revoked key are worded without it.
std::string wrapped(std::string_view name, std::string_view reason) {
  return fmt::format("{} won't open: {}. Get it again from the App Store (or reinstall the file) to put it right.",
                     name, reason);
}

// The SHA-256 of a regular file of the build, read in chunks and never
// through a link; none when the entry is not a regular file (a pipe would
// never end), the system's reason when it does not read.
Result<std::optional<std::string>> hash_build_file(const fs::path& file) {
  // Keeps the system's part of the error, since the caller hands this text on as it is.
  const auto reason = [](const std::string& sentence) { return fail(std::string(core::sys::system_reason(sentence))); };
  // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_NONBLOCK keeps the
  // open of a pipe that has no writer from waiting forever, so the type test below is reached.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return reason(fd.error());
  // Asked of the open descriptor and not of the path, so the file tested is the one read even if
  // the name is replaced in between.
  auto st = core::sys::fstat(*fd, file);
  if (!st) return reason(st.error());
  if (!S_ISREG(st->st_mode)) return std::optional<std::string>();
  core::Sha256 hash;
  // One buffer for each thread, used again for every file, so memory does not grow with a file's
  // size.
  thread_local std::string chunk(kReadChunk, '\0');
  for (;;) {
    const auto n = core::sys::read_some(*fd, chunk.data(), chunk.size(), file);
    if (!n) return reason(n.error());
    if (*n == 0) break;
    hash.update(std::string_view(chunk.data(), *n));
  }
  return std::optional<std::string>(core::to_hex(hash.finish()));
}

// Missing, a link and unreadable all come out as none, so a caller can't tell them apart and has
// to choose what none means.
std::optional<std::string> read_if_there(const fs::path& file) {
  auto bytes = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK, .missing_ok = true});
  // Two tests: one for an error, one for a success that carries no open file.
  if (!bytes || !*bytes) return std::nullopt;
  // 64 << 20 is 67,108,864 bytes, or 64 MiB, the bound passed for one record.
  auto text = core::sys::read_all(*bytes, 64 << 20, file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<Seal> read_checksums(const fs::path& build_dir) {
  auto bytes = read_if_there(build_dir / "signature" / "checksums.json");
  if (!bytes) return fail("its seal is missing");
  auto parsed = core::json::parse_text(*bytes);
  if (!parsed || !parsed->is_object() || !json_member(*parsed, "files").is_object()) return fail("its seal is damaged");
  Seal seal;
  // An entry whose value isn't text is dropped. A file of that name on disk then has no seal, and
  // the full check refuses it as added.
  for (const auto& [path, value] : json_member(*parsed, "files").get_ref<const core::json::Json::object_t&>())
    if (value.is_string()) seal.files.emplace(path, value.get<std::string>());
  // Signatures and digests are taken over these exact bytes; writing the JSON out again could
  // change spacing or order and break them.
  seal.bytes = std::move(*bytes);
  return seal;
}

Result<std::vector<WalkedFile>> walk_package_files(const fs::path& folder) {
  std::vector<WalkedFile> out;
  // Folders still to read, each with its path inside the package. The last one added is read
  // first, and nothing is sorted, so callers must not count on an order.
  std::vector<std::pair<fs::path, std::string>> stack{{folder, ""}};
  while (!stack.empty()) {
    auto [dir, prefix] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(fmt::format("couldn't read {}: {}", core::path_text(dir), core::os_error_text(ec.value())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(fmt::format("couldn't read {}: {}", core::path_text(dir), core::os_error_text(ec.value())));
      const std::string name = it->path().filename().string();
      const std::string rel = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
      // Compares the whole relative path, so just the top folder's "signature" is passed over;
      // "lib/signature" is walked like the rest.
      if (rel == "signature") continue;
      // Looks at the entry itself and not at what a link points to, so a link to a folder is
      // refused below and never entered, and a ring of links can't trap the walk. A pipe or other
      // special entry is listed as a file.
      const auto status = it->symlink_status(ec);
      if (ec) return fail(core::os_error_text(ec.value()));
      if (fs::is_directory(status)) stack.emplace_back(it->path(), rel);
      else if (fs::is_symlink(status)) return fail(fmt::format("{} is a link, which no package has", rel));
      else out.push_back({rel, it->path()});
    }
    // A failed step can leave the iterator at its end, which stops the loop before the test inside
    // it runs. Without this line a folder read in part would pass for a whole one.
    if (ec) return fail(fmt::format("couldn't read {}: {}", core::path_text(dir), core::os_error_text(ec.value())));
  }
  return out;
}

namespace {

// The key that opens an installed share's files, checked again from the
// records the build kept; none for a build that is not encrypted.
Result<std::optional<ShareLock>> installed_share_lock(const fs::path& data_dir, const fs::path& build,
                                                     const std::string& name, const Trust& trust,
                                                     const std::string& checksums) {
  // With no encryption record the build counts as not encrypted, and its files are hashed as they
  // lie on disk.
  auto encryption = read_if_there(build / "signature" / "encryption.json");
  if (!encryption) return std::optional<ShareLock>();
  auto share = read_if_there(build / "signature" / "share.json");
  auto manifest_text = read_if_there(build / "manifest.json");
  // The empty failure just stands for "no manifest", so that one test below covers both a missing
  // and an unparsable one.
  auto manifest = manifest_text ? core::json::parse_text(*manifest_text) : Result<core::json::Json>(fail(""));
  if (!share || !manifest || !trust.developer_key) return fail(wrapped(name, "its seal is damaged"));
  // Puts together just the parts of a package that read_share and unlock_share look at. The signer
  // comes from the trust record kept with the build, not from the share.
  Package kept;
  kept.signed_by = trust.developer_key;
  kept.manifest = std::move(*manifest);
  kept.files = {{"signature/checksums.json", checksums}, {"signature/encryption.json", *encryption},
                {"signature/share.json", *share}};
  // Left out when it doesn't read; read_share then has no signature file to take the maker's key
  // from.
  if (auto sig = read_if_there(build / "signature" / "signature.json")) kept.files["signature/signature.json"] = *sig;
  auto received = read_share(kept, *share);
  if (!received) return fail(fmt::format("{} won't open: {}", name, received.error()));
  const DeviceKey device = TAMLIX_TRY(load_or_make_device_key(data_dir));
  return unlock_share(kept, *received, device);
}

}  // namespace

// The order matters: the trust record and the seal are read before the walk, because the walk
// compares against them, and the table is written last, so a build that is refused at any step
// adds nothing to it.
Result<Trust> verify_checksums(const fs::path& data_dir, const core::AppRecord& app) {
  const fs::path build = core::app_build_dir(data_dir, app.id, app.build);
  const auto trust = read_trust(build);
  if (!trust) {
    // Every build is sealed when it is installed: one without a seal has lost it.
    const bool sums = core::exists_no_follow(build / "signature" / "checksums.json");
    return fail(wrapped(app.name, sums ? "its seal is damaged" : "its seal is missing"));
  }
  auto seal = read_checksums(build);
  if (!seal) return fail(wrapped(app.name, seal.error()));
  const std::optional<ShareLock> lock = TAMLIX_TRY(installed_share_lock(data_dir, build, app.name, *trust, seal->bytes));
  auto walked = walk_package_files(build);
  if (!walked) return fail(wrapped(app.name, walked.error()));
  std::set<std::string> seen;
  // What the files served from the build are held to: a shared file's own
  // bytes, once they are shown to encrypt back to what its maker sealed.
  std::map<std::string, std::string> served = seal->files;
  // This loop finds files added or changed. A file that is gone never turns up in the walk, so the
  // loop over the seal after it finds those.
  for (const WalkedFile& f : *walked) {
    auto sealed = seal->files.find(f.rel);
    if (sealed == seal->files.end()) return fail(wrapped(app.name, fmt::format("{} was added after it was installed", f.rel)));
    std::optional<std::string> sha;
    // The install left this file in plain form, but its maker sealed the encrypted bytes. AES-GCM
    // gives the same output for the same key, nonce, path and content, so encrypting again must
    // reach the sealed digest.
    if (lock && lock->nonces.contains(f.rel)) {
      auto plain = core::read_existing(f.path);
      if (!plain) return fail(wrapped(app.name, plain.error()));
      sha = core::sha256_hex(seal_with_aes_gcm(lock->key, lock->nonces.at(f.rel), f.rel, *plain));
      // The server hands out the plain bytes, so their digest replaces the encrypted one for
      // serving. It is kept only if the comparison below passes, since a mismatch returns first.
      served[f.rel] = core::sha256_hex(*plain);
    } else {
      sha = TAMLIX_TRY(hash_build_file(f.path));
    }
    // An empty `sha` means the entry wasn't a regular file, which is reported as a change.
    if (!sha || *sha != sealed->second)
      return fail(wrapped(app.name, fmt::format("{} was changed after it was installed", f.rel)));
    seen.insert(f.rel);
  }
  // "mimetype" may be sealed and yet absent from the folder. If it is there, the loop above has
  // compared it like any other file.
  for (const auto& [path, sha] : seal->files)
    if (path != "mimetype" && !seen.contains(path))
      return fail(wrapped(app.name, fmt::format("{} was removed after it was installed", path)));

  Files signature{{"signature/checksums.json", seal->bytes}};
  if (auto sig = read_if_there(build / "signature" / "signature.json")) signature["signature/signature.json"] = *sig;
  auto signer = check_signature_file(signature);
  if (!signer) return fail(wrapped(app.name, signer.error()));
  // Both sides may be none, so an unsigned build passes when its trust record names no key. A
  // signature that appeared, vanished or changed hands since the install is refused.
  if (*signer != trust->developer_key) return fail(wrapped(app.name, "its developer signature doesn't match its seal"));

  // A manifest or countersign.json that doesn't read is not refused at this point: the chain check
  // is given JSON null or empty text in its place, and its answer decides.
  if (trust->countersigned) {
    core::json::Json manifest;
    if (auto text = read_if_there(build / "manifest.json"))
      if (auto parsed = core::json::parse_text(*text)) manifest = std::move(*parsed);
    const std::string countersign = read_if_there(build / "signature" / "countersign.json").value_or("");
    auto chain = verify_certificate_chain(countersign, load_trust_roots(data_dir), manifest, seal->bytes, *signer);
    if (!chain) return fail(wrapped(app.name, chain.error()));
  }
  if (trust->shared)
    if (auto ended = share_ended_text(*trust->shared, static_cast<std::uint64_t>(core::unix_now_secs())))
      return fail(fmt::format("{} won't open: {}", app.name, *ended));
  if (*signer)
    if (auto reason = store::key_revoked(data_dir, **signer))
      return fail(fmt::format("{} is turned off: the App Store revoked its developer's key. {}", app.name, *reason));

  SealTable& table = seal_table();
  std::lock_guard hold(table.lock);
  // Replaces the whole entry, so no digest from an earlier check of this build stays behind.
  table.seals[build.string()] = std::move(served);
  return *trust;
}

Result<void> check_served_file(const fs::path& data_dir, const core::AppRecord& app, std::string_view rel,
                               std::string_view bytes) {
  const fs::path build = core::app_build_dir(data_dir, app.id, app.build);
  const std::string refusal = fmt::format("{} changed after {} was installed", rel, app.name);
  // A seal taken away while the app is open is noticed at the next file.
  if (!core::exists_no_follow(build / "signature" / "checksums.json")) TAMLIX_TRY(verify_checksums(data_dir, app));
  // Hashed before the table is locked, so that files served at once wait
  // only for each other's lookups.
  const std::string sha = core::sha256_hex(bytes);
  SealTable& table = seal_table();
  const std::string key = build.string();
  // None means the build has no entry yet, and false means the path is unknown or the bytes
  // differ. Just the first leads to a new check.
  auto compare = [&]() -> std::optional<bool> {
    // Released when the lambda returns. verify_checksums takes the same mutex, which is not
    // recursive, so holding it across that call would lock the thread against itself.
    std::lock_guard hold(table.lock);
    auto entry = table.seals.find(key);
    if (entry == table.seals.end()) return std::nullopt;
    auto sealed = entry->second.find(std::string(rel));
    return sealed != entry->second.end() && core::same_token(sealed->second, sha);
  };
  auto same = compare();
  if (!same) {
    // No check has passed for this build since the program started: the seal
    // is taken only from one that does.
    TAMLIX_TRY(verify_checksums(data_dir, app));
    // The check that just passed has filled the entry, so this second lookup gives a real yes or
    // no.
    same = compare();
  }
  if (!same || !*same) return fail(refusal);
  return {};
}

}  // namespace tamlix::packages
