/*
 * Checks that extension packages are fetched, verified and installed, or refused with nothing left
 * behind. zip_of packs a manifest, Signer wraps the archive in a signed CRX3 package, and
 * StoreServer serves files from its site folder over loopback https. Its constructor also points
 * the store and GitHub addresses at that server, so it must exist before a download is tried. A
 * test puts a file in the site folder, calls a download function, then looks at the answer and at
 * the extensions folder under data. The tests need python3 and the built https-files program.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_ext/extension_downloads.hpp"
#include "browser_ext/extension_folder.hpp"
#include "core/fetch.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

// Passed to posix_spawn so that the server inherits this process's environment; POSIX leaves it to
// the program to declare this variable.
extern char** environ;

namespace tamlix::browser_ext {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Protocol Buffers varint: seven bits a byte, lowest first, with the top bit set while more bytes
// follow. 300 gives 0xAC 0x02. The loop tests at its end so that 0 still writes one byte.
std::string varint(std::uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}
// One length-delimited field: the key is the number shifted left by three plus wire type 2, then
// come the length and the bytes. Field 3 has the one-byte key 26; field 10000 has 80002, which
// takes three bytes.
std::string field(std::uint64_t number, std::string_view bytes) {
  return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}
// Lowest byte first whatever the machine's own order: 3 becomes 03 00 00 00.
std::string crx_le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A signing key made here, and CRX3 packages signed with it.
struct Signer {
  Signer() : key(EVP_EC_gen("P-256")) {
    // Starting from a null pointer, i2d_PUBKEY allocates the buffer itself, so the bytes are
    // copied out and the buffer is freed with OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    spki.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }
  ~Signer() { EVP_PKEY_free(key); }
  std::string id() const { return crx_id_of_key(spki); }
  // The first EVP_DigestSign call only asks how large a signature can be; the second writes it. An
  // ECDSA signature in DER form varies in length, so the string is cut to the size actually
  // written.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string sig(size, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    sig.resize(size);
    return sig;
  }
  std::string crx(const std::string& zip, bool tamper = false) const {
    std::string raw_id;
    const std::string hex = id();
    // An extension id spells 16 bytes as 32 letters, with a to p standing for the hex digits 0 to
    // f. Each pair is turned back into one byte: "bc" gives 0x12.
    for (std::size_t i = 0; i < 32; i += 2)
      raw_id += static_cast<char>(((hex[i] - 'a') << 4) | (hex[i + 1] - 'a'));
    const std::string signed_data = field(1, raw_id);
    // The signature covers the id and the archive together, behind a fixed prefix. The zero byte
    // belongs to that prefix and is added as a character, since a plain literal would end before
    // it.
    std::string message = std::string("CRX3 SignedData") + '\0' + crx_le32(signed_data.size()) + signed_data + zip;
    // Field 3 holds the public key and its signature, and field 10000 the same signed data that
    // went into the message; the two must match byte for byte or the signature fails.
    const std::string header = field(3, field(1, spki) + field(2, sign(message))) + field(10000, signed_data);
    std::string out = "Cr24" + crx_le32(3) + crx_le32(header.size()) + header + zip;
    // Flips one bit of the archive after signing. The package keeps its layout, so it is the
    // signature check that has to catch it.
    if (tamper) out.back() ^= 0x01;
    return out;
  }
  EVP_PKEY* key;
  std::string spki;
};

// Packs the manifest at the top of the archive, where an extension's manifest belongs. The paths
// go in as arguments and not inside the script text, so they need no quoting.
std::string zip_of(const fs::path& folder, const std::string& manifest) {
  test::write_file(folder / "src/manifest.json", manifest);
  core::Command c;
  c.program = "python3";
  c.args = {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],'w'); z.write(sys.argv[2],'manifest.json'); z.close()",
            (folder / "p.zip").string(), (folder / "src/manifest.json").string()};
  auto run = core::run_script_with_timeout(c, "python3", 30);
  EXPECT_TRUE(run && run->success);
  return test::read_all(folder / "p.zip");
}

// The store's download service on loopback https: the file "crx" of its folder answers every id.
struct StoreServer {
  StoreServer() {
    const auto cert = test::make_test_certificate(tmp / "tls");
    fs::create_directories(site);
    const std::string program = (fs::path(test::source_dir()) / "tests/fixtures/https-files").string();
    const std::string port_file = (tmp / "port").string();
    std::vector<std::string> args{program, cert.cert.string(), cert.key.string(), site.string(), port_file};
    // posix_spawn wants writable pointers and a null at the end. They point into args, which must
    // not change or go away before the call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // The server writes its port file once it runs, so waiting for the file comes before reading
    // the port for the addresses below.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(port_file); }, std::chrono::seconds(20)));
    // The program's curls trust only what they are told to, never the environment's bundle.
    core::set_trusted_ca_file(cert.cert);
    base.emplace("TAMLIX_CHROME_STORE_URL", "https://127.0.0.1:" + test::read_all(port_file));
    github.emplace("TAMLIX_GITHUB_URL", "https://127.0.0.1:" + test::read_all(port_file));
  }
  ~StoreServer() {
    core::set_trusted_ca_file(std::nullopt);
    // The id stays 0 if the server never started, and kill with 0 would signal this whole process
    // group. waitpid then collects the killed child so that no zombie stays.
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
  }
  // Names that start with a dot in the extensions folder count as unfinished downloads. A missing
  // folder sets the error code and gives an empty list.
  std::vector<std::string> downloads_left() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(data / "extensions", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".")) out.push_back(it->path().filename().string());
    return out;
  }
  // Declared before site and data because members are initialised in this order and both are built
  // from it.
  test::TempDir tmp;
  fs::path site = tmp / "site";
  fs::path data = tmp / "data";
  pid_t server = 0;
  std::optional<test::ScopedEnv> base, github;
};

TEST(ExtensionDownloads, AStorePackageIsCheckedBeforeItIsInstalled) {
  StoreServer store;
  Signer signer;
  const std::string zip = zip_of(store.tmp.path(), R"({"manifest_version":3,"name":"Okta Browser Plugin"})");
  test::write_file(store.site / "crx", signer.crx(zip));
  auto id = download_crx(store.data, signer.id(), "Okta Browser Plugin");
  ASSERT_TRUE(id) << id.error();
  // The folder name comes from the manifest's name, in lower case with dashes for spaces, not from
  // the store's id.
  EXPECT_EQ(*id, "okta-browser-plugin");
  EXPECT_TRUE(fs::exists(store.data / "extensions/on/okta-browser-plugin/manifest.json"));

  // An empty "served" means that the store has no file, and an empty "expected" that no name is
  // asked for.
  struct Case {
    std::string served, id, expected, error;
  };
  Signer other;
  // The package asked for under the other signer's id is correctly signed, but its key gives a
  // different id, so it is refused too. The last id holds a "q", outside the letters a to p, and
  // is not accepted as an id.
  const Case cases[] = {
      {signer.crx(zip), signer.id(), "Okta Verify",
       "the store sent \"Okta Browser Plugin\", not Okta Verify; nothing was kept"},
      {signer.crx(zip, true), signer.id(), "", "the download is not a signed Chrome Web Store package (its signature does not hold)"},
      {signer.crx(zip), other.id(), "",
       fmt::format("the download is not a signed Chrome Web Store package (it is {}, not {})", signer.id(), other.id())},
      {"<!doctype html><p>sign in</p>", signer.id(), "", "not a .crx file"},
      {"Cr24" + crx_le32(2) + crx_le32(0) + crx_le32(0) + zip, signer.id(), "",
       "the download is not a signed Chrome Web Store package (not the CRX3 format)"},
      {"", signer.id(), "", "the Chrome Web Store has no download for that one (it may be gone, paid, or only for some regions)"},
      {"", std::string(31, 'a') + "q", "", "not a Chrome Web Store id"},
  };
  for (const Case& c : cases) {
    // Without the file the server has nothing to answer with, which the download reports as a
    // missing extension.
    if (c.served.empty()) fs::remove(store.site / "crx");
    else test::write_file(store.site / "crx", c.served);
    auto got = download_crx(store.data, c.id, c.expected);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  // The copy installed first is still there, and no download file stays.
  EXPECT_TRUE(fs::exists(store.data / "extensions/on/okta-browser-plugin/manifest.json"));
  // Holds after the successful install and after the refusals alike.
  EXPECT_EQ(store.downloads_left(), std::vector<std::string>{});
}

TEST(ExtensionDownloads, AListingInstallsWithWhatWillNotWorkHere) {
  StoreServer store;
  Signer signer;
  const std::string zip = zip_of(store.tmp.path(), R"({"manifest_version":3,"name":"Tab Notes","side_panel":{},)"
                                                   R"("permissions":["storage","nativeMessaging","history","debugger"]})");
  test::write_file(store.site / "crx", signer.crx(zip));
  // The id is taken from the path of the listing, and the query behind it is ignored.
  auto got = install_from_store(store.data, "https://chromewebstore.google.com/detail/tab-notes/" + signer.id() + "?hl=en");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id, "tab-notes");
  EXPECT_EQ(got->name, "Tab Notes");
  ASSERT_EQ(got->limits.size(), 3u);
  // The permissions are named in alphabetical order, not in the manifest's order, which has
  // history first; "storage" is not among them.
  EXPECT_EQ(got->limits[1], "Chrome-only parts won't work here: debugger, history");
  EXPECT_EQ(install_from_store(store.data, "https://example.com/detail/x").error(), "that isn't a Chrome Web Store listing");
  // Okta's listing sends another extension here: refused by its name.
  EXPECT_EQ(install_okta(store.data).error(),
            fmt::format("the download is not a signed Chrome Web Store package (it is {}, not glnpjglilkicbckjpbgcfkogebgllemb)",
                        signer.id()));
}

TEST(ExtensionDownloads, OnlyASafariPackageOnGithubsOwnDownloadPathIsTaken) {
  // Unsets the override, so that addresses are compared with GitHub's real one.
  const test::ScopedEnv real{"TAMLIX_GITHUB_URL", std::nullopt};
  const std::string on_github = "https://github.com/uBlockOrigin/uBOL-home/releases/download/uBOLite_2025.1/";
  // No value means that the release has no list of files; an empty address means that there is a
  // list, but nothing in it will do. The file name must end in ".safari.zip" with its dot, and the
  // address must lie on the release download path: another host is refused, and so is a path that
  // climbs out with "..".
  const struct {
    const char* release;
    std::optional<std::string> address;
  } cases[] = {
      {R"({"name":"x"})", std::nullopt},
      {R"({"assets":{}})", std::nullopt},
      {R"({"assets":[]})", ""},
      {R"({"assets":[{"name":"uBOLite.chromium.zip","browser_download_url":"URLuBOLite.chromium.zip"},
                     {"name":"uBOLite.safari.zip","browser_download_url":"URLuBOLite.safari.zip"}]})",
       on_github + "uBOLite.safari.zip"},
      {R"({"assets":[{"name":"uBOLite.safari.zip","browser_download_url":"https://example.com/uBlockOrigin/uBOL-home/releases/download/a/b.safari.zip"}]})",
       ""},
      {R"({"assets":[{"name":"uBOLite.safari.zip","browser_download_url":"URL../../x/uBOLite.safari.zip"}]})", ""},
      {R"({"assets":[{"name":"safari.zip","browser_download_url":"URLuBOLite.safari.zip"}]})", ""},
      {R"({"assets":[{"name":".safari.zip","browser_download_url":"URLuBOLite.safari.zip"}]})",
       on_github + "uBOLite.safari.zip"},
  };
  for (const auto& c : cases) {
    // Puts the download path in place of the capital "URL"; the key "browser_download_url" is in
    // lower case and is left as it is.
    const std::string text = core::replace_all(c.release, "URL", on_github);
    EXPECT_EQ(release_asset_address(*core::json::parse_text(text)), c.address) << text;
  }
}

TEST(ExtensionDownloads, TheNewestReleaseOfUblockOriginLiteInstallsFromGithub) {
  StoreServer store;
  const std::string zip = zip_of(store.tmp.path(), R"({"manifest_version":3,"name":"uBlock Origin Lite"})");
  const std::string base = "https://127.0.0.1:" + test::read_all(store.tmp / "port");
  // Builds GitHub's answer with one file. The doubled braces are fmt's way of writing a single
  // one, and the host can be varied to test an address elsewhere.
  const auto release = [&](const std::string& name, const std::string& host) {
    return fmt::format(R"({{"tag_name":"2025.1","assets":[{{"name":"{}","browser_download_url":"{}/uBlockOrigin/uBOL-home/releases/download/2025.1/{}"}}]}})",
                       name, host, name);
  };
  // Follows the steps of the fetch: no answer, an answer that isn't JSON, JSON without files, and
  // files of which none is a Safari package on the expected host.
  const struct {
    std::string served;
    std::string error;
  } refusals[] = {
      {"", "could not reach GitHub: curl: (22) The requested URL returned error: 404"},
      {"<html>rate limited</html>", "GitHub's answer was not JSON"},
      {R"({"message":"Not Found"})", "the release lists no files"},
      {release("uBOLite_2025.1.chromium.zip", base), "the newest release has no .safari.zip file"},
      {release("uBOLite_2025.1.safari.zip", "https://example.com"), "the newest release has no .safari.zip file"},
  };
  for (const auto& c : refusals) {
    if (c.served.empty()) fs::remove(store.site / "latest");
    else test::write_file(store.site / "latest", c.served);
    EXPECT_EQ(fetch_release_asset(store.data).error(), c.error) << c.served;
  }
  test::write_file(store.site / "latest", release("uBOLite_2025.1.safari.zip", base));
  // The release is accepted now, but its file isn't on the server, so the failure comes from the
  // second request.
  EXPECT_TRUE(fetch_release_asset(store.data).error().starts_with("the download failed: ")) << "no package served";
  // Lies at the top of the site folder although its address has a long path, so the server goes by
  // the last part of the address.
  test::write_file(store.site / "uBOLite_2025.1.safari.zip", zip);
  const auto id = fetch_release_asset(store.data);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "ublock-origin-lite");
  EXPECT_TRUE(fs::exists(store.data / "extensions/on/ublock-origin-lite/manifest.json"));
  // Covers the failed download above too: neither it nor the finished install may leave a dot
  // file.
  EXPECT_EQ(store.downloads_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamlix::browser_ext
