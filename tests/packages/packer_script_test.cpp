// The packer script and the program: two makers and readers of one format
// that must agree, and the script's command line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fetch.hpp"
#include "packages/developer_key.hpp"
#include "packages/package_fixtures.hpp"
#include "packages/packer_node.hpp"
#include "packages/vapp_pack.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

// An app folder both packers accept. The page repeats one letter 400 times so that it is sure to
// shrink when deflated, which the check of the stored method relies on.
void write_script_app(const fs::path& folder) {
  Json m = minimal_manifest();
  m["icon"] = "store/icon.svg";
  write_file(folder / "manifest.json", m.dump(2));
  write_file(folder / "app/index.html", "<!doctype html><p>" + std::string(400, 'a') + "</p>");
  write_file(folder / "store/icon.svg", kScriptIcon);
}

// The base64 can stay on one line: an Ed25519 public key in this form is 44 bytes, which gives 60
// characters, within PEM's 64 per line.
std::string pem_of_spki(std::string_view spki) {
  return "-----BEGIN PUBLIC KEY-----\n" + core::base64_encode(spki) + "\n-----END PUBLIC KEY-----\n";
}

// openssl's own check of an Ed25519 signature over the exact checksum bytes.
bool openssl_verifies(const fs::path& dir, std::string_view signature_json, std::string_view checksums) {
  // The openssl tool reads its input from files, so key, signature and checksums are written to
  // dir under fixed names, and a second call overwrites them.
  const Json sig = Json::parse(signature_json);
  write_all(dir / "pub.pem", pem_of_spki(*core::base64_decode(sig["publicKey"].get<std::string>())));
  write_all(dir / "sig.bin", *core::base64_decode(sig["signature"].get<std::string>()));
  write_all(dir / "sums.json", std::string(checksums));
  core::Command c;
  c.program = "openssl";
  // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin with the whole
  // checksums file as input.
  c.args = {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(), "-rawin",
            "-in", (dir / "sums.json").string(), "-sigfile", (dir / "sig.bin").string()};
  auto out = core::run_script_with_timeout(c, "openssl", 30);
  // Both the exit status and the printed verdict must agree, so a tool that ran but verified
  // nothing doesn't pass.
  return out && out->success && out->stdout.find("Signature Verified Successfully") != std::string::npos;
}

}  // namespace

// The program packs and signs, the script validates. The key id must be the same on both sides,
// and openssl then checks the signature as a third party that shares no code with either.
TEST(TwoPackers, TheScriptTakesWhatTheProgramPacks) {
  NodePacker node;
  write_script_app(node.dir / "app");
  const fs::path data = node.dir / "data";
  // The packer hands the checksums text to this callback, which signs it with the owner's key kept
  // under data, a folder inside the test's own.
  auto pkg = packages::pack_app_folder(node.dir / "app", node.dir / "ours.vapp",
                                       [&](std::string_view sums) { return packages::sign_with_owner_key(data, sums); });
  ASSERT_TRUE(pkg) << pkg.error();
  const auto out = node.run({"validate", "--json", "ours.vapp"});
  ASSERT_EQ(out.exit_code, 0) << out.stdout << out.stderr;
  const Json row = Json::parse(out.stdout)[0];
  EXPECT_TRUE(row["ok"].get<bool>()) << row.dump(2);
  EXPECT_TRUE(row["signed"].get<bool>());
  EXPECT_EQ(row["keyId"], *pkg->signed_by);
  EXPECT_TRUE(openssl_verifies(node.dir.path(), pkg->files.at("signature/signature.json"),
                               pkg->files.at("signature/checksums.json")));
}

// The other direction: the script makes the key and the package, and the program reads it. Packing
// twice must give equal bytes, so nothing that varies between runs, such as the time, may enter
// the archive.
TEST(TwoPackers, TheProgramTakesWhatTheScriptPacks) {
  NodePacker node;
  write_script_app(node.dir / "app");
  ASSERT_EQ(node.run({"keygen", "dev.pem"}).exit_code, 0);
  // The mask drops the file type bits; what is left must let the owner alone read and write the
  // private key.
  EXPECT_EQ(mode_of(node.dir / "dev.pem") & 0777, 0600u);
  ASSERT_EQ(node.run({"pack", "app", "--key", "dev.pem", "-o", "one.vapp"}).exit_code, 0);
  ASSERT_EQ(node.run({"pack", "app", "--key", "dev.pem", "-o", "two.vapp"}).exit_code, 0);
  EXPECT_EQ(read_all(node.dir / "one.vapp"), read_all(node.dir / "two.vapp")) << "the same folder packs to the same bytes";
  auto pkg = packages::read_package_manifest(node.dir / "one.vapp");
  ASSERT_TRUE(pkg) << pkg.error();
  const Json report = Json::parse(node.run({"validate", "--json", "one.vapp"}).stdout)[0];
  EXPECT_EQ(pkg->signed_by, report["keyId"].get<std::string>());
  EXPECT_EQ(pkg->files.at("app/index.html"), "<!doctype html><p>" + std::string(400, 'a') + "</p>");
  // The page shrinks when deflated, so the script stores it deflated; mimetype is always stored.
  const std::string zip = read_all(node.dir / "one.vapp");
  // In a zip's local header the method is the 16-bit field at byte 8. get32 reads two bytes more
  // than that, so the mask keeps the low half. 0 means stored, 8 deflated.
  EXPECT_EQ(get32(zip, 8) & 0xFFFF, 0u);
  // The first entry takes 30 bytes of fixed header, 8 of name and 30 of stored text, so the second
  // header starts at 68 and its method is at 76. A mimetype of another length would move this.
  EXPECT_EQ(get32(zip, 30 + 8 + 30 + 8) & 0xFFFF, 8u) << "manifest.json, the second entry, deflated";
  EXPECT_TRUE(openssl_verifies(node.dir.path(), pkg->files.at("signature/signature.json"),
                               pkg->files.at("signature/checksums.json")));
}

