// Private shares between data folders: the owner's copy makes one from an
// app he installed, the people named by their codes open it, anyone else
// cannot, and any change to the file or its list of people is caught.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "apps/app_list.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "apps/trust_text.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "packages/developer_key.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_seal.hpp"
#include "packages/vapp_share.hpp"
#include "packages/package_fixtures.hpp"
#include "purchases/app_share.hpp"
#include "purchases/share_commands.hpp"
#include "support/test_support.hpp"

namespace tamlix {
namespace {

namespace fs = std::filesystem;
using purchases::PersonIn;
using test::Json;

const std::string kPage = "<!doctype html><p>the journal page</p>";
// The two texts lie on either side of the length at which encryption starts. The 16-byte one is
// stored as 32 bytes, its own 16 and a 16-byte tag.
const std::string kFifteen = "fifteen bytes!!";   // stays plain
const std::string kSixteen = "sixteen bytes!!!";  // encrypted

test::EntryList journal_content() {
  return {{"app/index.html", kPage}, {"app/tiny.txt", kFifteen}, {"app/six.txt", kSixteen},
          {"store/icon.png", "\x89PNG icon bytes, not encrypted"}};
}

// The spaces around the publisher's name are there to be trimmed: the share has to say "Ana".
Json journal_manifest() {
  Json m = test::minimal_manifest();
  m["id"] = "journal";
  m["name"] = "Journal";
  m["publisher"]["name"] = "  Ana  ";
  return m;
}

// One person's Tamlix, which here is no more than a data folder. The device key lives in that
// folder, so two Copy values with the same path are the same person. code() takes the result
// unchecked and needs a folder that can be written.
struct Copy {
  fs::path data;
  std::string code() const { return *purchases::share_my_code(data); }
};

// The owner's folder starts each test with the journal app installed and signed by his own key,
// while Bea and Cai start with nothing. The tests make a share from the owner's side and then
// either read the file's bytes, install it as a recipient, or look at the owner's record of
// shares.
class PrivateShare : public ::testing::Test {
 protected:
  test::TempDir tmp;
  Copy owner{tmp / "owner"}, bea{tmp / "bea"}, cai{tmp / "cai"};
  fs::path home = tmp / "home";
  fs::path downloads = tmp / "home/Downloads";

  void SetUp() override { install_own(journal_manifest()); }

  // The owner's own app, signed with his developer key, as an install leaves it.
  void install_own(const Json& manifest, test::EntryList content = journal_content()) {
    auto key = packages::make_signing_key(owner.data);
    // A fatal assertion leaves only this function. When SetUp made the call, the test body is
    // skipped; when a test body made it, the test carries on after the call.
    ASSERT_TRUE(key) << key.error();
    auto pkg = packages::read_package_bytes(test::make_package(manifest, std::move(content), *key));
    ASSERT_TRUE(pkg) << pkg.error();
    auto installed = apps::install_package(owner.data, home, *pkg, "file", {});
    ASSERT_TRUE(installed) << installed.error();
  }

  // Shares the journal from the owner's folder into Downloads. Passing nullopt for the days makes
  // a share with no end date, which is not the same as leaving the argument out: that gives 30
  // days.
  Result<purchases::ShareMade> share(std::vector<PersonIn> people, std::optional<std::int64_t> days = 30) {
    return purchases::make_share(owner.data, home, "journal", people, days, downloads);
  }

  // A function that returns a value can't use ASSERT, so a package that won't read is noted as a
  // failure and an empty one comes back. A later files.at() then throws, and the test still fails.
  static packages::Package read_back(const std::string& bytes) {
    auto pkg = packages::read_package_bytes(bytes);
    EXPECT_TRUE(pkg) << pkg.error();
    return pkg ? std::move(*pkg) : packages::Package{};
  }

