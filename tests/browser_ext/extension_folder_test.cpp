/*
 * Tests how an extension gets from a folder, a .zip or a .crx into the store under
 * data/extensions, and what becomes of it there. The install tests build a temporary Store, make a
 * source with make_zip or plain writes, install it, then look at the on and off folders and at
 * what is left beside them. Other tests drive the unpacker, the manifest adaptation and the compat
 * script directly, the script under node. python3 and node have to be on the machine, and the
 * descriptor test reads /proc, so it needs Linux. Errors are compared by their exact text, so
 * rewording a message breaks these tests.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_ext/adaptation.hpp"
#include "browser_ext/extension_folder.hpp"
#include "browser_ext/zip_module.hpp"
#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser_ext {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The worker path starts with "./" on purpose: installing has to strip that when it writes the
// wrapper that loads bg.js.
std::string manifest(const std::string& name, int version = 3) {
  return Json{{"manifest_version", version}, {"name", name}, {"version", "1.0"},
              {"background", {{"service_worker", "./bg.js"}}}}
      .dump();
}

// Runs python3 with a script that makes an archive from the test's own
// entries: [name, text, is_link].
void make_zip(const fs::path& zip, const Json& entries) {
  // create_system 3 marks the entry as made on Unix, so the upper 16 bits of external_attr are
  // read as a file mode: 0o120777 is a symbolic link, 0o100644 a plain file. For a link, the
  // entry's text is the link's target.
  const std::string script = R"PY(
import json, sys, zipfile
out, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, "w") as z:
    for name, text, link in entries:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = ((0o120777 if link else 0o100644) << 16)
        z.writestr(info, text)
)PY";
  core::Command c;
  c.program = "python3";
  // With "-c", what follows the script becomes sys.argv[1] and sys.argv[2]: the archive's path and
  // the entries as JSON.
  c.args = {"-c", script, zip.string(), entries.dump()};
  auto run = core::run_script_with_timeout(c, "python3", 60);
  // A failed ASSERT returns from this helper alone. The calling test goes on and then fails again
  // on the absent archive, so read the first failure.
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
}

// Writes the lowest byte first, the order a .crx header uses: 294 is 0x126, so the bytes are 26 01
// 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A store in its own temporary folder. tmp has to stay declared before data, because members are
// initialised in that order and data's path is built from tmp.
struct Store {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path on(const std::string& id) const { return data / "extensions/on" / id; }
  fs::path off(const std::string& id) const { return data / "extensions/off" / id; }
  // Names whatever lies in data/extensions besides on and off, such as a staging folder that was
  // not cleaned up. If the folder does not exist, the iterator starts at its end and the list is
  // empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(data / "extensions", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name != "on" && name != "off") out.push_back(name);
    }
    return out;
  }
};

TEST(ExtensionIds, MadeFromTheName) {
  struct Case {
    std::string name, id;
  };
  // Letters become lower case, and a run of anything else becomes one dash, with none kept at
  // either end. Ids stop at 48 characters: 47 b's and " more" would be cut just after the dash,
  // which is then dropped, leaving 47. A name with nothing usable becomes "extension". Letters
  // outside ASCII count as separators, so "Ünïcode Name" loses its first letter and is split at
  // the third.
  const Case cases[] = {
      {"Dark Reader!", "dark-reader"},
      {"uBO Lite", "ubo-lite"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(47, 'b') + " more", std::string(47, 'b')},
      {"¡¿ ! ?", "extension"},
      {"Ünïcode Name", "n-code-name"},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_id_from_name(c.name), c.id) << c.name;
  Store s;
  test::write_file(s.on("ok") / "manifest.json", "{}");
  EXPECT_TRUE(find_extension_dir(s.data, "ok"));
  // "../on/ok" would lead back to the folder that was just written, so it is the check on the id's
  // characters that has to refuse it, not a failed lookup.
  for (const char* bad : {"", "Ok", "o/k", "../on/ok", "o.k"}) EXPECT_FALSE(find_extension_dir(s.data, bad)) << bad;
}

TEST(ExtensionInstall, FromAFolderAZipAndACrx) {
  Store s;
  // A folder: its links are not copied.
  test::write_file(s.tmp / "picked/manifest.json", manifest("Dark Reader!"));
  test::write_file(s.tmp / "picked/bg.js", "self.x = 1;");
  // The target exists on an ordinary system, so a copy that followed the link would leave a real
  // file named passwd in the store.
  fs::create_symlink("/etc/passwd", s.tmp / "picked/passwd");
  auto id = install_extension_dir(s.data, s.tmp / "picked");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "dark-reader");
  EXPECT_TRUE(fs::exists(s.on("dark-reader") / "bg.js"));
  // symlink_status looks at the link itself, while a plain exists follows it and would miss a
  // copied link whose target is absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.on("dark-reader") / "passwd")));
  // Adapted on the way in.
  EXPECT_TRUE(fs::exists(s.on("dark-reader") / "tamlix-compat.js"));
  // The compat script comes first so that it has run before the extension's own worker code
  // starts. "./bg.js" is written as "bg.js".
  EXPECT_EQ(test::read_all(s.on("dark-reader") / "tamlix-background.js"),
            "importScripts(\"tamlix-compat.js\", \"bg.js\");\n");

  // A Finder-made zip: one top folder beside __MACOSX; a link inside is not made.
  make_zip(s.tmp / "reader.ZIP", Json::array({Json::array({"Reader/manifest.json", manifest("uBO Lite", 2), false}),
                                              Json::array({"Reader/bg.js", "x", false}),
                                              Json::array({"Reader/key", "/home/her/.ssh/id_ed25519", true}),
                                              Json::array({"__MACOSX/Reader/._bg.js", "junk", false})}));
  // The upper-case ending is accepted as a .zip. The single top folder is stepped into, so bg.js
  // ends up directly in the extension's folder.
  id = install_extension_dir(s.data, s.tmp / "reader.ZIP");
  ASSERT_TRUE(id) << id.error();
  // This id differs from the "ubo-lite" that extension_id_from_name gives for the same name, so
  // the id of an installed extension does not always follow from its name alone.
  EXPECT_EQ(*id, "ublock-origin-lite");
  EXPECT_TRUE(fs::exists(s.on("ublock-origin-lite") / "bg.js"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.on("ublock-origin-lite") / "key")));

  // A CRX3 made here: magic, version, header length, header, then the zip.
  make_zip(s.tmp / "inner.zip", Json::array({Json::array({"manifest.json", manifest("Crx Made"), false})}));
  const std::string zip = test::read_all(s.tmp / "inner.zip");
  // The zip starts at byte 17: 4 for the magic, 4 for the version, 4 for the length and 5 for the
  // header "hdr!!".
  test::write_file(s.tmp / "made.crx", "Cr24" + le32(3) + le32(5) + "hdr!!" + zip);
  id = install_extension_dir(s.data, s.tmp / "made.crx");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "crx-made");
  EXPECT_EQ(s.leftovers(), std::vector<std::string>{}) << "no staging folder or old copy stays";

  // Reinstalling an extension that is off keeps it off and keeps nothing of the old copy.
  fs::create_directories(s.data / "extensions/off");
  // Turns the extension off by moving its folder, since being in on or off is the whole state. The
  // off folder is made first because a rename fails when the target's parent does not exist.
  fs::rename(s.on("crx-made"), s.off("crx-made"));
  // This file is in the old copy but not in the package, so it would survive an install that
  // merged into the folder instead of replacing it.
  test::write_file(s.off("crx-made") / "old.txt", "old");
  id = install_extension_dir(s.data, s.tmp / "made.crx");
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(fs::exists(s.off("crx-made") / "manifest.json"));
  EXPECT_FALSE(fs::exists(s.off("crx-made") / "old.txt"));
  EXPECT_FALSE(fs::exists(s.on("crx-made")));

  // A package that turns out to be another extension leaves the installed one alone.
  auto other = install_extension_dir(s.data, s.tmp / "made.crx", InstallExpect{"dark-reader", std::nullopt});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the download is not the extension asked for (it is crx-made, not dark-reader)");
  EXPECT_TRUE(fs::exists(s.on("dark-reader") / "bg.js"));

  ASSERT_TRUE(remove_extension_dir(s.data, "dark-reader"));
  EXPECT_FALSE(fs::exists(s.on("dark-reader")));
  // Removing twice is an error, not a silent success.
  EXPECT_EQ(remove_extension_dir(s.data, "dark-reader").error(), "that extension isn't installed");
  EXPECT_EQ(s.leftovers(), std::vector<std::string>{});
}

TEST(ExtensionInstall, RefusedSourcesAndArchives) {
  Store s;
  // Staging folders sit directly in data/extensions, so "../../evil.js" would land in data. The
  // checks after the loop look there and beside the temporary folder.
  make_zip(s.tmp / "climb.zip", Json::array({Json::array({"manifest.json", manifest("A"), false}),
                                             Json::array({"../../evil.js", "x", false})}));
  // There is no manifest in this one either, yet the path error is the one expected: paths are
  // judged while unpacking, before a manifest is looked for.
  make_zip(s.tmp / "absolute.zip", Json::array({Json::array({"/tmp/evil.js", "x", false})}));
  // With two top folders there is no single one to step into, so neither manifest is used.
  make_zip(s.tmp / "two.zip", Json::array({Json::array({"a/manifest.json", manifest("A"), false}),
                                           Json::array({"b/manifest.json", manifest("B"), false})}));
  make_zip(s.tmp / "v4.zip", Json::array({Json::array({"manifest.json", manifest("A", 4), false})}));
  // 3.0 is a floating-point number in JSON, not an integer. It is not rounded to 3 but reported as
  // version 0.
  make_zip(s.tmp / "fraction.zip", Json::array({Json::array({"manifest.json", R"({"manifest_version":3.0,"name":"A"})", false})}));
  make_zip(s.tmp / "badjson.zip", Json::array({Json::array({"manifest.json", "{", false})}));
  test::write_file(s.tmp / "x.tar", "tar");
  test::write_file(s.tmp / "v4.crx", "Cr24" + le32(4) + le32(0) + le32(0) + "PK..");
  // The lengths put the zip at 16 + 294 + 256 = 566. The file is 616 bytes long, so that place
  // exists but holds x's where a zip's signature should be.
  test::write_file(s.tmp / "nozip.crx", "Cr24" + le32(2) + le32(294) + le32(256) + std::string(600, 'x'));
  test::write_file(s.tmp / "short.crx", "Cr24");
  // The link leads to a real archive, so the refusal is about the link itself. The expected error
  // is the link's, not the one two.zip gets, which shows that the target is not opened first.
  fs::create_symlink(s.tmp / "two.zip", s.tmp / "link.zip");
  struct Case {
    std::string file, error;
  };
  const Case cases[] = {
      {"climb.zip", "could not unpack it: an entry's path leaves its folder (../../evil.js)"},
      {"absolute.zip", "could not unpack it: an entry's path leaves its folder (/tmp/evil.js)"},
      {"two.zip", "there is no manifest.json in it, so it isn't a web extension"},
      {"v4.zip", "manifest version 4 is not one WebKit runs (2 or 3)"},
      {"fraction.zip", "manifest version 0 is not one WebKit runs (2 or 3)"},
      {"badjson.zip", "its manifest.json is not valid JSON"},
      {"x.tar", "pick an extension's folder, a .zip or a .crx"},
      {"v4.crx", "a .crx version this can't read (4)"},
      {"nozip.crx", "the .crx has no zip inside"},
      {"short.crx", "not a .crx file"},
      {"link.zip", "that path is a link or does not exist"},
      {"missing.zip", "that path is a link or does not exist"},
  };
  for (const Case& c : cases) {
    // The cases share one store, so a staging folder left by any of them shows up in the leftovers
    // check after the loop.
    auto got = install_extension_dir(s.data, s.tmp / c.file);
    ASSERT_FALSE(got) << c.file;
    EXPECT_EQ(got.error(), c.error) << c.file;
  }
  EXPECT_FALSE(fs::exists(s.tmp.path().parent_path() / "evil.js"));
  EXPECT_FALSE(fs::exists(s.data / "evil.js"));
  EXPECT_EQ(s.leftovers(), std::vector<std::string>{}) << "every staging folder is removed";
  // The version 2 header is read as key and signature lengths.
  const std::string v2 = "Cr24" + le32(2) + le32(294) + le32(256) + std::string(550, 'k') + "PK\x03\x04";
  // Four fields of 4 bytes make 16, then 294 for the key and 256 for the signature: 566, which is
  // where the 550 k's end and "PK" begins. value_or(0) turns a missing offset into an ordinary
  // mismatch.
  EXPECT_EQ(crx_zip_offset(v2).value_or(0), 566u);
}

// The archive reader stops at its limits as it writes, whatever the archive's headers claim.
TEST(ExtensionInstall, TheArchiveReaderStopsAtItsLimits) {
  test::TempDir t;
  // Each archive breaks one limit only. This one has four entries but just 4 bytes of text;
  // big.zip has one entry of 5000 bytes against a limit of 1000.
  make_zip(t / "four.zip", Json::array({Json::array({"a", "1", false}), Json::array({"b", "2", false}),
                                        Json::array({"c", "3", false}), Json::array({"d", "4", false})}));
  make_zip(t / "big.zip", Json::array({Json::array({"big", std::string(5000, 'z'), false})}));
  auto entry = core::own_module_entry(kZipModule);
  ASSERT_TRUE(entry) << entry.error();
  // The entry arrives as an untyped address, so this cast is where its signature is fixed.
  // ZipUnpackEntry has to match the function in the module exactly, as the compiler cannot check
  // it here.
  auto unpack = reinterpret_cast<ZipUnpackEntry>(*entry);
  const ZipLimits limits{.max_entries = 3, .max_bytes = 1000};
  struct Case {
    std::string archive, error;
  };
  for (const Case& c : {Case{"four.zip", "it holds more than 3 entries"}, Case{"big.zip", "it unpacks to more than 1000 bytes"}}) {
    const fs::path out = t / ("out-" + c.archive);
    // The output folder is made before the call. Each archive gets its own, so files from a
    // stopped run cannot mix with the next one's.
    fs::create_directories(out);
    ZipUnpacked got;
    unpack((t / c.archive).c_str(), out.c_str(), &limits, &got);
    EXPECT_FALSE(got.ok) << c.archive;
    EXPECT_EQ(got.error, c.error) << c.archive;
  }
  ZipUnpacked got;
  fs::create_directories(t / "out-ok");
  // The temporary array lives until the end of this whole statement, so the pointer to the default
  // limits stays valid during the call. The pointer must not be kept afterwards.
  unpack((t / "four.zip").c_str(), (t / "out-ok").c_str(), std::array{ZipLimits{}}.data(), &got);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.files, 4u);
}

TEST(ExtensionInstall, AFolderPastTheFileLimitIsRefused) {
  Store s;
  test::write_file(s.tmp / "many/manifest.json", manifest("Many"));
  // Counting from 1 leaves room for the manifest: with a limit of 5 this would write files 1 to 4,
  // five with the manifest. The first install is thus exactly at the limit and must pass.
  for (std::size_t i = 1; i < kExtensionMaxFiles; ++i) test::write_all(s.tmp / "many" / std::to_string(i), "");
  auto got = install_extension_dir(s.data, s.tmp / "many");
  ASSERT_TRUE(got) << got.error();
  test::write_all(s.tmp / "many/one-more", "");
  // The same name gives the same id, so this is a reinstall. It has to fail before the installed
  // copy is replaced.
  got = install_extension_dir(s.data, s.tmp / "many");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "that is too big to be a browser extension");
  EXPECT_TRUE(fs::exists(s.on("many") / "manifest.json")) << "the installed copy stays";
}

TEST(ExtensionAdaptation, ManifestsAreAdaptedOnceAndKeepTheirOrder) {
  struct Case {
    Json manifest;
    std::string wrapper;  // "" for none
    Json background;
  };
  // A classic worker gets importScripts and a module worker gets import lines, as a module cannot
  // call importScripts. A scripts list needs no wrapper: the compat script goes to its front, and
  // an entry already there is moved, not doubled. A background that is plain text is left as it
  // is.
  const Case cases[] = {
      {{{"background", {{"service_worker", "./sw.js"}}}}, "importScripts(\"tamlix-compat.js\", \"sw.js\");\n",
       {{"service_worker", "tamlix-background.js"}}},
      {{{"background", {{"service_worker", "/sw.js"}, {"type", "module"}}}},
       "import \"./tamlix-compat.js\";\nimport \"./sw.js\";\n", {{"service_worker", "tamlix-background.js"}, {"type", "module"}}},
      {{{"background", {{"scripts", {"a.js", "tamlix-compat.js"}}}}}, "", {{"scripts", {"tamlix-compat.js", "a.js"}}}},
      {{{"background", "page.html"}}, "", "page.html"},
  };
  for (const Case& c : cases) {
    test::TempDir t;
    test::write_file(t.path() / "manifest.json", c.manifest.dump());
    ASSERT_TRUE(prepare_installed(t.path()));
    const Json after = Json::parse(test::read_all(t.path() / "manifest.json"));
    EXPECT_EQ(after["background"], c.background) << c.manifest.dump();
    // A wrapper that does not exist is read as "", which is how the cases without one are written.
    EXPECT_EQ(fs::exists(t.path() / "tamlix-background.js") ? test::read_all(t.path() / "tamlix-background.js") : "",
              c.wrapper);
    EXPECT_EQ(test::read_all(t.path() / "tamlix-compat.js"), std::string(compat_script()));
    // A second run changes nothing.
    const std::string once = test::read_all(t.path() / "manifest.json");
    // By now the manifest already names tamlix-background.js. Treating that as the extension's own
    // worker would make the wrapper load itself, so a prepared folder has to be recognised.
    ASSERT_TRUE(prepare_installed(t.path()));
    EXPECT_EQ(test::read_all(t.path() / "manifest.json"), once);
  }
  test::TempDir t;
  test::write_file(t.path() / "manifest.json",
                   R"({"name":"x","permissions":["declarativeNetRequestWithHostAccess","storage","declarativeNetRequestWithHostAccess"]})");
  ASSERT_TRUE(prepare_installed(t.path()));
  const Json after = Json::parse(test::read_all(t.path() / "manifest.json"));
  // Both copies of the old permission become a single declarativeNetRequest, which ends up after
  // storage.
  EXPECT_EQ(after["permissions"], Json({"storage", "declarativeNetRequest"}));
  EXPECT_EQ(after.begin().key(), "name");
  EXPECT_FALSE(fs::exists(t.path() / "tamlix-compat.js")) << "no background, no script";
  test::write_file(t.path() / "manifest.json", "{");
  EXPECT_EQ(prepare_installed(t.path()).error(), "its manifest.json is not valid JSON");
  // The manifest behind the link is still the broken "{" from above, yet the link's error is
  // expected: the folder is checked before its manifest is read.
  fs::create_directory_symlink(t.path(), t.path() / "link");
  EXPECT_EQ(prepare_installed(t.path() / "link").error(), "the extension's folder is a link");
}

// The script under node, against a stand-in declarativeNetRequest that, as
// WebKit does, throws on a filter with "|" and names the rule's index.
TEST(ExtensionAdaptation, TheCompatScriptSplitsRulesWebKitRefuses) {
  test::TempDir t;
  test::write_file(t.path() / "compat.js", std::string(compat_script()));
  test::write_file(t.path() / "run.js", R"JS(
const calls = [];
function refuse(opts) {
  (opts.addRules || []).forEach((r, i) => {
    if (r.condition && /\|/.test(r.condition.regexFilter || "")) throw new Error("rule at index " + i + " is invalid");
    if (r.condition && r.condition.regexFilter === "((bad") throw new Error("rule at index " + i + " cannot compile");
  });
  calls.push(JSON.parse(JSON.stringify(opts)));
  return Promise.resolve("done");
}
globalThis.chrome = { declarativeNetRequest: { updateDynamicRules: refuse, updateSessionRules: refuse } };
const warnings = [];
console.warn = (w) => warnings.push(w);
require("./compat.js");
require("./compat.js");
const dnr = chrome.declarativeNetRequest;
(async () => {
  const out = {};
  out.marker = dnr.__tamlixCompat === true && !Object.keys(dnr).includes("__tamlixCompat");
  await dnr.updateDynamicRules({ addRules: [{ id: 5, condition: { regexFilter: "^https://(a|b|c)\\.x/" } },
                                            { id: 6, condition: { regexFilter: "((bad" } },
                                            { id: 7, condition: { regexFilter: "[|]" } }] });
  out.split = calls.pop();
  await dnr.updateSessionRules({ removeRuleIds: [5] });
  out.removed = calls.pop().removeRuleIds.length;
  out.big = (await dnr.updateDynamicRules({ addRules: [{ id: 20000000, condition: { regexFilter: "a|b" } }] }), calls.pop());
  let called = 0;
  const r = dnr.updateDynamicRules({ addRules: [{ id: 1, condition: { regexFilter: "((bad" } }],
                                     removeRuleIds: [] }, () => called++);
  await new Promise((ok) => setTimeout(ok, 10));
  out.callback = { called, returned: r instanceof Promise };
  out.warnings = warnings;
  console.log(JSON.stringify(out));
})();
)JS");
  core::Command c;
  c.program = "node";
  c.args = {(t.path() / "run.js").string()};
  auto run = core::run_script_with_timeout(c, "node", 60);
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
  // The parse needs stdout to hold nothing but the one JSON line that run.js prints last.
  const Json out = Json::parse(run->stdout);
  EXPECT_TRUE(out["marker"]);
  const Json rules = out["split"]["addRules"];
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const Json& r : rules) got.emplace_back(r["id"], r["condition"]["regexFilter"]);
  // [|] is a class, not an alternation: WebKit's stand-in refuses it, so it is dropped with a warning like the bad one.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                     {5, "^https://a\\.x/"}, {900000321, "^https://b\\.x/"}, {900000322, "^https://c\\.x/"}}));
  // Removing rule 5 also removes each id its split could have used: 5 itself and 63 more, from
  // 900000321 to 900000383.
  EXPECT_EQ(out["removed"], 64);
  // Ids have to fit in a signed 32-bit number. 900000000 + 19491931 * 64 + 63 is exactly
  // 2147483647, while id 20000000 would start at 2180000000. That rule therefore stays a single
  // one under its own id.
  EXPECT_EQ(out["big"]["addRules"].size(), 1u) << "no split id fits above 19,491,931";
  EXPECT_EQ(out["callback"]["called"], 1);
  EXPECT_EQ(out["callback"]["returned"], true);
  ASSERT_GE(out["warnings"].size(), 2u);
  // The index counts rules after splitting: rule 5 became three, at 0 to 2, so rule 6 is at 3. The
  // warning has to translate that index back to the id the extension gave.
  EXPECT_EQ(out["warnings"][0], "Tamlix: WebKit cannot run this extension's rule 6, so it is left out: rule at index 3 cannot compile");
}

}  // namespace
}  // namespace tamlix::browser_ext

#include "browser_ext/extension_commands.hpp"

namespace tamlix::browser_ext {
namespace {

// Runs the commands in the order a user would, each answering with the fresh list. Store and
// manifest come from the unnamed namespace above, which this block reopens.
TEST(ExtensionCommands, InstallTurnOnAndOffAndRemove) {
  Store s;
  test::write_file(s.tmp / "picked/manifest.json", manifest("Dark Reader"));
  EXPECT_EQ(extension_install(s.data, "picked").error(), "give the full path to the extension");
  EXPECT_EQ(extension_install(s.data, "  ").error(), "give the full path to the extension");
  // Spaces around the path are trimmed before it is tested for being a full path.
  auto list = extension_install(s.data, "  " + (s.tmp / "picked").string() + " ");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->extensions.size(), 1u);
  EXPECT_TRUE(list->extensions[0].enabled);
  EXPECT_FALSE(list->supported);

  // Turning off twice checks that asking for the state it already has succeeds and changes
  // nothing.
  for (bool enabled : {false, false, true}) {
    list = extension_enable(s.data, "dark-reader", enabled);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->extensions.at(0).enabled, enabled);
    EXPECT_EQ(fs::exists(s.off("dark-reader")), !enabled);
  }
  test::write_file(s.data / "extensions/on/plain", "a file");
  // The link leads to a real, enabled extension, but it gets the same answer as a plain file and a
  // missing name: only a real folder counts as installed.
  fs::create_directory_symlink(s.on("dark-reader"), s.data / "extensions/on/linked");
  for (const char* id : {"plain", "linked", "missing"})
    EXPECT_EQ(extension_enable(s.data, id, false).error(), "that extension isn't installed") << id;
  list = extension_remove(s.data, "dark-reader");
  ASSERT_TRUE(list) << list.error();
  // The file and the link are still in the on folder here, so the empty list also shows that
  // neither is listed.
  EXPECT_TRUE(list->extensions.empty());
  EXPECT_EQ(extension_host_needed().error(), std::string(kNoExtensionHost));
}

// The descriptors this process holds on `folder`, each with whether it closes on exec.
std::vector<bool> descriptors_on(const fs::path& folder) {
  std::vector<bool> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    // Each entry in /proc/self/fd is a link to what the descriptor is open on. Another thread may
    // close one between listing and reading; read_symlink then gives an empty path, which doesn't
    // match. The kernel reports resolved paths, so folder has to be canonical.
    if (fs::read_symlink(it->path(), gone) != folder) continue;
    const std::string info = test::read_all(fs::path("/proc/self/fdinfo") / it->path().filename());
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos) continue;
    // The flags are written in octal, hence base 8. The 6 skips "flags:", and stoul skips the
    // blank after it.
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    out.push_back((flags & O_CLOEXEC) != 0);
  }
  return out;
}

// An entry that waits to be written (its name is a pipe nobody reads yet)
// shows what the unpack holds open meanwhile: a child another thread starts
// then must not keep any of it.
TEST(ExtensionInstall, WhatTheUnpackHoldsOpenClosesOnExec) {
  test::TempDir tmp;
  make_zip(tmp / "one.zip", Json::array({Json::array({"a.txt", "x", false})}));
  const fs::path dest = fs::canonical(tmp.path()) / "x";
  fs::create_directories(dest);
  // Opening a pipe to write blocks until someone opens it to read, so the unpack stops at this
  // entry with its folders open.
  ASSERT_EQ(::mkfifo((dest / "a.txt").c_str(), 0600), 0);
  // Written by the thread and read here only after join, so it needs no lock. done is atomic
  // because both threads use it while the unpack runs.
  Result<void> unpacked = core::fail("not yet");
  std::atomic<bool> done = false;
  std::thread unpack([&] {
    unpacked = unzip_extension(tmp / "one.zip", dest);
    done = true;
  });
  std::vector<bool> held;
  // Waits up to about ten seconds for both descriptors, and stops early if the unpack ends by
  // itself.
  for (int i = 0; i < 1000 && held.size() < 2 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held = descriptors_on(dest);
  }
  // Lets the writer through, whatever was seen. The read end is opened
  // without blocking: an unpack that failed before the entry never opens
  // the other end, and a blocking open would then wait for ever.
  const int reader = ::open((dest / "a.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string got(8, '\0');
  ssize_t n = -1;
  for (int i = 0; reader >= 0 && i < 3000 && n <= 0; ++i) {
    // done is read before the pipe. If it was already set and the read still brings nothing,
    // nothing more can come; testing it afterwards could miss a byte written in between.
    const bool finished = done;
    n = ::read(reader, got.data(), got.size());
    if (n > 0 || finished) break;
    pollfd ready{reader, POLLIN, 0};
    ::poll(&ready, 1, 10);
  }
  // Joining comes before the ASSERT below, since returning with a running thread would end the
  // whole process. The read end is closed after it, because writing to a pipe without a reader
  // raises SIGPIPE.
  unpack.join();
  if (reader >= 0) ::close(reader);
  ASSERT_EQ(held.size(), 2u) << "the unpack never held the folder and its copy open while it waited";
  for (bool closes : held) EXPECT_TRUE(closes) << "a descriptor on the folder stays open across exec";
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(unpacked) << unpacked.error();
}

}  // namespace
}  // namespace tamlix::browser_ext
