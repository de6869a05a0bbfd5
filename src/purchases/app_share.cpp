/*
 * Makes a private copy of an installed app for named people, as one signed .vapp package. Sharing
 * codes become recipients, the build is streamed in and mostly encrypted under one fresh key, and
 * that key is sealed to each person's public key. The package is read back and the share recorded
 * before the file takes its final place. The record in apps/shares.json is what the limit on
 * people is counted from, so whoever rewrites it must hold shares_lock from reading to writing.
 */
#include "purchases/app_share.hpp"

#include <fcntl.h>

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "apps/app_list.hpp"
#include "apps/installed.hpp"
#include "apps/trust_text.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "packages/developer_key.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_seal.hpp"
#include "packages/vapp_share.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameChars = 60;
constexpr std::size_t kCodeShown = 24;

// One person whose code passed read_code, so install_id has the "dev-" form and key is a P-256
// public key.
struct Recipient {
  std::string name;
  std::string install_id;
  std::string key;  // 33 bytes
};

// Every Unicode white-space character taken out; invalid bytes kept as they are.
std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // GLib returns -1 for an invalid sequence and -2 for a character cut off by the end. Copying
    // one byte and trying again at the next lets the loop recover at the next good character.
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(*p++);
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (!core::is_unicode_space(static_cast<char32_t>(c))) out.append(p, next);
    p = next;
  }
  return out;
}

// The code as the not-a-code sentence shows it: whole up to 24 bytes, else
// cut there (back to a character's start) and marked.
std::string shown_code(std::string_view code) {
  if (code.size() <= kCodeShown) return std::string(code);
  // If bytes 23 to 25 form one character, byte 24 is a continuation byte, so the cut moves back to
  // 23 and leaves that character out whole.
  std::size_t cut = kCodeShown;
  while (cut > 0 && (static_cast<unsigned char>(code[cut]) & 0xC0) == 0x80) --cut;
  return std::string(code.substr(0, cut)) + "…";
}