  // What a recipient's copy does with the file: checks the share, finds
  // itself on it and opens every encrypted file.
  static Result<std::map<std::string, std::string>> open_as(const Copy& who, const std::string& bytes) {
    const packages::Package pkg = TAMLIX_TRY(packages::read_package_bytes(bytes));
    // The share is checked against the package before its list of people is used, so a changed
    // list stops here and no key is tried.
    const packages::ReceivedShare share = TAMLIX_TRY(packages::read_share(pkg, pkg.files.at("signature/share.json")));
    const packages::DeviceKey device = TAMLIX_TRY(packages::load_or_make_device_key(who.data));
    const Json encryption = Json::parse(pkg.files.at("signature/encryption.json"));
    const std::string key_id = encryption["keys"][0]["id"];
    for (const auto& r : share.recipients) {
      if (r.install_id != device.install_id) continue;
      // The content key was sealed together with the app's id, the number 1 and the key id, and it
      // opens only when the same three are given again. This helper therefore works for the
      // journal's first build only.
      const std::string content = TAMLIX_TRY(packages::open_sealed_key(
          device, packages::share_key_info("journal", 1, key_id), r.keys.at(key_id)));
      std::map<std::string, std::string> out;
      // Only files listed in encryption.json are opened, so a file stored plain is missing from
      // the result. Each has its own nonce, and the path goes into the decryption as well.
      for (const auto& [path, f] : encryption["files"].items())
        out[path] = TAMLIX_TRY(packages::decrypt_file(content, *core::base64_decode(f["nonce"].get<std::string>()),
                                                      path, pkg.files.at(path)));
      return out;
    }
    // Reached when no recipient has this folder's install id. The text is the helper's own, not
    // the one the program shows.
    return fail("not on the list");
  }
};

TEST_F(PrivateShare, ThePeopleNamedOpenItAndNobodyElse) {
  // Cai's name is left blank on purpose: the record has to call him "Person 2", after his place in
  // the list.
  auto made = share({{"Bea", bea.code()}, {"", cai.code()}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->file_name, "journal-1.0.0-private.vapp");
  EXPECT_EQ(made->people, 2u);
  EXPECT_TRUE(made->encrypted);
  const std::string bytes = test::read_all(made->path);

  const auto pkg = read_back(bytes);
  EXPECT_EQ(pkg.files.at("app/tiny.txt"), kFifteen);
  EXPECT_EQ(pkg.files.at("app/six.txt").size(), 32u);
  EXPECT_NE(pkg.files.at("app/index.html"), kPage);
  EXPECT_EQ(pkg.files.at("store/icon.png"), "\x89PNG icon bytes, not encrypted");
  const Json sums = Json::parse(pkg.files.at("signature/checksums.json"))["files"];
  ASSERT_GE(sums.size(), 2u);
  // Sorted by name, manifest.json would come before mimetype, so this holds only with a JSON type
  // that keeps the order of the file.
  EXPECT_EQ(sums.begin().key(), "mimetype");
  EXPECT_EQ(std::next(sums.begin()).key(), "manifest.json");
  // The checksum is taken over the encrypted bytes as stored, so the package can be checked
  // without any key.
  EXPECT_EQ(sums["app/six.txt"], core::sha256_hex(pkg.files.at("app/six.txt")));

  auto share_read = packages::read_share(pkg, pkg.files.at("signature/share.json"));
  ASSERT_TRUE(share_read) << share_read.error();
  EXPECT_EQ(share_read->by, "Ana");
  ASSERT_TRUE(share_read->expires_at);
  // Both times are in seconds: 30 days are 2,592,000.
  EXPECT_EQ(*share_read->expires_at - share_read->issued_at, 30 * 86'400);
  // Two people, two one-time keys: their sealed keys differ.
  EXPECT_NE(share_read->recipients[0].keys.begin()->second, share_read->recipients[1].keys.begin()->second);

  for (const Copy* who : {&bea, &cai}) {
    auto opened = open_as(*who, bytes);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->at("app/index.html"), kPage);
    EXPECT_EQ(opened->at("app/six.txt"), kSixteen);
    EXPECT_FALSE(opened->contains("app/tiny.txt"));
  }
  // Dan has a data folder and a device key like the others, but the share doesn't name him.
  Copy dan{tmp / "dan"};
  auto refused = open_as(dan, bytes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not on the list");

  // On record, with the names as given.
  const auto people = purchases::people_shared_with(owner.data, "journal");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].name, "Bea");
  EXPECT_EQ(people[1].name, "Person 2");
  const Json record = purchases::read_shares(owner.data).at(0);
  EXPECT_EQ(record["file"], made->path);
  EXPECT_EQ(record["expiresAt"], *made->expires_at);
  EXPECT_TRUE(purchases::check_share_file(owner.data, made->path));
  // Only a file that a share on record points to is accepted; lying in Downloads next to one is
  // not enough.
  EXPECT_FALSE(purchases::check_share_file(owner.data, (downloads / "other.vapp").string()));
}

// The file as the people it names install it: opened with their own key,
// checked again at every opening, and refused everywhere else.
TEST_F(PrivateShare, InstalledOpenedByThePeopleNamed) {
  auto made = share({{"Bea", bea.code()}}, 7);
  ASSERT_TRUE(made) << made.error();
  // Installing takes two steps: preparing gives a listing with the trust text to show, and its
  // token is what the install then takes.
  auto listing = apps::prepare_package_path(bea.data, home, made->path, std::nullopt, "file", {});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_NE(listing->trust.find("Shared privately by Ana"), std::string::npos) << listing->trust;
  auto installed = apps::install_prepared(bea.data, home, listing->token);
  ASSERT_TRUE(installed) << installed.error();
  const fs::path build = apps::app_build_dir(bea.data, *installed);
  // The build folder holds the opened text, not the sealed bytes, so later checks compare against
  // what was decrypted at install.
  EXPECT_EQ(test::read_all(build / "app/index.html"), kPage);
  EXPECT_EQ(test::read_all(build / "app/six.txt"), kSixteen);
  EXPECT_TRUE(apps::check_app_may_launch(bea.data, *installed));
  const core::AppRecord record{installed->id, installed->name, installed->build, installed->source};
  EXPECT_TRUE(packages::check_served_file(bea.data, record, "app/index.html", kPage));
  // What is checked is the content about to be served, not the file on disk, so a single added
  // space is enough for a refusal.
  EXPECT_FALSE(packages::check_served_file(bea.data, record, "app/index.html", kPage + " "));
  const auto trust = packages::read_trust(build);
  ASSERT_TRUE(trust && trust->shared);
  EXPECT_TRUE(trust->shared->encrypted);
  EXPECT_EQ(trust->shared->people, 1u);
  // Shared with him, so not his to share on.
  EXPECT_EQ(apps::share_refusal(bea.data, *installed), "Journal was shared with you: only the person who made it can share it");

  // A byte of an opened file changed on disk: the next opening says so.
  test::write_file(build / "app/six.txt", "sixteen bytes!!?");
  auto refused = apps::check_app_may_launch(bea.data, *installed);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("app/six.txt was changed after it was installed"), std::string::npos) << refused.error();

