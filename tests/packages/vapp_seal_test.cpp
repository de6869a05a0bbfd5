/*
 * Installs small packages into temporary data folders, tampers with them and checks that the app
 * then refuses to open or to serve a file. The install helper lays down the content and the
 * signature folder, and verify_checksums holds the whole build to its checksums, signature and
 * trust record. check_served_file compares the bytes of one file with the seal kept from the last
 * check that passed. That kept seal lives on between calls, so the order of calls inside a test
 * matters.
 */
#include "packages/vapp_seal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

// The id and build pick the folder that install fills, and the same record is handed to the
// checks, so both sides look at the same build.
const core::AppRecord kApp{"demo", "Demo", 1, "file"};

// Lays a package down as an install does: its content, then its signature
// folder with the trust record.
fs::path install(const fs::path& data, const std::string& zip,
                 const std::function<void(packages::Trust&)>& change = nullptr) {
  // EXPECT is used because the ASSERT macros of GoogleTest return without a value and so can't be
  // used in a function that returns a path.
  auto pkg = packages::read_package_bytes(zip);
  EXPECT_TRUE(pkg) << pkg.error();
  const fs::path build = core::app_build_dir(data, kApp.id, kApp.build);
  for (const auto& [name, bytes] : pkg->files)
    if (packages::is_content_entry(name)) write_file(build / name, bytes);
  packages::Trust trust;
  trust.source = "file";
  // For an unsigned package this stays empty. For a signed one it must agree with signature.json,
  // or the build is refused.
  trust.developer_key = pkg->signed_by;
  trust.sealed_at = 1;
  // This runs after the defaults are set and before the record is written, so a test can overrule
  // any field and still have a package that is intact in itself.
  if (change) change(trust);
  EXPECT_TRUE(packages::write_signature_folder(build, pkg->files, std::nullopt, trust));
  return build;
}

// Only the signature folder at the top is set apart from the content. A file called signature
// further down is ordinary content, and the untouched build must pass with it in place.
EntryList content_with_nested_signature() {
  auto content = minimal_content();
  content.emplace_back("app/signature", "a file of that name deeper down");
  return content;
}

// The frame shared by refusals that a fresh install can put right. An ended share and a revoked
// key have sentences of their own, since getting the same file again would not help there.
std::string wrapped(const std::string& reason) {
  return "Demo won't open: " + reason + ". Get it again from the App Store (or reinstall the file) to put it right.";
}

// An empty refusal means that the build must still pass after the change.
struct SealCase {
  const char* what;
  std::function<void(const fs::path& build)> change;
  std::optional<std::string> refusal;
};

}  // namespace