// Walks through the commands in the order a developer would use them. Later steps pack and unpack
// the folder the first one makes. Exit code 2 marks a command that was refused or not understood,
// while inspect gives 1 for a bad package.
TEST(PackerCommandLine, NewPackUnpackAndKeys) {
  NodePacker node;
  auto made = node.run({"new", "My App"});
  ASSERT_EQ(made.exit_code, 0) << made.stderr;
  EXPECT_NE(made.stdout.find("✓ My App: My App (id my-app). Edit it, then:"), std::string::npos) << made.stdout;
  EXPECT_EQ(Json::parse(read_all(node.dir / "My App/manifest.json"))["id"], "my-app");
  // A name of digits alone yields no app id, so the command must refuse and say why.
  const auto numeric = node.run({"new", "2048"});
  EXPECT_EQ(numeric.exit_code, 2);
  EXPECT_NE(numeric.stderr.find("can't make an app id from \"2048\""), std::string::npos) << numeric.stderr;
  EXPECT_EQ(node.run({"new", "My App"}).exit_code, 2) << "not over a folder that is not empty";

  // Three meanings of -o: an existing folder and a path ending in a slash both receive a file
  // named from id and version, here my-app-1.0.0.vapp, while any other path here is the file
  // itself.
  fs::create_directories(node.dir / "existing");
  ASSERT_EQ(node.run({"pack", "My App", "-o", "existing"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(node.dir / "existing/my-app-1.0.0.vapp"));
  ASSERT_EQ(node.run({"pack", "My App", "-o", "new/"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(node.dir / "new/my-app-1.0.0.vapp"));
  ASSERT_EQ(node.run({"pack", "My App", "-o", "named.vapp"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(node.dir / "named.vapp"));
  ASSERT_TRUE(packages::read_package_manifest(node.dir / "named.vapp"));

  const auto unpacked = node.run({"unpack", "named.vapp", "out"});
  EXPECT_EQ(unpacked.exit_code, 0);
  EXPECT_EQ(read_all(node.dir / "out/store/icon.svg"), read_all(node.dir / "My App/store/icon.svg"));
  // At 52 bytes this is longer than the 22 bytes of a zip's end record, so being too short can't
  // be the reason for the refusal.
  write_all(node.dir / "bad.vapp", "not a package at all, but long enough to have an end");
  const auto refused = node.run({"unpack", "bad.vapp", "out2"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.stderr.find("refusing to unpack an invalid package"), std::string::npos);
  // The check has to come before any writing: a refused package leaves no folder behind.
  EXPECT_FALSE(fs::exists(node.dir / "out2"));
  EXPECT_EQ(node.run({"inspect", "bad.vapp"}).exit_code, 1);

  // The content isn't a key at all; that the file exists must be enough to refuse, and its bytes
  // must stay as they were.
  write_all(node.dir / "key.pem", "mine");
  const auto key = node.run({"keygen", "key.pem"});
  EXPECT_EQ(key.exit_code, 2);
  EXPECT_NE(key.stderr.find("key.pem exists; not overwriting a key"), std::string::npos);
  EXPECT_EQ(read_all(node.dir / "key.pem"), "mine");

  EXPECT_EQ(node.run({}).exit_code, 0);
  EXPECT_EQ(node.run({"help"}).exit_code, 0);
  const auto bogus = node.run({"bogus"});
  // An unknown command still prints the help to stdout, and the exit code alone tells it from a
  // request for help.
  EXPECT_EQ(bogus.exit_code, 2);
  EXPECT_TRUE(bogus.stdout.starts_with("vapp 1.0.0: make, check and try Tamlix app packages (.vapp, format tamlix.app/1)"));
  EXPECT_EQ(node.run({"--version"}).stdout, "1.0.0\n");
}

// Adds three pictures, reorders them, then tries one that is too small. The refused change must
// undo both of its effects: the manifest's new entry and the copied picture.
TEST(PackerCommandLine, MediaChangesAreTakenBackWhenTheStoreWouldRefuseThem) {
  NodePacker node;
  ASSERT_EQ(node.run({"new", "shots"}).exit_code, 0);
  // Pictures of 320 by 400, the header all the rules read.
  std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // Width and height follow as big-endian 32-bit numbers, highest byte first: 320 becomes 00 00 01
  // 40 and 400 becomes 00 00 01 90.
  for (std::uint32_t v : {320u, 400u})
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((v >> s) & 0xFF);
  png += std::string(16, '\0');
  for (const char* name : {"a.png", "b.png", "c.png"}) write_all(node.dir / name, png);
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_EQ(node.run({"media", "shots", "add", name, "--caption", name}).exit_code, 0);
  // The third picture added has the id s3. Positions count from 1 on the command line, so it lands
  // at index 0 of the manifest's list.
  const auto moved = node.run({"media", "shots", "move", "s3", "1"});
  ASSERT_EQ(moved.exit_code, 0) << moved.stdout << moved.stderr;
  const Json m = Json::parse(read_all(node.dir / "shots/manifest.json"));
  EXPECT_EQ(m["screenshots"][0]["image"], "store/screenshots/c.png");
  const std::string before = read_all(node.dir / "shots/manifest.json");
  // A header for 16 by 16 pixels. The explicit length of 24 is needed because the text holds zero
  // bytes, where a plain C string would end.
  write_all(node.dir / "tiny.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24) + std::string(8, '\0'));
  const auto refused = node.run({"media", "shots", "add", "tiny.png", "--caption", "small"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stdout.find("✗ not changed: the App Store wouldn't take it"), std::string::npos) << refused.stdout;
  EXPECT_EQ(read_all(node.dir / "shots/manifest.json"), before);
  EXPECT_FALSE(fs::exists(node.dir / "shots/store/screenshots/tiny.png"));
  // A picture can also be named by its file, and removing it deletes the file as well as the
  // entry.
  const auto removed = node.run({"media", "shots", "remove", "b.png"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_NE(removed.stdout.find("(deleted store/screenshots/b.png)"), std::string::npos) << removed.stdout;
  EXPECT_FALSE(fs::exists(node.dir / "shots/store/screenshots/b.png"));
}

// Serves a package over local HTTP and fetches from it with curl. The runtime script must be put
// into the app's page, while a page under docs/ must arrive byte for byte as packed.
TEST(PackerCommandLine, RunServesThePackageWithTheRuntimeInItsPagesOnly) {
  NodePacker node;
  ASSERT_EQ(node.run({"new", "runner"}).exit_code, 0);
  write_file(node.dir / "runner/docs/page.html", "<html><head></head><body>help</body></html>");
  ASSERT_EQ(node.run({"pack", "runner"}).exit_code, 0);
  core::Command c;
  c.program = "node";
  c.args = {node.script.string(), "run", "runner-1.0.0.vapp", "--no-open"};
  c.folder = node.dir.path();
  // The server runs until it is stopped, so it is started as a child with pipes; the helper that
  // waits for a script to end wouldn't return in time.
  auto child = core::start_piped_child(c);
  ASSERT_TRUE(child) << child.error();
  ::close(child->input);
  std::string seen;
  char buf[512];
  // The Ctrl-C hint is printed after the address, so once it has arrived the address is complete.
  // If the child ends early, read returns 0 and the next check fails with what was printed.
  while (seen.find("  (Ctrl-C") == std::string::npos) {
    const ssize_t n = ::read(child->output, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t at = seen.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << seen;
  const std::string base = seen.substr(at, seen.find(' ', at) - at);
  auto get = [&](const std::string& rel) {
    // curl adds a line break and the status after the body, so one comparison covers both. The
    // paths have no leading slash, so base must end in one.
    const core::Command curl = core::curl_command({"-s", "-w", "\n%{http_code}", base + rel});
    return core::run_script_with_timeout(curl, "curl", 30).value().stdout;
  };
  const std::string page = get("app/index.html");
  EXPECT_NE(page.find("/__tamlix/runtime.js"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with("\n200"));
  EXPECT_EQ(get("docs/page.html"), "<html><head></head><body>help</body></html>\n200");
  EXPECT_EQ(get("signature/checksums.json"), "not in this package\n404");
  EXPECT_NE(get("__tamlix/runtime.js").find("window.tamlix"), std::string::npos);
  ::kill(child->pid, SIGTERM);
  ::close(child->output);
  ::close(child->errors);
  ::waitpid(child->pid, nullptr, 0);
}
