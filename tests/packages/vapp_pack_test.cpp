/*
 * Packs small app folders into .vapp files and checks the package handed back, the bytes on disk
 * and the wording of refusals. A test lays out a good folder with write_app, spoils it where
 * needed, then calls pack_app_folder with or without a signer. The signer receives the checksums
 * text and returns the signature text or an error, which also gives a test a moment in the middle
 * of packing to act from. A refused pack must leave no file at the output path, even where one
 * stood before.
 */
#include "packages/vapp_pack.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "packages/developer_key.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

// Names from files come first and those from streamed after them, with no sorting across the two,
// so an expected list depends on which of them holds an entry.
std::vector<std::string> names_in(const packages::Package& pkg) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : pkg.files) out.push_back(name);
  for (const auto& [name, entry] : pkg.streamed) out.push_back(name);
  return out;
}

// The refusal is the whole error text, compared for equality, so one changed word in a message
// fails its case. The change runs on the folder after write_app has filled it.
struct PackCase {
  const char* what;
  std::function<void(const fs::path& folder)> change;
  std::string refusal;
};

}  // namespace

TEST(Packing, AFolderPacksIntoAPackageThatReadsBack) {
  TempDir dir;
  write_app(dir / "app");
  // Two of these names are ones a package itself uses: the planted signature must not be carried
  // in, while mimetype still appears once in the result. The others are skipped without a refusal,
  // unlike an ordinary stray file such as README.md, which a later test expects to be refused.
  for (const char* junk : {".git/config", ".DS_Store", "old.vapp", "mimetype", "signature/signature.json", "app/.hidden"})
    write_file(dir / "app" / junk, "junk");
  auto pkg = packages::pack_app_folder(dir / "app", dir / "out.vapp");
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(names_in(*pkg), (std::vector<std::string>{"app/index.html", "manifest.json", "mimetype",
                                                       "signature/checksums.json", "store/icon.png"}));
  EXPECT_EQ(pkg->signed_by, std::nullopt);
  EXPECT_EQ(pkg->files.at("manifest.json"), minimal_manifest().dump(2) + "\n");
  // A ZIP file begins with a local header of 30 fixed bytes followed by the entry's name, so the
  // eight bytes from offset 30 spell the name of the first entry.
  const std::string once = read_all(dir / "out.vapp");
  // Entries in plan order.
  EXPECT_EQ(once.substr(30, 8), "mimetype");
  // Packing an unchanged folder must be repeatable: the output name differs here, yet the bytes
  // have to be equal.
  auto again = packages::pack_app_folder(dir / "app", dir / "again.vapp");
  ASSERT_TRUE(again);
  EXPECT_EQ(read_all(dir / "again.vapp"), once);
}

