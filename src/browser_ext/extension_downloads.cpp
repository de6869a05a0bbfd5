/*
 * Fetches extension packages with curl into the extensions folder and hands them to
 * install_extension_dir. Store packages go through download_crx, which has verify_crx3 check the
 * signature and the id before the install; install_from_store and install_okta both build on it.
 * The uBlock Origin Lite path instead asks GitHub for the newest release, picks an asset with
 * release_asset_address and downloads that. In both paths a RemovedAfter guard is set up before
 * curl runs, so the temporary file goes away on failure as well as on success.
 */
#include "browser_ext/extension_downloads.hpp"

#include <cstdlib>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "browser_ext/extension_folder.hpp"
#include "browser_ext/extension_sources.hpp"
#include "core/fetch.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::browser_ext {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreDownloadHost = "https://clients2.google.com";
constexpr std::string_view kGithubApiHost = "https://api.github.com";
constexpr std::string_view kGithubWebHost = "https://github.com";
constexpr std::string_view kUbolRepo = "/uBlockOrigin/uBOL-home";
constexpr std::string_view kUbolAsset = ".safari.zip";
constexpr std::string_view kOktaId = "glnpjglilkicbckjpbgcfkogebgllemb";

// One field of a protocol buffer message: its number and, for a
// length-delimited field, its bytes.
struct Field {
  std::uint64_t number = 0;
  std::string_view bytes;
};

// Reads seven bits per byte, lowest group first, until a byte without the high bit: 0xAC 0x02
// gives 44 + (2 << 7) = 300. It consumes what it reads from the input. False means that the input
// ended early or that ten bytes passed without a last one.
bool varint(std::string_view& in, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    out |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The length-delimited fields of a message; other kinds are stepped over.
std::optional<std::vector<Field>> fields_of(std::string_view in) {
  // The returned fields are views into the input, so the input must outlive them.
  std::vector<Field> out;
  while (!in.empty()) {
    std::uint64_t key = 0;
    if (!varint(in, key)) return std::nullopt;
    // The low three bits of the key are the kind and the rest is the field number: key 0x12 is 18,
    // so kind 2 and number 2.
    const std::uint64_t type = key & 7;
    if (type == 0) {
      std::uint64_t ignored = 0;
      if (!varint(in, ignored)) return std::nullopt;
    } else if (type == 2) {
      std::uint64_t size = 0;
      // The size is checked against what is left before the bytes are cut out, so a false length
      // cannot reach past the end.
      if (!varint(in, size) || size > in.size()) return std::nullopt;
      out.push_back(Field{key >> 3, in.substr(0, size)});
      in.remove_prefix(size);
    } else if (type == 5 && in.size() >= 4) {
      in.remove_prefix(4);
    } else if (type == 1 && in.size() >= 8) {
      in.remove_prefix(8);
    } else {
      // An unknown kind has no known length to step over, and a fixed-size value cut short cannot
      // be skipped either, so the whole message is given up.
      return std::nullopt;
    }
  }
  return out;
}

// Lowest byte first: 03 00 00 00 gives 3. The caller must make sure that four bytes exist from the
// given position.
std::uint32_t le32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

Result<std::string> refused(std::string_view why) {
  return core::fail(fmt::format("the download is not a signed Chrome Web Store package ({})", why));
}

}  // namespace

// TAMLIX_GITHUB_URL stands for both of GitHub's hosts (a test's loopback server).
std::string github_host(std::string_view real) {
  // A variable that is set but empty counts as not set.
  const char* base = std::getenv("TAMLIX_GITHUB_URL");
  return std::string(base && *base ? std::string_view(base) : real);
}

// Removes the downloaded file however the install ends.
struct RemovedAfter {
  fs::path path;
  ~RemovedAfter() {
    // The error code form does not throw on a file system error, which matters in a destructor; a
    // file that curl never made is no problem.
    std::error_code e;
    fs::remove(path, e);
  }
};

std::string store_download_address(std::string_view store_id) {
  const char* base = std::getenv("TAMLIX_CHROME_STORE_URL");
  // The %3D and %26 are an encoded "=" and "&", which keep the id and "uc" inside the one x
  // parameter. The id goes in unescaped; download_crx has checked its letters by then.
  return fmt::format("{}/service/update2/crx?response=redirect&prodversion=131.0&acceptformat=crx2,crx3&x=id%3D{}%26uc",
                     base && *base ? std::string_view(base) : kStoreDownloadHost, store_id);
}

// Uses the first 16 bytes of the key's SHA-256, each as two letters, high half first: 0x3f becomes
// "dp". That makes 32 letters.
std::string crx_id_of_key(std::string_view spki_der) {
  const core::Digest digest = core::sha256(spki_der);
  std::string id;
  for (std::size_t i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0f));
  }
  return id;
}