// Empty pieces are kept, so "a..b" gives three and an empty text gives one; read_code relies on
// the exact count.
std::vector<std::string_view> pieces(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool is_install_id(std::string_view s) {
  // "dev-" and 24 hex digits make 28. The cast matters because isxdigit is undefined for negative
  // char values.
  if (s.size() != 28 || !s.starts_with("dev-")) return false;
  return std::all_of(s.begin() + 4, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Spaces go out first, so a code that was wrapped or broken over lines when pasted still reads. A
// wrong shape gives the not-a-code sentence; a right shape with a bad key gets the one about
// copying it again.
Result<Recipient> read_code(const PersonIn& person, std::size_t position) {
  const std::string code = without_spaces(person.code);
  const std::string not_a_code = fmt::format(
      "{} isn't a sharing code: it starts {}. and is in Settings → Apps & stores of their Tamlix", shown_code(code),
      packages::kSharingCodePrefix);
  const auto parts = pieces(code, '.');
  if (parts.size() != 3 || parts[0] != packages::kSharingCodePrefix || !is_install_id(parts[1])) return fail(not_a_code);
  auto key = core::base64url_decode(parts[2]);
  if (!key) return fail(not_a_code);
  // 33 bytes is the length of a compressed P-256 point; a key that decodes but lost characters on
  // the way is caught by this or by the point check.
  if (key->size() != 33 || !packages::is_p256_public_key(*key))
    return fail(fmt::format("{}: the code is cut short or mistyped; copy it again", not_a_code));
  std::string name = core::first_chars(core::trim_text(person.name), kNameChars);
  // The position counts blank entries too, so an unnamed person in the third box is "Person 3"
  // even when the second was left empty.
  if (name.empty()) name = fmt::format("Person {}", position);
  return Recipient{std::move(name), std::string(parts[1]), std::move(*key)};
}

core::json::Json object_of(std::initializer_list<std::pair<const char*, core::json::Json>> members) {
  core::json::Json out = core::json::Json::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

// The texts the cards of app/chat-cards.json name as their page or instructions.
// The card pages and instructions app/chat-cards.json names: the host reads them, so they stay plain.
std::vector<std::string> card_file_names(const std::optional<std::string>& chat_cards) {
  std::vector<std::string> out;
  if (!chat_cards) return out;
  // Cards that can't be parsed or have another shape give no names and no error.
  auto parsed = core::json::parse_text(*chat_cards);
  if (!parsed || !parsed->is_object()) return out;
  auto cards = parsed->find("cards");
  if (cards == parsed->end() || !cards->is_array()) return out;
  for (const core::json::Json& c : *cards)
    for (const char* key : {"page", "instructions"})
      if (c.is_object() && c.contains(key) && c[key].is_string()) out.push_back(c[key].get<std::string>());
  return out;
}

// One file of the build streamed into the package: sealed under its own
// nonce when `sealer` is given, its stored bytes' SHA-256 taken on the way.
Result<std::string> stream_file(packages::ZipFileWriter& out, const packages::WalkedFile& file,
                                std::optional<packages::GcmSealer> sealer) {
  // O_NOFOLLOW refuses a symbolic link put in the file's place after the walk, and O_NONBLOCK
  // keeps the open from hanging on a pipe.
  auto fd = core::sys::open(file.path, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return fail(fmt::format("{}: {}", file.rel, core::sys::system_reason(fd.error())));
  core::Sha256 hash;
  // Hashing happens on what goes into the package, so a sealed file's checksum is that of its
  // encrypted bytes and can be checked without the key.
  auto stored = [&](std::string_view bytes) -> Result<void> {
    hash.update(bytes);
    return out.put(bytes);
  };
  TAMLIX_TRY(out.begin(file.rel));
  TAMLIX_TRY(packages::read_file_chunks(fd->get(), file.rel, [&](std::string_view plain) -> Result<void> {
    if (!sealer) return stored(plain);
    return stored(TAMLIX_TRY(sealer->update(plain)));
  }));
  // What finish returns is part of the stored entry, so it is hashed and written before the entry
  // is closed.
  if (sealer) TAMLIX_TRY(stored(TAMLIX_TRY(sealer->finish())));
  TAMLIX_TRY(out.end());
  return core::to_hex(hash.finish());
}

// Counts install ids over old and new shares together, so sharing again with the same person uses
// up no place: 9 before and 2 now, one of them known, make 10.
std::size_t distinct_people(const std::vector<PersonShared>& before, const std::vector<Recipient>& now) {
  std::set<std::string> ids;
  for (const auto& p : before) ids.insert(p.install_id);
  for (const auto& r : now) ids.insert(r.install_id);
  return ids.size();
}

Result<void> check_everyone(const fs::path& data_dir, const apps::Installed& app,
                            const std::vector<Recipient>& recipients) {
  const auto before = people_shared_with(data_dir, app.id);
  // Reaching the limit exactly is allowed; the share that would pass it is refused whole.
  if (distinct_people(before, recipients) > packages::kShareMaxPeople)
    return fail(fmt::format(
        "{} has been shared privately with {} already; private sharing stops at {} people so it stays private. To "
        "reach more people, submit it to the App Store.",
        app.name, people_count_text(before.size()), packages::kShareMaxPeople));
  return {};
}

// Appends the share to apps/shares.json, holding the lock for the whole
// read-append-write and checking the people again under it, so that two
// shares made at once neither lose a record nor pass the limit together.
Result<void> record_share(const fs::path& data_dir, const apps::Installed& app, const std::vector<Recipient>& people,
                          ShareRecord record) {
  std::lock_guard hold(shares_lock());
  TAMLIX_TRY(check_everyone(data_dir, app, people));
  core::json::Json shares = core::json::Json::array();
  // The old records are carried over as raw JSON, so fields that ShareRecord doesn't know survive
  // the rewrite.
  for (core::json::Json& s : read_shares(data_dir)) shares.push_back(std::move(s));
  shares.push_back(core::json::to_value(record));
  const fs::path file = shares_path(data_dir);
  std::error_code ec;
  // The error is not looked at here: without the folder, the write below fails and reports it.
  fs::create_directories(file.parent_path(), ec);
  return core::write_file_atomic(file, core::json::dump_pretty(object_of({{"shares", shares}})) + "\n");
}

}  // namespace

fs::path shares_path(const fs::path& data_dir) { return data_dir / "apps" / "shares.json"; }

// One mutex for the whole process. record_share calls the reading functions while holding it and
// std::mutex is not recursive, so those must not take it themselves.
std::mutex& shares_lock() {
  static std::mutex lock;
  return lock;
}

// A missing, unreadable or misshapen file counts as no shares.
std::vector<core::json::Json> read_shares(const fs::path& data_dir) {
  auto text = core::read_text_or_error(shares_path(data_dir));
  if (!text) return {};
  auto parsed = core::json::parse_text(*text);
  if (!parsed || !parsed->is_object()) return {};
  auto shares = parsed->find("shares");
  if (shares == parsed->end() || !shares->is_array()) return {};
  return std::vector<core::json::Json>(shares->begin(), shares->end());
}

std::vector<PersonShared> people_shared_with(const fs::path& data_dir, std::string_view app_id) {
  std::vector<PersonShared> out;
  std::set<std::string> seen;
  for (const core::json::Json& record : read_shares(data_dir)) {
    if (!record.is_object() || core::json::text_of(record, "app") != app_id) continue;
    auto people = record.find("people");
    if (people == record.end() || !people->is_array()) continue;
    for (const core::json::Json& p : *people) {
      if (!p.is_object()) continue;
      PersonShared person{core::json::text_of(p, "name"), core::json::text_of(p, "installId")};
      // The first record of an install id decides the name shown; later shares with that person
      // add nothing.
      if (seen.insert(person.install_id).second) out.push_back(std::move(person));
    }
  }
  return out;
}

std::string people_count_text(std::size_t count) {
  return count == 1 ? std::string("one person") : fmt::format("{} people", count);
}

// The checks that need no writing come first, then the package is built by `fill` beside its
// target. Any step that fails inside `fill`, the recording included, fails the write.
Result<ShareMade> make_share(const fs::path& data_dir, const fs::path& home, std::string_view app_id,
                             const std::vector<PersonIn>& people, std::optional<std::int64_t> days,
                             const fs::path& destination) {
  (void)home;
  const auto app = apps::find_installed_app(data_dir, app_id);
  if (!app) return fail(fmt::format("{} isn't installed", app_id));
  if (auto refusal = apps::share_refusal(data_dir, *app)) return fail(*refusal);
  TAMLIX_TRY(apps::check_app_may_launch(data_dir, *app));
  if (days && (*days < 1 || *days > kShareMaxDays))
    return fail(fmt::format("a share lasts 1 to {} days, or has no end date", kShareMaxDays));

  if (people.empty()) return fail("add at least one person's sharing code");
  std::vector<Recipient> recipients;
  for (std::size_t i = 0; i < people.size(); ++i) {
    // Blank boxes are skipped, which is why the list is tested for emptiness again after the loop.
    if (core::trim_text(people[i].code).empty()) continue;
    Recipient r = TAMLIX_TRY(read_code(people[i], i + 1));
    // Compared by install id, so the same device is caught even when the two entries carry
    // different names.
    if (std::any_of(recipients.begin(), recipients.end(),
                    [&](const Recipient& other) { return other.install_id == r.install_id; }))
      return fail(fmt::format("{}'s sharing code is on the list twice", r.name));
    recipients.push_back(std::move(r));
  }
  if (recipients.empty()) return fail("add at least one person's sharing code");
  // Looks at this share alone; check_everyone below adds the people of earlier shares.
  if (recipients.size() > packages::kShareMaxPeople)
    return fail(fmt::format(
        "a private share is for up to {} people, so it stays private. To reach more, submit it to the App Store.",
        packages::kShareMaxPeople));
  // An early answer before the build is read. The check that decides is the one record_share
  // repeats under the lock.
  TAMLIX_TRY(check_everyone(data_dir, *app, recipients));

  // The build streamed, never whole in memory: manifest.json first, the rest in byte order.
  const fs::path build_dir = apps::app_build_dir(data_dir, *app);
  std::vector<packages::WalkedFile> files = TAMLIX_TRY(packages::walk_package_files(build_dir));
  // The name comparison is reached only when both or neither are the manifest, which keeps the
  // order consistent for std::sort.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if ((a.rel == "manifest.json") != (b.rel == "manifest.json")) return a.rel == "manifest.json";
    return a.rel < b.rel;
  });
  // After the sort a manifest can only be in front, so looking at the first file is enough.
  if (files.empty() || files.front().rel != "manifest.json") return fail("its manifest is missing");
  auto manifest_read = core::json::parse_text(TAMLIX_TRY(core::read_existing(files.front().path)));
  if (!manifest_read) return fail("its manifest is missing");
  const core::json::Json manifest = std::move(*manifest_read);
  // A build with a "native" object is not encrypted at all; its files are stored as they are.
  const bool native = manifest.is_object() && manifest.contains("native") && manifest["native"].is_object();
  // Read before any file is streamed, since the card names decide which files must stay plain.
  std::optional<std::string> chat_cards;
  for (const packages::WalkedFile& f : files)
    if (f.rel == "app/chat-cards.json") chat_cards = TAMLIX_TRY(core::read_existing(f.path));
  const std::vector<std::string> plain_names = card_file_names(chat_cards);

  const std::string version = manifest.is_object() && manifest.contains("version") && manifest["version"].is_string()
                                  ? manifest["version"].get<std::string>()
                                  : std::string();
  // The name holds the version but not the build, so sharing a later build of the same version
  // aims at the same file.
  const std::string file_name = fmt::format("{}-{}-private.vapp", app->id, version);
  const fs::path target = destination / file_name;
  std::error_code ec;
  // The link itself is examined, not its target, so even a dangling link counts as something in
  // the way.
  const auto status = fs::symlink_status(target, ec);
  // Only a regular file that starts with the ZIP signature may be replaced; anything else of that
  // name is left for the owner to move.
  if (!ec && fs::exists(status) &&
      (!fs::is_regular_file(status) || core::read_file_head(target, 4) != std::string("PK\x03\x04", 4)))
    return fail(fmt::format("{} is already there and isn't a package; move it first", core::path_text(target)));

  // A fresh key for this share, so a key handed out for an earlier share opens nothing here. Its
  // id is 8 random bytes, shown as 16 hex digits.
  std::string content_key = TAMLIX_TRY(core::random_bytes(32));
  const std::string key_id = core::hex_encode(TAMLIX_TRY(core::random_bytes(8)));
  const std::int64_t issued_at = core::unix_now_secs();
  // Days become seconds from the time of issue: 7 days add 604,800. Without days the share has no
  // end.
  const std::optional<std::int64_t> expires_at =
      days ? std::optional<std::int64_t>(issued_at + *days * 86'400) : std::nullopt;
  // Set inside `fill` through its reference capture and read again for the result.
  bool encrypted = false;

  // Written beside its place in Downloads, read back as the person receiving
  // it will, and put in place only then.
  auto fill = [&](const core::sys::Fd& fd, const fs::path& shown) -> Result<void> {
    packages::ZipFileWriter out{fd.get(), shown};
    // The mimetype is listed by hand because it is not one of the build's files but still has to
    // be covered by the checksums.
    std::vector<std::pair<std::string, std::string>> sums{{"mimetype", core::sha256_hex(packages::kMimetype)}};
    TAMLIX_TRY(out.add("mimetype", packages::kMimetype));
    core::json::Json encrypted_files = core::json::Json::object();
    // GCM loses its protection when a nonce is used twice under one key, and these files share a
    // key, so a repeated draw is thrown away and drawn again.
    std::set<std::string> nonces;
    for (const packages::WalkedFile& f : files) {
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(f.path, size_ec);
      std::optional<packages::GcmSealer> sealer;
      // The manifest, the card files and files under 16 bytes stay plain, as does a file whose
      // size can't be read.
      if (!native && f.rel != "manifest.json" && !size_ec && size >= 16 &&
          !packages::is_chat_cards_path(f.rel, plain_names)) {
        std::string nonce;
        do nonce = TAMLIX_TRY(core::random_bytes(12));
        while (!nonces.insert(nonce).second);
        sealer = TAMLIX_TRY(packages::GcmSealer::start(content_key, nonce, f.rel));
        // The nonce is not secret and must travel with the package, or the file could not be
        // decrypted.
        encrypted_files[f.rel] = object_of({{"key", key_id}, {"nonce", core::base64_encode(nonce)}});
      }
      sums.emplace_back(f.rel, TAMLIX_TRY(stream_file(out, f, std::move(sealer))));
    }
    // Stays false for a native build or when no file qualified; then encryption.json is left out
    // and the recipients' key lists are empty.
    encrypted = !encrypted_files.empty();

    core::json::Json sums_json = core::json::Json::object();
    for (const auto& [rel, sum] : sums) sums_json[rel] = sum;
    // Kept as one string because the signature and the share's hash are both over these exact
    // bytes; writing the JSON out anew could change them.
    const std::string checksums = core::json::dump_compact(object_of({{"algorithm", "sha256"}, {"files", sums_json}}));
    const core::Ed25519Seed developer = TAMLIX_TRY(packages::make_signing_key(data_dir));
    const std::string developer_id =
        packages::developer_key_id(packages::developer_public_key(core::ed25519_public_of(developer)));
    TAMLIX_TRY(out.add("signature/checksums.json", checksums));
    TAMLIX_TRY(out.add("signature/signature.json", packages::sign_with_developer_key(developer, checksums)));
    if (encrypted)
      TAMLIX_TRY(out.add(
          "signature/encryption.json",
          core::json::dump_compact(object_of({{"format", "tamlix.encryption/1"},
                                              {"algorithm", "aes-256-gcm"},
                                              {"keys", core::json::Json::array({object_of({{"id", key_id}, {"unlockedBy", "install"}})})},
                                              {"files", encrypted_files}}))));

    const std::string info = packages::share_key_info(app->id, app->build, key_id);
    core::json::Json people_json = core::json::Json::array();
    for (const Recipient& r : recipients) {
      core::json::Json keys = core::json::Json::object();
      // The content is encrypted once and only its 32-byte key is sealed per person, so another
      // recipient adds a few lines to share.json and no second copy of the app.
      if (encrypted) keys[key_id] = core::base64_encode(TAMLIX_TRY(packages::seal_key_to(r.key, r.install_id, info, content_key)));
      people_json.push_back(object_of({{"installId", r.install_id}, {"key", core::base64_encode(r.key)}, {"keys", keys}}));
    }
    const std::string by = [&] {
      const core::json::Json* name = manifest.is_object() && manifest.contains("publisher") && manifest["publisher"].is_object() &&
                                 manifest["publisher"].contains("name")
                             ? &manifest["publisher"]["name"]
                             : nullptr;
      if (name && name->is_string() && !core::trim_text(name->get_ref<const std::string&>()).empty())
        return name->get<std::string>();
      // Used when the manifest names no publisher or just blanks.
      return std::string("its maker");
    }();
    // A field the manifest lacks is written as null and not left out.
    auto copied = [&](const char* key) { return manifest.is_object() && manifest.contains(key) ? manifest[key] : core::json::Json(); };
    // The hash of the checksums ties the share to this very build, and since dates and recipients
    // are in the signed payload, changing one of them breaks the signature.
    const std::string payload = core::json::dump_compact(object_of({{"format", "tamlix.share/1"},
                                                                    {"id", copied("id")},
                                                                    {"version", copied("version")},
                                                                    {"build", copied("build")},
                                                                    {"checksums", core::sha256_hex(checksums)},
                                                                    {"developerKey", developer_id},
                                                                    {"by", by},
                                                                    {"issuedAt", issued_at},
                                                                    {"expiresAt", expires_at ? core::json::Json(*expires_at) : core::json::Json()},
                                                                    {"recipients", people_json}}));
    // The payload travels as base64 of the signed bytes, so the reader checks the signature on
    // exactly those and need not rebuild the JSON.
    const std::string share = core::json::dump_compact(
        object_of({{"format", "tamlix.share/1"},
                   {"keyId", developer_id},
                   {"payload", core::base64_encode(payload)},
                   {"signature", core::base64_encode(core::ed25519_sign(developer, payload))}}));
    TAMLIX_TRY(out.add("signature/share.json", share));
    TAMLIX_TRY(out.finish());

    // Reads the finished file from where it was written, so a package that can't be opened is
    // found here and not by the person receiving it.
    auto back = packages::read_package_manifest(shown);
    if (!back) return fail(fmt::format("the shared copy doesn't read back: {}", back.error()));
    TAMLIX_TRY(packages::read_share(*back, share));

    // On record before the file reaches Downloads: a file that is out there
    // always counts against the limit of people.
    ShareRecord record{app->id, version, app->build, issued_at, expires_at, core::path_text(target), {}};
    for (const Recipient& r : recipients) record.people.push_back({r.name, r.install_id});
    // The last step of `fill`: a failed record, or a limit reached by another share in the
    // meantime, fails the write as well.
    return record_share(data_dir, *app, recipients, std::move(record));
  };
  fs::create_directories(destination, ec);
  // The result is kept and not returned at once, so the content key is wiped from memory whether
  // the write worked or failed.
  const auto written = core::write_file_atomic_with(target, fill);
  core::wipe(content_key.data(), content_key.size());
  TAMLIX_TRY(written);
  core::debug_line(
      fmt::format("apps: shared {} build {} privately with {} people", app->id, app->build, recipients.size()));
  return ShareMade{core::path_text(target), file_name, app->name, recipients.size(), expires_at, encrypted};
}

}  // namespace tamlix::purchases