TEST(Packing, WithASignerTheOwnersKeySignsIt) {
  TempDir dir;
  write_app(dir / "app");
  const fs::path data = dir / "data";
  packages::Signer signer = [&](std::string_view sums) { return packages::sign_with_owner_key(data, sums); };
  auto pkg = packages::pack_app_folder(dir / "app", dir / "out.vapp", signer);
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_TRUE(pkg->files.contains("signature/signature.json"));
  // The key is asked for after the packing, so this holds only if make_signing_key gives back the
  // key already kept in data instead of making a new one.
  EXPECT_EQ(pkg->signed_by,
            core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(packages::make_signing_key(data).value()))));
  // The first pack left a good out.vapp at this path, so its absence below shows that a failing
  // signer also costs the earlier file. The signer's own error comes through word for word.
  auto refused = packages::pack_app_folder(dir / "app", dir / "out.vapp",
                                           [](std::string_view) -> Result<std::string> { return fail("no key here"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no key here");
  EXPECT_FALSE(fs::exists(dir / "out.vapp"));
}

TEST(Packing, EachRefusalLeavesNothingAtTheOutput) {
  const PackCase cases[] = {
      {"no manifest", [](const fs::path& f) { fs::remove(f / "manifest.json"); },
       "that folder has no manifest.json, so it isn't an app yet"},
      {"a manifest that is a folder",
       [](const fs::path& f) {
         // Something named manifest.json still exists after this, so a bare test for existence
         // would pass; a folder has to count as no manifest.
         fs::remove(f / "manifest.json");
         fs::create_directory(f / "manifest.json");
       },
       "that folder has no manifest.json, so it isn't an app yet"},
      {"a link", [](const fs::path& f) { fs::create_symlink("/etc/hostname", f / "app/host"); },
       "app/host is a link: copy the file itself into the folder"},
      {"a linked folder", [](const fs::path& f) { fs::create_directory_symlink("/etc", f / "store/etc"); },
       "store/etc is a link: copy the file itself into the folder"},
      {"names the package cannot hold",
       [](const fs::path& f) {
         // Both bad names are reported in one message. README.md leads although it is written
         // second, which fits byte order, where a capital R comes before a small a.
         write_file(f / "app/My Photo.png", "p");
         write_file(f / "README.md", "r");
       },
       "Path rules: README.md is not under app/, docs/, agent/, store/, locales/, native/ or signature/; app/My "
       "Photo.png has a character outside [A-Za-z0-9._-] (call it app/My-Photo.png)"},
      {"nine bad names",
       [](const fs::path& f) {
         // The message spells out six names and counts the others: top0 to top5 are listed, and 9
         // - 6 = 3 gives "and 3 more".
         for (int i = 0; i < 9; ++i) write_file(f / fmt::format("top{}.txt", i), "x");
       },
       "Path rules: top0.txt is not under app/, docs/, agent/, store/, locales/, native/ or signature/; top1.txt is "
       "not under app/, docs/, agent/, store/, locales/, native/ or signature/; top2.txt is not under app/, docs/, "
       "agent/, store/, locales/, native/ or signature/; top3.txt is not under app/, docs/, agent/, store/, locales/, "
       "native/ or signature/; top4.txt is not under app/, docs/, agent/, store/, locales/, native/ or signature/; "
       "top5.txt is not under app/, docs/, agent/, store/, locales/, native/ or signature/; and 3 more"},
      {"a manifest that is not JSON", [](const fs::path& f) { write_all(f / "manifest.json", "{"); },
       "manifest.json is not JSON: EOF while parsing an object at line 1 column 1"},
      {"a long name",
       [](const fs::path& f) {
         Json m = minimal_manifest();
         m["name"] = std::string(31, 'n');
         write_all(f / "manifest.json", m.dump());
       },
       "manifest.json: name is 31 characters; 30 at most"},
      {"a version with a leading zero",
       [](const fs::path& f) {
         Json m = minimal_manifest();
         m["version"] = "1.02.0";
         write_all(f / "manifest.json", m.dump());
       },
       "manifest.json: version must look like 1.0.0, not 1.02.0"},
      {"an empty paragraph",
       [](const fs::path& f) {
         Json m = minimal_manifest();
         m["description"] = {""};
         write_all(f / "manifest.json", m.dump());
       },
       "manifest.json: description is a list of one or more paragraphs (strings)"},
      {"a manifest the reader refuses",
       [](const fs::path& f) {
         // The path is well formed, but nothing in the folder has that name, so only a look at the
         // package's entries can catch it.
         Json m = minimal_manifest();
         m["icon"] = "store/missing.png";
         write_all(f / "manifest.json", m.dump());
       },
       "icon: store/missing.png is not in the package"},
  };
  for (const PackCase& c : cases) {
    TempDir dir;
    write_app(dir / "app");
    c.change(dir / "app");
    // An older file is put at the output first; without it, the last check in this loop would also
    // pass for a packer that never touched the path.
    write_all(dir / "out.vapp", "an older package");
    auto pkg = packages::pack_app_folder(dir / "app", dir / "out.vapp");
    ASSERT_FALSE(pkg) << c.what;
    EXPECT_EQ(pkg.error(), c.refusal) << c.what;
    EXPECT_FALSE(fs::exists(dir / "out.vapp")) << c.what;
  }
}

TEST(Packing, AFileThatChangesWhileItIsPackedIsCaught) {
  TempDir dir;
  write_app(dir / "app");
  // The signer runs between the two passes over the files.
  auto pkg = packages::pack_app_folder(dir / "app", dir / "out.vapp", [&](std::string_view) -> Result<std::string> {
    // The text being signed already holds the checksum of the old page, so the second pass must
    // notice that the bytes it reads are different. The signer then reports success, which means
    // the refusal cannot come from signing.
    write_all(dir / "app/app/index.html", "<!doctype html><p>hi, and more</p>");
    return std::string("{}");
  });
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error(), "app/index.html changed while it was being packed; pack it again");
  EXPECT_FALSE(fs::exists(dir / "out.vapp"));
}

TEST(Packing, ChecksumsTextAndTheFolderWalk) {
  // The pairs keep the caller's order: mimetype stays ahead of manifest.json, which sorting would
  // swap.
  EXPECT_EQ(packages::checksums_json({{"mimetype", "aa"}, {"manifest.json", "bb"}}),
            "{\n  \"algorithm\": \"sha256\",\n  \"files\": {\n    \"mimetype\": \"aa\",\n    \"manifest.json\": \"bb\"\n  }\n}\n");
  TempDir dir;
  EXPECT_TRUE(packages::walk_app_folder(dir / "none").error().starts_with("the folder: "));
}