Result<std::string> verify_crx3(std::string_view bytes, std::string_view store_id) {
  // The fixed start is 12 bytes: four for the mark, four for the version and four for the header's
  // size. The reads at 4 and 8 below rely on this check.
  if (bytes.size() < 12 || bytes.substr(0, 4) != "Cr24") return refused("not a .crx file");
  if (le32_at(bytes, 4) != 3) return refused("not the CRX3 format");
  // Held in 64 bits so that adding 12 cannot wrap around, even for the largest 32-bit size.
  const std::uint64_t header_size = le32_at(bytes, 8);
  if (12 + header_size > bytes.size()) return refused("its header is cut short");
  const std::string_view header = bytes.substr(12, header_size);
  const std::string_view archive = bytes.substr(12 + header_size);
  const auto fields = fields_of(header);
  if (!fields) return refused("its header cannot be read");
  std::string_view signed_data;
  for (const Field& f : *fields)
    if (f.number == 10000) signed_data = f.bytes;
  std::string_view crx_id;
  // Without a field 10000 signed_data is empty, which parses to no fields, so crx_id stays empty
  // and the size check below refuses the package.
  if (const auto inner = fields_of(signed_data))
    for (const Field& f : *inner)
      if (f.number == 1) crx_id = f.bytes;
  if (crx_id.size() != 16) return refused("it names no id");
  // Rebuilds the exact bytes that were signed: the label, a zero byte, the length of signed_data
  // as four bytes lowest first, signed_data, then the archive. A change to any of them breaks the
  // signature. The zero byte is added on its own because a string made from a literal stops at the
  // first one.
  std::string message = "CRX3 SignedData";
  message += '\0';
  const auto n = static_cast<std::uint32_t>(signed_data.size());
  for (int i = 0; i < 4; ++i) message += static_cast<char>((n >> (8 * i)) & 0xff);
  message += signed_data;
  message += archive;
  // The proof whose key the id is made from must hold; it is the extension's own key.
  for (const Field& f : *fields) {
    if (f.number != 2 && f.number != 3) continue;
    const auto proof = fields_of(f.bytes);
    // An unreadable proof is passed over; another one may still match.
    if (!proof) continue;
    std::string_view key, signature;
    for (const Field& p : *proof) {
      if (p.number == 1) key = p.bytes;
      if (p.number == 2) signature = p.bytes;
    }
    const std::string key_id = crx_id_of_key(key);
    // Spells the 16 raw id bytes in the same letters as crx_id_of_key, so that the two can be
    // compared.
    std::string named;
    for (unsigned char c : crx_id) {
      named += static_cast<char>('a' + (c >> 4));
      named += static_cast<char>('a' + (c & 0x0f));
    }
    // A proof made with some other key neither helps nor harms; the package is accepted only
    // through the key that its id comes from.
    if (key_id != named) continue;
    if (!core::spki_sha256_verify(key, message, signature)) return refused("its signature does not hold");
    // A package can be properly signed and still be a different extension, so its id must also be
    // the one asked for.
    if (named != store_id) return refused(fmt::format("it is {}, not {}", named, store_id));
    if (archive.size() < 4 || archive.substr(0, 2) != "PK") return refused("there is no zip inside");
    return std::string(archive);
  }
  return refused("no signature of its own key");
}

Result<std::string> download_crx(const fs::path& data_dir, std::string_view store_id, std::string_view expected_name) {
  // Checked before the id goes into the download address: exactly 32 letters from "a" to "p", the
  // form that crx_id_of_key makes.
  if (store_id.size() != 32 || store_id.find_first_not_of("abcdefghijklmnop") != std::string_view::npos)
    return core::fail("not a Chrome Web Store id");
  const fs::path extensions = data_dir / "extensions";
  std::error_code ec;
  fs::create_directories(extensions, ec);
  if (ec) return core::fail(ec.message());
  const fs::path file = extensions / fmt::format(".download-{}.crx", TAMLIX_TRY(extension_suffix()));
  const RemovedAfter removed{file};
  // Both protocol options are needed: one holds the first request to https, the other holds
  // redirects to it. -f turns an HTTP error into a failed run, and -sS drops the progress display
  // but keeps the error text that is read below.
  const core::Command curl =
      core::curl_command({"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "3", "--max-time",
                          "300", "-o", file.string(), store_download_address(store_id)});
  // Longer than curl's own 300 seconds, so that curl normally gives up first and can say why.
  auto run = core::run_script_with_timeout(curl, "curl", 310);
  if (!run) return core::fail(fmt::format("the download failed: {}", run.error()));
  if (!run->success) {
    const std::string said(core::trim_text(run->stderr));
    if (said.find("204") != std::string::npos || said.find("404") != std::string::npos ||
        said.find("403") != std::string::npos)
      return core::fail("the Chrome Web Store has no download for that one (it may be gone, paid, or only for some regions)");
    return core::fail(fmt::format("couldn't reach the Chrome Web Store: {}", said));
  }
  const auto bytes = TAMLIX_TRY(core::read_regular_file(file, {.max_bytes = kExtensionMaxBytes}));
  if (!bytes) return core::fail("the download failed: curl wrote no file");
  (void)TAMLIX_TRY(crx_zip_offset(*bytes));
  (void)TAMLIX_TRY(verify_crx3(*bytes, store_id));
  // Left unset when the caller has no expected name, as for a store listing, where the name is not
  // known beforehand.
  InstallExpect expect;
  if (!expected_name.empty()) expect.name = std::string(expected_name);
  return install_extension_dir(data_dir, file, expect);
}