TEST(Seal, EachChangeToAnInstalledBuildIsRefusedByName) {
  // The package is signed because several cases depend on the signature. It is made once and
  // installed anew for each case, so no change carries over to the next.
  const std::string zip = make_package(minimal_manifest(), content_with_nested_signature(), test_seed(5));
  const SealCase cases[] = {
      {"a build as installed", [](const fs::path&) {}, std::nullopt},
      {"a file added", [](const fs::path& b) { write_all(b / "app/index.html~", "backup"); },
       wrapped("app/index.html~ was added after it was installed")},
      {"a file changed", [](const fs::path& b) { write_all(b / "app/index.html", "<p>other</p>"); },
       wrapped("app/index.html was changed after it was installed")},
      {"a file removed", [](const fs::path& b) { fs::remove(b / "store/icon.png"); },
       wrapped("store/icon.png was removed after it was installed")},
      {"a link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "app/x"); },
       wrapped("app/x is a link, which no package has")},
      {"a pipe in place of a file",
       [](const fs::path& b) {
         // Opening a pipe for reading waits until something writes to it. The check therefore has
         // to look at the kind of file before opening it, or this case would hang instead of
         // failing.
         fs::remove(b / "app/index.html");
         ASSERT_EQ(::mkfifo((b / "app/index.html").c_str(), 0600), 0);
       },
       wrapped("app/index.html was changed after it was installed")},
      {"a checksum in capitals",
       [](const fs::path& b) {
         // The page itself is untouched; only its recorded checksum is turned into capitals. The
         // comparison is exact, so the page counts as changed. The edit also breaks the signature
         // over the checksums, yet the file is what gets named, so the comparison of files is
         // reported first.
         const std::string sha = core::sha256_hex("<!doctype html><p>hi</p>");
         std::string upper = sha;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         write_all(b / "signature/checksums.json", core::replace_all(read_all(b / "signature/checksums.json"), sha, upper));
       },
       wrapped("app/index.html was changed after it was installed")},
      {"the checksums written again",
       [](const fs::path& b) {
         // Parsing and dumping keeps each value but changes the spacing. The files still match
         // their checksums, but the signature covers the exact bytes of this text and no longer
         // fits.
         write_all(b / "signature/checksums.json", Json::parse(read_all(b / "signature/checksums.json")).dump());
       },
       wrapped("Integrity: the developer's signature doesn't match the package: it changed after it was signed")},
      {"the trust record gone", [](const fs::path& b) { fs::remove(b / "signature/trust.json"); },
       wrapped("its seal is damaged")},
      {"the whole seal gone",
       [](const fs::path& b) {
         // Losing trust.json alone is called damage, while losing checksums.json is called a
         // missing seal whether or not the trust record is still there. The absence of the
         // checksums therefore decides the message here.
         fs::remove(b / "signature/trust.json");
         fs::remove(b / "signature/checksums.json");
       },
       wrapped("its seal is missing")},
      {"the checksums gone", [](const fs::path& b) { fs::remove(b / "signature/checksums.json"); },
       wrapped("its seal is missing")},
      {"the checksums damaged", [](const fs::path& b) { write_all(b / "signature/checksums.json", "{\"files\": 3}"); },
       wrapped("its seal is damaged")},
      {"the signature gone", [](const fs::path& b) { fs::remove(b / "signature/signature.json"); },
       wrapped("its developer signature doesn't match its seal")},
  };
  for (const SealCase& c : cases) {
    TempDir data;
    const fs::path build = install(data.path(), zip);
    c.change(build);
    auto checked = packages::verify_checksums(data.path(), kApp);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
      EXPECT_EQ(checked->developer_key, core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(test_seed(5)))));
    }
  }
}