  // Someone it doesn't name, developer mode or not.
  ASSERT_TRUE(apps::write_developer_mode(cai.data, true));
  auto other = apps::prepare_package_path(cai.data, home, made->path, std::nullopt, "file", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), packages::not_shared_here_text("Journal"));
}

TEST_F(PrivateShare, AChangedByteIsCaught) {
  auto made = share({{"Bea", bea.code()}}, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->expires_at);
  const std::string bytes = test::read_all(made->path);
  // One byte of a stored file: the zip's own CRC catches it, and with the CRC
  // made to fit, the package's checksums do.
  std::string changed = bytes;
  // The small file is neither encrypted nor compressed, so its text can be found in the zip as it
  // stands.
  const auto at = changed.find(kFifteen);
  ASSERT_NE(at, std::string::npos);
  changed[at] ^= 1;
  EXPECT_EQ(packages::read_package_bytes(changed).error(), "Container: app/tiny.txt's CRC-32 is wrong");
  {
    // The package is written anew, which gives the altered file a CRC that fits. The entries go
    // back in the order of a real package: mimetype and manifest.json first, the signature files
    // last. Only the checksum is then left to disagree.
    packages::Package pkg = read_back(bytes);
    pkg.files["app/tiny.txt"][0] ^= 1;
    test::EntryList entries{{"mimetype", pkg.files.at("mimetype")}, {"manifest.json", pkg.files.at("manifest.json")}};
    for (const auto& [name, data] : pkg.files)
      if (name != "mimetype" && name != "manifest.json" && !name.starts_with("signature/")) entries.emplace_back(name, data);
    for (const char* name : {"signature/checksums.json", "signature/signature.json", "signature/encryption.json",
                             "signature/share.json"})
      entries.emplace_back(name, pkg.files.at(name));
    EXPECT_EQ(packages::read_package_bytes(packages::write_zip_container(entries)).error(),
              "Integrity: app/tiny.txt doesn't match its checksum");
  }
  // The list of people re-encoded, the signature kept.
  packages::Package pkg = read_back(bytes);
  // The payload is base64 text inside share.json with its own signature beside it. Naming another
  // device and encoding it again leaves the package's files and checksums as they were, so only
  // that signature can show the change.
  Json share = Json::parse(pkg.files.at("signature/share.json"));
  Json payload = Json::parse(*core::base64_decode(share["payload"].get<std::string>()));
  payload["recipients"][0]["installId"] = "dev-000000000000000000000000";
  share["payload"] = core::base64_encode(payload.dump());
  auto read = packages::read_share(pkg, share.dump());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "This private share is damaged: its list of people was changed after it was signed");
}