Result<StoreInstall> install_from_store(const fs::path& data_dir, std::string_view listing) {
  const auto store_id = store_id_from_url(listing);
  if (!store_id) return core::fail("that isn't a Chrome Web Store listing");
  // The id returned is the one the extension was installed under; the lookup, the answer and the
  // fallback name below use it rather than the store id.
  const std::string id = TAMLIX_TRY(download_crx(data_dir, *store_id, ""));
  const auto found = find_extension_dir(data_dir, id);
  if (!found) return core::fail("it installed but can't be found");
  StoreInstall answer{id, installed_name(found->folder), {}};
  if (answer.name.empty()) answer.name = id;
  // An unreadable manifest does not undo the install; the answer then simply has no limits.
  if (const auto manifest = core::read_json_file(found->folder / "manifest.json"))
    answer.limits = store_limits(*manifest);
  return answer;
}

Result<std::string> install_okta(const fs::path& data_dir) {
  // The id is fixed, and the expected name is a second check on top of the signature.
  return download_crx(data_dir, kOktaId, "Okta Browser Plugin");
}

std::optional<std::string> release_asset_address(const core::json::Json& release) {
  if (!release.is_object() || !release.contains("assets") || !release["assets"].is_array()) return std::nullopt;
  // Built from the same host that the override changes, so a test server's own addresses pass the
  // check below.
  const std::string prefix = fmt::format("{}{}/releases/download/", github_host(kGithubWebHost), kUbolRepo);
  for (const core::json::Json& asset : release["assets"]) {
    const std::string name = core::json::text_of(asset, "name");
    const std::string address = core::json::text_of(asset, "browser_download_url");
    // On the real host the prefix is 18 + 23 + 19 = 60 characters, which is where the least length
    // comes from. Refusing ".." keeps an address that starts with the right prefix from climbing
    // out of that path.
    if (name.size() >= 11 && name.ends_with(kUbolAsset) && address.size() >= 60 && address.starts_with(prefix) &&
        address.find("..") == std::string::npos)
      return address;
  }
  return std::string();
}

Result<std::string> fetch_release_asset(const fs::path& data_dir) {
  const fs::path extensions = data_dir / "extensions";
  std::error_code ec;
  fs::create_directories(extensions, ec);
  if (ec) return core::fail(ec.message());
  // First of two requests: this one only learns the asset's address and keeps the answer in
  // memory, so no temporary file is needed yet.
  const core::Command ask =
      core::curl_command({"-fsSL", "--proto", "=https", "--max-time", "30", "-H", "Accept: application/vnd.github+json",
                          fmt::format("{}/repos{}/releases/latest", github_host(kGithubApiHost), kUbolRepo)});
  auto asked = core::run_script_with_timeout(ask, "curl", 40);
  if (!asked) return core::fail(fmt::format("could not reach GitHub: {}", asked.error()));
  if (!asked->success) return core::fail(fmt::format("could not reach GitHub: {}", core::trim_text(asked->stderr)));
  const auto release = core::json::parse_text(asked->stdout);
  if (!release) return core::fail("GitHub's answer was not JSON");
  const auto address = release_asset_address(*release);
  // No value means that the answer had no asset list; an empty address means that the list held no
  // suitable file. Each gets its own message.
  if (!address) return core::fail("the release lists no files");
  if (address->empty()) return core::fail(fmt::format("the newest release has no {} file", kUbolAsset));

  const fs::path file = extensions / fmt::format(".download-{}.zip", TAMLIX_TRY(extension_suffix()));
  const RemovedAfter removed{file};
  // Follows redirects, since GitHub hands release files over from another host, and holds them to
  // https as well.
  const core::Command get = core::curl_command(
      {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-time", "300", "-o", file.string(), *address});
  auto got = core::run_script_with_timeout(get, "curl", 310);
  if (!got) return core::fail(fmt::format("the download failed: {}", got.error()));
  if (!got->success) return core::fail(fmt::format("the download failed: {}", core::trim_text(got->stderr)));
  return install_extension_dir(data_dir, file, {});
}

}  // namespace tamlix::browser_ext