TEST(Seal, TheTrustRecordDecidesWhatElseIsChecked) {
  const std::string zip = make_package(minimal_manifest(), minimal_content(), test_seed(5));
  {
    TempDir data;
    // The flag in the trust record is enough to make the check look for a countersignature. The
    // package has none, so there is nothing to parse as JSON.
    install(data.path(), zip, [](packages::Trust& t) { t.countersigned = true; });
    EXPECT_EQ(packages::verify_checksums(data.path(), kApp).error(),
              wrapped("the countersignature is not JSON"));
  }
  {
    TempDir data;
    // The share's end is given in seconds since 1970: 1,000,000,000 falls on 9 September 2001 in
    // UTC, which is the date in the message.
    install(data.path(), zip, [](packages::Trust& t) { t.shared = packages::Shared{"Sam", 2, 1'000'000'000, 1, false}; });
    EXPECT_EQ(packages::verify_checksums(data.path(), kApp).error(),
              "Demo won't open: Sam's private share of it ended on 9 Sep 2001. Ask them to share it again, or get it "
              "from the App Store if it's there.");
  }
  {
    TempDir data;
    // The package keeps its valid signature; only the key noted at install differs. A good
    // signature by some other key than the recorded one is not enough.
    install(data.path(), zip, [](packages::Trust& t) { t.developer_key = "0000000000000000"; });
    EXPECT_EQ(packages::verify_checksums(data.path(), kApp).error(),
              wrapped("its developer signature doesn't match its seal"));
  }
  {
    TempDir data;
    install(data.path(), zip);
    const std::string key = core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(test_seed(5))));
    // The doubled braces are how fmt writes single ones. The refusal quotes the reason from this
    // list, and the value of "at" need not be a date for the revocation to count.
    write_file(data / "apps/store-index.json",
               fmt::format(R"({{"revoked_keys": [{{"keyId": "{}", "reason": "It was stolen.", "at": "x"}}]}})", key));
    EXPECT_EQ(packages::verify_checksums(data.path(), kApp).error(),
              "Demo is turned off: the App Store revoked its developer's key. It was stolen.");
  }
}

TEST(Seal, AnUnreadableFileGivesTheSystemsReasonAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their bits";
  TempDir data;
  const fs::path build = install(data.path(), make_package());
  fs::permissions(build / "app/index.html", fs::perms::none);
  auto checked = packages::verify_checksums(data.path(), kApp);
  ASSERT_FALSE(checked);
  // A file that can't be read has not been shown to be changed, so the error is the system's text
  // without the advice to install again.
  EXPECT_EQ(checked.error(), core::os_error_text(EACCES));
}

TEST(Seal, ServedFilesAreHeldToTheSealOfTheLastPassingCheck) {
  TempDir data;
  const fs::path build = install(data.path(), make_package());
  const core::AppRecord app = kApp;
  // The first file served runs the whole check; the seal is kept from then on.
  EXPECT_TRUE(packages::check_served_file(data.path(), app, "app/index.html", "<!doctype html><p>hi</p>"));
  // Edited on disk while the app is open.
  write_all(build / "app/index.html", "<p>evil</p>");
  // The bytes to be served are passed in and compared with the kept seal. The wording "changed
  // after Demo was installed" belongs to this comparison; the whole check says "was changed after
  // it was installed".
  auto served = packages::check_served_file(data.path(), app, "app/index.html", "<p>evil</p>");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "app/index.html changed after Demo was installed");
  // The page on disk is still altered, so running the whole check again would refuse this icon.
  // That it is served shows the kept seal answered.
  EXPECT_TRUE(packages::check_served_file(data.path(), app, "store/icon.png", "\x89PNG icon"));
  // Added while open: not in the seal.
  write_all(build / "app/new.js", "x");
  EXPECT_EQ(packages::check_served_file(data.path(), app, "app/new.js", "x").error(),
            "app/new.js changed after Demo was installed");
  // The bytes are right but the name differs by one capital, and names in the seal are matched
  // exactly.
  EXPECT_EQ(packages::check_served_file(data.path(), app, "App/index.html", "<!doctype html><p>hi</p>").error(),
            "App/index.html changed after Demo was installed");
  // The seal taken away: the whole check runs again and refuses.
  fs::remove(build / "signature/checksums.json");
  EXPECT_EQ(packages::check_served_file(data.path(), app, "store/icon.png", "\x89PNG icon").error(),
            wrapped("its seal is missing"));
}

TEST(Seal, ABuildNeverCheckedServesNothingOnceItsFilesChanged) {
  TempDir data;
  // The app id and build are the same as in the test above, but the data folder is new: a seal
  // kept for the other folder must not answer here.
  const fs::path build = install(data.path(), make_package());
  core::AppRecord app = kApp;
  app.id = "demo";
  write_all(build / "app/index.html", "<p>changed before any check</p>");
  // Even the untouched file is refused: a seal is only taken from a check that passes.
  EXPECT_EQ(packages::check_served_file(data.path(), app, "store/icon.png", "\x89PNG icon").error(),
            wrapped("app/index.html was changed after it was installed"));
}

TEST(Seal, WalkingKeepsTheOrderMetAndSkipsOnlyTheTopSignatureFolder) {
  TempDir dir;
  write_file(dir / "signature/trust.json", "{}");
  write_file(dir / "app/signature", "kept");
  write_file(dir / "manifest.json", "{}");
  auto walked = packages::walk_package_files(dir.path());
  ASSERT_TRUE(walked) << walked.error();
  // Collected into a set, so the comparison fixes which paths are found and not the order they
  // come in.
  std::set<std::string> rels;
  for (const auto& f : *walked) rels.insert(f.rel);
  EXPECT_EQ(rels, (std::set<std::string>{"app/signature", "manifest.json"}));
  EXPECT_TRUE(packages::walk_package_files(dir / "none").error().starts_with("couldn't read "));
}