// The file as another program sees it: a plain zip whose checksums and
// signatures openssl and Python agree with.
TEST_F(PrivateShare, OpensslAndPythonAgreeWithTheFile) {
  auto made = share({{"Bea", bea.code()}});
  ASSERT_TRUE(made) << made.error();
  const fs::path script = tmp / "check.py";
  // Two signatures are checked: one over the bytes of checksums.json, the other over the decoded
  // payload of share.json. The payload also holds the SHA-256 of checksums.json, which ties the
  // list of people to this very package. The key id is the first 16 hex digits of the SHA-256 of
  // the public key in DER form. The test needs python3 and openssl on the machine.
  test::write_file(script, R"PY(
import base64, hashlib, json, subprocess, sys, tempfile, zipfile, os
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names[0] == "mimetype" and names[1] == "manifest.json", names
assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())
assert names[-1] == "signature/share.json", names
sums_bytes = z.read("signature/checksums.json")
sums = json.loads(sums_bytes)["files"]
for name, digest in sums.items():
    assert hashlib.sha256(z.read(name)).hexdigest() == digest, name
sig = json.loads(z.read("signature/signature.json"))
share = json.loads(z.read("signature/share.json"))
payload = base64.b64decode(share["payload"])
assert json.loads(payload)["checksums"] == hashlib.sha256(sums_bytes).hexdigest()
d = tempfile.mkdtemp()
der = base64.b64decode(sig["publicKey"])
assert hashlib.sha256(der).hexdigest()[:16] == sig["keyId"] == share["keyId"]
pem = "-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(der).decode() + "\n-----END PUBLIC KEY-----\n"
open(os.path.join(d, "key.pem"), "w").write(pem)
for name, data, signature in (("sums", sums_bytes, sig["signature"]), ("payload", payload, share["signature"])):
    open(os.path.join(d, name), "wb").write(data)
    open(os.path.join(d, name + ".sig"), "wb").write(base64.b64decode(signature))
    subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", os.path.join(d, "key.pem"), "-rawin",
                    "-in", os.path.join(d, name), "-sigfile", os.path.join(d, name + ".sig")],
                   check=True, stdout=subprocess.DEVNULL)
print("ok")
)PY");
  const std::string command = "python3 " + script.string() + " " + made->path + " > " + (tmp / "out").string();
  // A failed assert in the script, or an openssl that exits with an error, ends Python with a
  // non-zero status. openssl's own output is thrown away, so "ok" is all that the file holds.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::read_all(tmp / "out"), "ok\n");
}

TEST_F(PrivateShare, CodesAndListsAreReadAsPeoplePasteThem) {
  const std::string code = bea.code();
  // 84 characters are 11 for "zorvshare1.", 28 for the install id, one dot and 44 for the key. The
  // substr calls below take the code apart at these places.
  ASSERT_EQ(code.size(), 84u);
  EXPECT_EQ(bea.code(), code);  // the device key is kept
  const std::string id = code.substr(11, 28);
  const std::string key = code.substr(40);
  // A refusal quotes at most the first 24 characters of what was pasted, then an ellipsis; "short"
  // is quoted whole.
  const std::string shown = code.substr(0, 24) + "…";
  const std::string not_a_code = shown + " isn't a sharing code: it starts zorvshare1. and is in Settings → Apps & "
                                         "stores of their Tamlix";
  struct Case {
    std::vector<PersonIn> people;
    std::optional<std::int64_t> days;
    std::string refusal;  // empty: taken
  };
  // Line breaks, spaces and a tab inside the code, as a mail program might wrap it, have to be
  // dropped before it is read.
  const std::string wrapped = code.substr(0, 30) + "\n  " + code.substr(30, 30) + " \t" + code.substr(60);
  // Blank entries are skipped, and a list of nothing else counts as empty. Both ends of the range,
  // 1 and 365 days, are taken, while 0 and 366 are not. An id of 27 or 29 characters doesn't look
  // like a code at all. Cut to 80 characters the code keeps its prefix and id, and the key alone
  // is too short, so the message adds that the code was cut. A repeated code is reported by the
  // later entry, here "Person 2" because its name is blank.
  const std::vector<Case> cases = {
      {{{"Bea", wrapped}}, 30, ""},
      {{{"", "  "}, {"Bea", code}}, 1, ""},
      {{{"Bea", code}}, 365, ""},
      {{{"Bea", code}}, 0, "a share lasts 1 to 365 days, or has no end date"},
      {{{"Bea", code}}, 366, "a share lasts 1 to 365 days, or has no end date"},
      {{}, 30, "add at least one person's sharing code"},
      {{{"Bea", " "}}, 30, "add at least one person's sharing code"},
      {{{"Bea", "ZORVSHARE1" + code.substr(10)}}, 30,
       "ZORVSHARE1" + code.substr(10, 14) + "… isn't a sharing code: it starts zorvshare1. and is in Settings → "
                                            "Apps & stores of their Tamlix"},
      {{{"Bea", "zorvshare1." + id.substr(0, 27) + "." + key}}, 30, not_a_code},
      {{{"Bea", "zorvshare1." + id + "0." + key}}, 30, not_a_code},
      {{{"Bea", code + "="}}, 30, not_a_code},
      {{{"Bea", "short"}}, 30, "short isn't a sharing code: it starts zorvshare1. and is in Settings → Apps & stores "
                                "of their Tamlix"},
      {{{"Bea", code.substr(0, 80)}}, 30, not_a_code + ": the code is cut short or mistyped; copy it again"},
      {{{"Bea", code}, {"", code}}, 30, "Person 2's sharing code is on the list twice"},
  };
  for (const Case& c : cases) {
    auto made = share(c.people, c.days);
    if (c.refusal.empty()) {
      EXPECT_TRUE(made) << made.error();
    } else {
      ASSERT_FALSE(made) << c.refusal;
      EXPECT_EQ(made.error(), c.refusal);
    }
  }
  // A 60-character name is kept whole, a 61st character cut.
  const std::string sixty(60, 'n');
  // Cai is new to this app, so he comes last among the people, after Bea from the cases above.
  ASSERT_TRUE(share({{sixty + "x", cai.code()}}));
  EXPECT_EQ(purchases::people_shared_with(owner.data, "journal").back().name, sixty);
}

TEST_F(PrivateShare, TwentyFivePeopleAtMostOverAllShares) {
  std::vector<Copy> copies;
  std::vector<PersonIn> people;
  // Each code comes from its own data folder, so these are 26 different devices. The limit counts
  // install ids, not names.
  for (int i = 0; i < 26; ++i) {
    copies.push_back(Copy{tmp / fmt::format("p{}", i)});
    people.push_back({fmt::format("P{}", i), copies.back().code()});
  }
  // 26 in one share are refused outright. With the last one taken off, the same list of 25 is just
  // within the limit.
  auto too_many = share(people);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "a private share is for up to 25 people, so it stays private. To reach more, submit "
                              "it to the App Store.");
  people.pop_back();
  ASSERT_TRUE(share(people));
  // The same people again (a new build, say) do not count twice; one more does.
  ASSERT_TRUE(share({people[3], people[7]}));
  // Bea alone is a short list, but with the 25 on record she would be the 26th.
  auto one_more = share({{"Bea", bea.code()}});
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), "Journal has been shared privately with 25 people already; private sharing stops at 25 "
                              "people so it stays private. To reach more people, submit it to the App Store.");
}

// Two shares made at once for 13 different people each: the record of one
// is checked against the other's, so together they never pass 25.
TEST_F(PrivateShare, SharesMadeAtOnceKeepTheLimit) {
  std::vector<std::vector<PersonIn>> lists(2);
  for (int i = 0; i < 26; ++i) {
    Copy person{tmp / fmt::format("q{}", i)};
    lists[static_cast<std::size_t>(i % 2)].push_back({fmt::format("Q{}", i), person.code()});
  }
  // The two shares go to different folders, so they can't get in each other's way over the file
  // name, and the limit is the only reason left to refuse one.
  auto first = std::async(std::launch::async, [&] {
    return purchases::make_share(owner.data, home, "journal", lists[0], 30, tmp / "d1");
  });
  auto second = std::async(std::launch::async, [&] {
    return purchases::make_share(owner.data, home, "journal", lists[1], 30, tmp / "d2");
  });
  const auto a = first.get(), b = second.get();
  // Exactly one may succeed, as 13 and 13 make 26. Which one it is depends on the threads, so the
  // checks below must hold either way.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(purchases::read_shares(owner.data).size(), 1u);
  EXPECT_EQ(purchases::people_shared_with(owner.data, "journal").size(), 13u);
  const auto& refused = a ? b : a;
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Journal has been shared privately with 13 people already")) << refused.error();
}

TEST_F(PrivateShare, WhatStandsInDownloads) {
  const fs::path target = downloads / "journal-1.0.0-private.vapp";
  ASSERT_TRUE(share({{"Bea", bea.code()}}));
  // An earlier package of that name is replaced.
  ASSERT_TRUE(share({{"Bea", bea.code()}}));
  fs::remove(target);
  // A folder stands under the package's own name. It must be refused, not replaced, and so must
  // the text file after it, whose content has to stay as it was.
  fs::create_directories(target);
  auto folder = share({{"Bea", bea.code()}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), target.string() + " is already there and isn't a package; move it first");
  fs::remove(target);
  test::write_file(target, "notes");
  auto text = share({{"Bea", bea.code()}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), target.string() + " is already there and isn't a package; move it first");
  EXPECT_EQ(test::read_all(target), "notes");
  // Refused shares leave no record.
  EXPECT_EQ(purchases::read_shares(owner.data).size(), 2u);
  // A share that can't be put on record never reaches Downloads: every file
  // out there counts against the limit of people.
  fs::remove(target);
  // The list of shares is moved aside and a folder with something in it takes its place, so the
  // new record can't be written there. The share must fail before its file appears.
  const fs::path list = purchases::shares_path(owner.data);
  fs::rename(list, tmp / "shares.json");
  fs::create_directories(list / "in-the-way");
  ASSERT_FALSE(share({{"Bea", bea.code()}}));
  EXPECT_FALSE(fs::exists(target));
}

// The most the heap grew by while `work` ran. Under the address sanitizer
// every allocation is counted (freed memory it holds back would hide nothing
// and count as held); elsewhere the process's peak resident size is read.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator calls, which GCC's own headers do not declare.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
// The hooks stay in place once installed, so this flag decides whether an allocation is counted.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0}, peak{0};
// Raises the peak with a compare-and-swap loop, as several threads may allocate at once. A failed
// swap loads the newer peak into `seen`, and the loop ends as soon as that is no lower than `now`.
// Nothing in here may allocate, or the hook would call itself.
void on_malloc(const volatile void*, std::size_t size) {
  if (!counting) return;
  const std::int64_t now = live += static_cast<std::int64_t>(size);
  for (std::int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
}
void on_free(const volatile void* p) {
  // The hook gets only the pointer, so the size has to be asked for. Freeing memory from before
  // the count takes `live` below zero, which is why it is signed.
  if (counting) live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}
std::int64_t heap_growth(const std::function<void()>& work) {
  // Static, so the hooks go in once per process; a second pair would count each allocation twice.
  // Zero means that they could not be installed.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  EXPECT_NE(installed, 0);
  live = 0;
  peak = 0;
  counting = true;
  work();
  counting = false;
  return peak;
}
#else
// Finds the line that starts with the key. atoll skips the blanks before the number and stops at
// the unit after it. A missing line gives 0.
std::int64_t status_kib(std::string_view key) {
  for (std::string_view line : core::split_lines(test::read_all("/proc/self/status")))
    if (line.starts_with(key)) return std::atoll(std::string(line.substr(key.size())).c_str());
  return 0;
}
std::int64_t heap_growth(const std::function<void()>& work) {
  test::write_all("/proc/self/clear_refs", "5");  // the peak starts again from now
  const std::int64_t before = status_kib("VmRSS:");
  work();
  // Peak minus starting size, in KiB, times 1024 for bytes. Memory already resident before the
  // work, such as the test's own copy of the film, is part of the starting size and isn't counted.
  return (status_kib("VmHWM:") - before) * 1024;
}
#endif

TEST_F(PrivateShare, ALargeAppIsSharedWithoutHoldingItInMemory) {
  constexpr std::size_t kFile = 40u << 20;
  std::string film(kFile, '\0');
  for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>((i * 2654435761u) >> 13);
  Json m = journal_manifest();
  m["id"] = "album";
  m["name"] = "Album";
  install_own(m, {{"app/index.html", kPage}, {"app/film.bin", film}, {"store/icon.png", "\x89PNG icon"}});
  Result<purchases::ShareMade> made = fail("not made");
  // Only the making of the share is measured. Installing the app, which holds the whole film in
  // memory, is done before.
  const std::int64_t grew = heap_growth([&] {
    made = purchases::make_share(owner.data, home, "album", {{"Bea", bea.code()}}, 30, downloads);
  });
  ASSERT_TRUE(made) << made.error();
  // The bound is 20 MiB for a file of 40 MiB, so even one full copy of it in memory would fail.
  EXPECT_LT(grew, static_cast<std::int64_t>(kFile / 2)) << "the heap grew by " << grew << " bytes for a " << kFile
                                                         << "-byte file";
  // Still the whole app, sealed for Bea.
  auto pkg = packages::read_package_manifest(made->path);
  ASSERT_TRUE(pkg) << pkg.error();
  // A file this large is listed under `streamed` with its size, not loaded into `files`. Sealing
  // adds 16 bytes, so 41,943,040 become 41,943,056.
  ASSERT_TRUE(pkg->streamed.contains("app/film.bin"));
  EXPECT_EQ(pkg->streamed.at("app/film.bin").size, kFile + 16) << "sealed, with its tag";
}

TEST_F(PrivateShare, WhoMayShare) {
  auto app = apps::find_installed_app(owner.data, "journal");
  ASSERT_TRUE(app);
  // An empty answer means that he may share; otherwise it holds the reason why not.
  EXPECT_FALSE(apps::share_refusal(owner.data, *app));
  const auto info = purchases::share_info(owner.data, "journal");
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->shareable);
  EXPECT_EQ(info->cap, 25u);
  EXPECT_EQ(info->max_days, 365);
  // Apps are looked up by their id, "journal", and the match minds capitals, so the display name
  // finds nothing.
  EXPECT_EQ(purchases::share_info(owner.data, "Journal").error(), "Journal isn't installed");

  // The store and the trust are passed in here, so these refusals can be tried without an app that
  // really came from there.
  EXPECT_EQ(apps::who_may_share(owner.data, *app, "App Store", std::nullopt),
            "Journal came from the App Store: only an app you made can be shared privately");
  packages::Trust shared;
  shared.shared = packages::Shared{};
  EXPECT_EQ(apps::who_may_share(owner.data, *app, std::nullopt, shared),
            "Journal was shared with you: only the person who made it can share it");
  packages::Trust other;
  other.developer_key = "0123456789abcdef";
  EXPECT_EQ(apps::who_may_share(owner.data, *app, std::nullopt, other),
            "Journal is signed by another developer: only the person who made it can share it");

  // A paid app goes through the store, and so does its share.
  Json paid = journal_manifest();
  paid["price"] = {{"amount", 0.99}, {"currency", "USD"}};
  paid["build"] = 2;
  install_own(paid);
  // Looked up again, because the record fetched at the top describes the build before the price.
  app = apps::find_installed_app(owner.data, "journal");
  ASSERT_TRUE(app);
  EXPECT_EQ(apps::share_refusal(owner.data, *app), "Journal is a paid or protected app: those go through the App Store");
  EXPECT_EQ(share({{"Bea", bea.code()}}).error(), "Journal is a paid or protected app: those go through the App Store");
}

TEST(ShareRecords, PeopleAreCountedOncePerApp) {
  test::TempDir tmp;
  EXPECT_TRUE(purchases::people_shared_with(tmp.path(), "journal").empty());
  // dev-1 is on two shares and counts once, under the name it had first. Dan belongs to another
  // app, and the 7 and the "nobody" are skipped without spoiling the entries around them.
  test::write_file(purchases::shares_path(tmp.path()), R"({"shares":[
    {"app":"journal","people":[{"name":"Bea","installId":"dev-1"},{"name":"Cai","installId":"dev-2"}]},
    {"app":"notes","people":[{"name":"Dan","installId":"dev-3"}]},
    {"app":"journal","people":[{"name":"Beatrice","installId":"dev-1"}, 7]},
    {"app":"journal","people":"nobody"}]})");
  const auto people = purchases::people_shared_with(tmp.path(), "journal");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].name, "Bea");
  EXPECT_EQ(people[1].name, "Cai");
  EXPECT_EQ(purchases::people_count_text(1), "one person");
  EXPECT_EQ(purchases::people_count_text(0), "0 people");
  // Valid JSON of the wrong shape reads as no shares at all.
  test::write_file(purchases::shares_path(tmp.path()), "[1]");
  EXPECT_TRUE(purchases::read_shares(tmp.path()).empty());
}

}  // namespace
}  // namespace tamlix
