// Self-update against a loopback update host through the real curl: a feed
// and a file list signed with the test build's update key, a tar.gz of a
// stand-in new version, every kind of tampering refused with nothing staged,
// and an install that swaps `current` and starts the new version.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "account/update_fetch.hpp"
#include "account/update_place.hpp"
#include "account/update_state.hpp"
#include "core/crypto.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "store/store_fixtures.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = core::json::Json;

// Gives the machine part of the platform key that offer() writes, so "x86_64" becomes
// "linux-x86_64". The trim matters because uname ends its output with a newline, which would
// otherwise land inside the key. If the run gives no result within its five seconds, x86_64 is
// assumed.
std::string machine() {
  core::Command c;
  c.program = "uname";
  c.args = {"-m"};
  auto ran = core::run_script_with_timeout(c, "uname", 5);
  return ran ? std::string(core::trim_text(ran->stdout)) : "x86_64";
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves just this function. The
// caller carries on after a failed command, with the failure already recorded against the test.
void run(const std::string& program, const std::vector<std::string>& args) {
  core::Command c;
  c.program = program;
  c.args = args;
  auto ran = core::run_script_with_timeout(c, program, 60);
  ASSERT_TRUE(ran && ran->success) << program << ": " << (ran ? ran->stderr : ran.error());
}

// Whether a child of `parent` runs sleep: the starter's nap between two looks at the old process.
bool napping_child(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (test::read_all(entry.path() / "comm") != "sleep\n") continue;
    const std::string stat = test::read_all(entry.path() / "stat");
    // The second field of stat is the command name in parentheses, and that name may itself hold
    // spaces or parentheses, so parsing starts after the last one. From "812 (sleep) S 790 ..."
    // the scan skips the state S and reads 790 as the parent; the skipped field doesn't count, so
    // one match is success.
    const auto close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
      return true;
  }
  return false;
}

// A version installed as the layout has it: root/<version>/bin/tamlix, `current` → it.
struct Layout {
  // Has to stay the first member: the paths below and the arguments of the feed service are built
  // from it in declaration order. Destruction runs the other way, so the service is gone before
  // its folder is.
  test::TempDir tmp;
  fs::path root = tmp / "home/.local/share/tamlix";
  fs::path data = tmp / "data";
  fs::path site = tmp / "site";
  // Cleared for the life of the fixture, because a set APPIMAGE makes the location check answer
  // with its AppImage reason, whatever the path.
  test::ScopedEnv appimage{"APPIMAGE", std::nullopt};
  // made() runs while these arguments are being built, so site/stable exists before the service is
  // constructed and before any archive or feed is written there.
  test::PortService feed{"update-feed", {(tmp / "port").string(), (tmp / "log").string(), made(site).string()}};
  UpdateHost host;

  static fs::path made(const fs::path& p) {
    fs::create_directories(p / "stable");
    return p;
  }
  Layout() {
    // The update state is shared by the whole process, not held by this fixture. It is cleared
    // here and again in the destructor, so a release offered or staged in one test can't show up
    // in the next.
    reset_update_for_tests();
    test::write_file(root / "1.0.0/bin/tamlix", "#!/bin/sh\n# tamlix-update-channel=stable;\n");
    // The link target is relative, and nothing_staged() compares the raw link text with "1.0.0",
    // so an absolute target here would fail that check.
    fs::create_symlink("1.0.0", root / "current");
    host.data_dir = data;
    host.exe = root / "1.0.0/bin/tamlix";
    host.version = "1.0.0";
    host.feed_url = feed.origin() + "/stable/latest.json";
    // The one key this host trusts. tree() and offer() sign with the same seed 0x75 for a good
    // release, and the tests use 0x76 for a signer that isn't on this list.
    host.keys = {test::trusted_key(test::test_seed(0x75))};
    host.command_dir = tmp / "home/.local/bin";
    // Both callbacks hold this pointer, so a Layout must stay where it was built; a moved or
    // copied one would still write to the first object's lists.
    host.emit = [this](std::string_view event, const Json& payload) { events.emplace_back(std::string(event), payload); };
    host.notify = [this](const std::string& title, const std::string&) { notices.push_back(title); };
  }
  ~Layout() { reset_update_for_tests(); }

  // The new version's tree: a starter that notes which version started, and
  // its file list signed by `signer` (the update key unless another is given).
  fs::path tree(const std::string& version, const core::Ed25519Seed& signer, const std::string& listed_version = "") {
    const fs::path stage = tmp / ("stage-" + version);
    // The tampering test asks for the same version several times and adds files to the result.
    // Starting from an empty folder keeps one case's extra file or link out of the next archive.
    fs::remove_all(stage);
    const fs::path exe = stage / "tamlix/bin/tamlix";
    // The note appears whole (renamed into place), so a test that sees it reads all of it.
    test::write_file(exe, fmt::format("#!/bin/sh\n# tamlix-update-channel=stable;\necho {} > '{}.part' && mv '{}.part' '{}'\n",
                                      version, (root / "started").string(), (root / "started").string(),
                                      (root / "started").string()));
    // These bits add up to 0755, the mode the file list states for this file; change both
    // together.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // The digest is taken from the file as it stands now. A test that wants a mismatch edits the
    // tree after this function returns, which leaves the signed list describing the earlier
    // contents.
    const Json list = {{"format", "tamlix.files/1"},
                       {"version", listed_version.empty() ? version : listed_version},
                       {"channel", "stable"},
                       {"files", {{{"path", "bin/tamlix"}, {"sha256", *core::sha256_file_hex(exe)}, {"mode", "0755"}}}}};
    test::write_file(stage / "tamlix/SIGNED-FILES", test::signed_envelope(list.dump(), {signer}));
    return stage;
  }
  // The archive of a staged tree, and the signed feed that offers it.
  void publish(const fs::path& stage, const std::string& version, std::optional<std::uint64_t> bytes = std::nullopt) {
    const fs::path archive = site / "stable" / fmt::format("tamlix-{}.tar.gz", version);
    // Packing from inside the stage folder makes the entry names start with "tamlix", the one top
    // folder a download may hold.
    run("tar", {"-czf", archive.string(), "-C", stage.string(), "tamlix"});
    offer(version, archive, bytes);
  }
  // `change` edits the payload before it is signed, so the envelope stays valid and a refusal
  // comes from what the feed says, not from its signature. Size and digest are read from the
  // archive as it is on disk unless `bytes` or `change` replaces them.
  void offer(const std::string& version, const fs::path& archive, std::optional<std::uint64_t> bytes = std::nullopt,
             const std::function<void(Json&)>& change = {}) {
    // The url is a bare file name, which the check resolves against the feed's own address:
    // tamlix-1.1.0.tar.gz under /stable/latest.json becomes /stable/tamlix-1.1.0.tar.gz on the
    // same origin.
    Json payload = {{"format", "tamlix.update/1"},
                    {"channel", "stable"},
                    {"version", version},
                    {"notes", "Faster."},
                    {"platforms",
                     {{"linux-" + machine(),
                       {{"url", archive.filename().string()},
                        {"bytes", bytes.value_or(fs::file_size(archive))},
                        {"sha256", *core::sha256_file_hex(archive)},
                        {"kind", "tar.gz"}}}}}};
    if (change) change(payload);
    test::write_file(site / "stable/latest.json", test::signed_envelope(payload.dump(), {test::test_seed(0x75)}));
  }
  // Nothing staged and nothing left of a download.
  void nothing_staged() {
    EXPECT_FALSE(update_shared().staged.has_value());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
      EXPECT_FALSE(e.path().filename().string().starts_with(".tamlix-update-")) << e.path();
    // A check that fails early may leave no updates folder, and the iterator below takes no error
    // code, so it would throw on a missing one.
    if (fs::exists(data / "updates")) {
      for (const auto& e : fs::directory_iterator(data / "updates")) EXPECT_FALSE(e.path().string().ends_with(".part"));
    }
    EXPECT_EQ(fs::read_symlink(root / "current"), "1.0.0");
  }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> notices;
};

TEST(UpdateRules, ChannelsVersionsFeedAddressesAndTheReportsAReleaseFixes) {
  // The company wording goes to the exact name "enterprise" and to whatever starts with
  // "enterprise-", even with nothing after the dash. "enterprisex" merely shares the letters and
  // gets the generic wording.
  const std::pair<const char*, const char*> channels[] = {
      {"", "no channel"},
      {"stable", "the individual build"},
      {"internal", "the internal (employee) build"},
      {"enterprise", "the company build"},
      {"enterprise-acme", "the company build"},
      {"enterprise-", "the company build"},
      {"enterprisex", "the enterprisex channel"},
      {"teammate", "the teammate channel"},
  };
  for (const auto& [channel, name] : channels) EXPECT_EQ(update_channel_name(channel), name) << channel;

  // Spaces around the version and a suffix after - or + are dropped, so each of these compares
  // equal to plain 1.2.3.
  for (const char* one : {"1.2.3", " 1.2.3 ", "1.2.3-beta.1", "1.2.3+build.7", "1.2.3-rc+7"})
    EXPECT_EQ(parse_version(one), (Version{1, 2, 3})) << one;
  // Exactly three numbers are required, none of them empty. The twenty-digit one is refused as too
  // large for a number and must not wrap round to some smaller value.
  for (const char* none : {"1.2", "1.2.3.4", "v1.2.3", "1..3", "1-2.3.4", "1.2.99999999999999999999", ""})
    EXPECT_FALSE(parse_version(none)) << none;
  // The parts compare as numbers: 10 is above 9, although as text "1.2.10" sorts before "1.2.9".
  EXPECT_TRUE(version_newer("1.2.10", "1.2.9"));
  // With the suffix ignored both sides are 1.2.3, so a final release doesn't count as newer than
  // its own pre-release.
  EXPECT_FALSE(version_newer("1.2.3", "1.2.3-beta"));
  EXPECT_FALSE(version_newer("2.0.0", "two"));

  const std::pair<const char*, bool> addresses[] = {
      {"https://feed.example/stable/latest.json", true}, {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost:9/latest.json", true},          {"http://[::1]:9/latest.json", true},
      {"https://192.168.1.20/latest.json", true},        {"http://192.168.1.20:8080/latest.json", false},
      {"http://10.0.0.5/latest.json", false},            {"http://172.16.4.1/latest.json", false},
      {"http://169.254.1.1/latest.json", false},         {"http://feed.example/latest.json", false},
      {"http://8.8.8.8/latest.json", false},             {"ftp://127.0.0.1/latest.json", false},
      {"https:///latest.json", false},                   {"not an address", false},
  };
  for (const auto& [address, ok] : addresses) EXPECT_EQ(update_url_ok(address), ok) << address;
  {
    test::ScopedEnv feed{"TAMLIX_UPDATE_URL", "http://127.0.0.1:8080/latest.json"};
    EXPECT_EQ(update_feed_url(), "http://127.0.0.1:8080/latest.json");
  }
  // Plain http off this computer, on the home network too, leaves the maker's feed in force.
  for (const char* elsewhere : {"http://feed.example/latest.json", "http://192.168.1.20:8080/latest.json"}) {
    test::ScopedEnv feed{"TAMLIX_UPDATE_URL", elsewhere};
    EXPECT_TRUE(update_feed_url().starts_with("https://")) << update_feed_url();
    EXPECT_TRUE(update_feed_url().ends_with("/" + build_channel() + "/latest.json")) << update_feed_url();
  }

  const std::string a = "bug-20260131T090000-0a1b2c3d4e5f", b = "bug-20260201T090000-0a1b2c3d4e5f";
  // When "reports" is a list it wins and the notes are not searched, which is why b is missing
  // from the result. The malformed text, the number and the repeated id are dropped without
  // spoiling the rest.
  EXPECT_EQ(feed_report_ids(Json{{"reports", Json::array({"nope", 7, a, a})}, {"notes", b}}), (std::vector<std::string>{a}));
  // With no list, ids are picked out of the prose in order of first appearance, so b comes before
  // a and its second mention adds nothing.
  EXPECT_EQ(feed_report_ids(Json{{"notes", "fixes the export (" + b + "), and " + a + " and " + b}}),
            (std::vector<std::string>{b, a}));
  // A "reports" value of the wrong type counts as absent, and the notes are searched instead.
  EXPECT_EQ(feed_report_ids(Json{{"reports", "not a list"}, {"notes", "[" + a + "]"}}), (std::vector<std::string>{a}));
  EXPECT_TRUE(feed_report_ids(Json::array({a})).empty());
  Json many = Json::array();
  std::string notes;
  // The padded hex counter gives 250 different well-formed ids, so removal of duplicates can't
  // explain the smaller count below.
  for (int i = 0; i < 250; ++i) {
    const std::string id = fmt::format("bug-20260131T090000-{:012x}", i);
    many.push_back(id);
    notes += id + " ";
  }
  // The list is cut at 200 entries, while the same 250 ids found in the notes all come through.
  EXPECT_EQ(feed_report_ids(Json{{"reports", many}}).size(), 200u);
  EXPECT_EQ(feed_report_ids(Json{{"notes", notes}}).size(), 250u);

  test::TempDir data;
  test::write_file(data / "bug-reports" / (b + ".json"), "{}");
  fs::create_directories(data / "bug-reports" / (a + ".json"));
  EXPECT_EQ(reports_sent_here({a, "bug-x", b}, data.path()), (std::vector<std::string>{b})) << "a folder is no kept copy";
}

// Ties the fixture to the build: Layout puts this key into its host by hand, and here the host
// made by update_host() has to carry the same one and no other.
TEST(Update, TheTestBuildPinsTheTestUpdateKey) {
  const UpdateHost running = update_host();
  ASSERT_EQ(running.keys.size(), 1u);
  EXPECT_EQ(running.keys[0].key_id, test::trusted_key(test::test_seed(0x75)).key_id);
}

TEST(Update, TheFeedOffersOnlyANewerSignedReleaseForThisComputer) {
  Layout l;
  ASSERT_TRUE(l.feed.started());
  l.publish(l.tree("1.1.0", test::test_seed(0x75)), "1.1.0");
  UpdateState st = check_update_feed(l.host);
  EXPECT_FALSE(st.error) << *st.error;
  ASSERT_TRUE(st.available);
  EXPECT_EQ(st.available->version, "1.1.0");
  EXPECT_EQ(st.available->url, l.feed.origin() + "/stable/tamlix-1.1.0.tar.gz");
  // A check offers the release without fetching it, so the phase stays idle until
  // download_update() is called.
  EXPECT_EQ(st.phase, "idle");
  EXPECT_TRUE(st.can_install) << st.why_not.value_or("");
  EXPECT_EQ(l.events.back().first, "tamlix://update-state");

  const fs::path archive = l.site / "stable/tamlix-1.1.0.tar.gz";
  struct Case {
    const char* why;
    std::function<void(Json&)> change;
    const char* error;  // none: nothing newer, no error
  };
  // The entries are changed in a loop over "platforms" because their key depends on the machine
  // the test runs on. A release that is no newer, or has no entry for this computer, is an
  // ordinary answer and not an error.
  const Case cases[] = {
      {"same version", [](Json& p) { p["version"] = "1.0.0"; }, nullptr},
      {"a pre-release of this one", [](Json& p) { p["version"] = "1.0.0-beta"; }, nullptr},
      {"no entry for this computer", [](Json& p) { p["platforms"] = Json{{"darwin-x86_64", Json::object()}}; }, nullptr},
      {"two numbers", [](Json& p) { p["version"] = "1.3"; }, "the update feed has no x.y.z version"},
      {"a version that names no folder", [](Json& p) { p["version"] = "1.2.0+a/b"; },
       "the update feed's version can't name a folder"},
      {"another channel", [](Json& p) { p["channel"] = "internal"; },
       "the update feed is for the internal (employee) build, and this Tamlix is the individual build: nothing was offered"},
      {"upper-case digest", [](Json& p) { for (auto& e : p["platforms"]) e["sha256"] = core::upper_text(e["sha256"].get<std::string>()); },
       "the update feed's sha256 is not 64 lower-case hex"},
      {"too big", [](Json& p) { for (auto& e : p["platforms"]) e["bytes"] = 2147483649ull; }, "the update's size is out of range"},
      {"a fraction", [](Json& p) { for (auto& e : p["platforms"]) e["bytes"] = 1024.5; }, "needs url, bytes, sha256, kind"},
      {"plain http off this computer", [](Json& p) { for (auto& e : p["platforms"]) e["url"] = "http://example.com/t.tar.gz"; },
       "the update's address is not https"},
      {"another kind", [](Json& p) { for (auto& e : p["platforms"]) e["kind"] = "app.tar.gz"; }, "this Tamlix installs tar.gz"},
  };
  for (const Case& c : cases) {
    // An earlier offer survives a failed check, as the end of this test shows. Without the reset,
    // `available` could come from the previous case.
    reset_update_for_tests();
    l.offer("1.1.0", archive, std::nullopt, c.change);
    st = check_update_feed(l.host);
    if (c.error) {
      ASSERT_TRUE(st.error) << c.why;
      EXPECT_NE(st.error->find(c.error), std::string::npos) << c.why << ": " << *st.error;
    } else {
      EXPECT_FALSE(st.error) << c.why << ": " << st.error.value_or("");
      EXPECT_FALSE(st.available) << c.why;
    }
  }
  // A feed changed after it was signed, or signed by another key, is not read at all.
  l.offer("1.1.0", archive);
  std::string envelope = test::read_all(l.site / "stable/latest.json");
  // This payload also lacks a channel and platforms, yet the refusal expected below is about the
  // signature, so the signature has to be judged before the contents.
  test::write_file(l.site / "stable/latest.json",
                   test::signed_envelope(Json{{"format", "tamlix.update/1"}, {"version", "9.0.0"}}.dump(), {test::test_seed(0x76)}));
  st = check_update_feed(l.host);
  EXPECT_EQ(st.error, "the update feed: not signed by a store key this Tamlix trusts");
  // A release offered before stays offered after a failed check.
  test::write_file(l.site / "stable/latest.json", envelope);
  // No reset follows this good check, because the offer it leaves in the shared state is what must
  // outlive the failure after the feed is removed.
  ASSERT_TRUE(check_update_feed(l.host).available);
  fs::remove(l.site / "stable/latest.json");
  st = check_update_feed(l.host);
  ASSERT_TRUE(st.error);
  EXPECT_EQ(*st.error, "couldn't reach the update feed at 127.0.0.1; check again in a while");
  EXPECT_TRUE(st.available);
}

TEST(Update, TamperingIsRefusedAndNothingIsStaged) {
  Layout l;
  ASSERT_TRUE(l.feed.started());
  // Runs one refused update and returns its message. The feed check must pass first, which proves
  // the tampering is caught during the download and not earlier. An update that wrongly succeeds
  // returns an empty text, so the caller's comparison fails as well.
  auto attempt = [&](const std::string& why) -> std::string {
    reset_update_for_tests();
    const UpdateState st = check_update_feed(l.host);
    EXPECT_TRUE(st.available) << why << ": " << st.error.value_or("");
    auto done = download_update(l.host);
    EXPECT_FALSE(done) << why;
    l.nothing_staged();
    EXPECT_EQ(update_state_now(l.host).phase, "idle") << why;
    return done ? std::string() : done.error();
  };
  const fs::path archive = l.site / "stable/tamlix-1.1.0.tar.gz";

  // One byte changed, the size the same.
  l.publish(l.tree("1.1.0", test::test_seed(0x75)), "1.1.0");
  const std::string good = test::read_all(archive);
  const std::string sha = *core::sha256_file_hex(archive);
  std::string changed = good;
  // Flipping one bit in the middle leaves the length as it was, so the size test passes and the
  // digest has to catch it.
  changed[changed.size() / 2] ^= 0x01;
  test::write_file(archive, changed);
  // offer() would sign the digest of the altered archive and the two would agree. Putting the
  // earlier digest back makes the feed describe the unaltered bytes.
  l.offer("1.1.0", archive, std::nullopt, [&](Json& p) { for (auto& e : p["platforms"]) e["sha256"] = sha; });
  EXPECT_EQ(attempt("a changed byte"), "the download doesn't match the signed feed (SHA-256). Nothing was installed.");

  // More bytes than the feed signed: curl stops at the signed size.
  test::write_file(archive, good);
  // The signed size is ten bytes short of the real file, while the digest still matches the whole
  // of it.
  l.offer("1.1.0", archive, good.size() - 10);
  EXPECT_EQ(attempt("too long"), "the download stopped before the end; download again in a while");

  // A file list signed by another key; one for another version; a file it doesn't list.
  l.publish(l.tree("1.1.0", test::test_seed(0x76)), "1.1.0");
  EXPECT_EQ(attempt("another signer"), "the update's file list: not signed by a store key this Tamlix trusts");
  l.publish(l.tree("1.1.0", test::test_seed(0x75), "1.2.0"), "1.1.0");
  EXPECT_EQ(attempt("another version"), "the update's version isn't the one the feed signed. Nothing was installed.");
  fs::path stage = l.tree("1.1.0", test::test_seed(0x75));
  // Added after the list was signed. Every listed file still matches, so the files on disk must
  // also be compared back against the list.
  test::write_file(stage / "tamlix/bin/helper", "x");
  l.publish(stage, "1.1.0");
  EXPECT_EQ(attempt("an unlisted file"), "the update's files don't match its signed list (bin/helper). Nothing was installed.");
  stage = l.tree("1.1.0", test::test_seed(0x75));
  test::write_file(stage / "tamlix/bin/tamlix", "#!/bin/sh\n# tamlix-update-channel=stable;\necho changed\n");
  l.publish(stage, "1.1.0");
  EXPECT_EQ(attempt("a changed file"), "the update's files don't match its signed list (bin/tamlix). Nothing was installed.");

  // A link, and an entry that climbs out of the one top folder.
  stage = l.tree("1.1.0", test::test_seed(0x75));
  fs::create_symlink("/etc/passwd", stage / "tamlix/bin/passwd");
  l.publish(stage, "1.1.0");
  EXPECT_TRUE(attempt("a link").starts_with("the download holds something besides its tamlix folder (")) << "a link";
  stage = l.tree("1.1.0", test::test_seed(0x75));
  // tarfile stores the name it is given, so the archive really holds an entry called
  // tamlix/../evil beside a complete, correctly signed tree. Its prefix looks right, and the
  // refusal depends on noticing the ".." step.
  run("python3", {"-c",
                  "import tarfile,sys\n"
                  "t=tarfile.open(sys.argv[1],'w:gz'); t.add(sys.argv[2],'tamlix'); t.add(sys.argv[3],'tamlix/../evil'); t.close()",
                  archive.string(), (stage / "tamlix").string(), (stage / "tamlix/bin/tamlix").string()});
  l.offer("1.1.0", archive);
  EXPECT_EQ(attempt("a climbing entry"), "the download holds something besides its tamlix folder (tamlix/../evil)");
  EXPECT_FALSE(fs::exists(l.root / "evil"));
}

// Each list here is properly signed, so the signature can't be what stops it. Values of the wrong
// JSON type have to come back as an error result; an exception from reading them would fail the
// test. The checker is called directly, so neither the feed nor an archive takes part.
TEST(Update, AFileListOfTheWrongShapeIsRefusedNotThrown) {
  Layout l;
  const fs::path stage = l.tree("1.1.0", test::test_seed(0x75));
  const std::string digest = *core::sha256_file_hex(stage / "tamlix/bin/tamlix");
  const Json file = {{"path", "bin/tamlix"}, {"sha256", digest}, {"mode", "0755"}};
  const Json good = {{"format", "tamlix.files/1"}, {"version", "1.1.0"}, {"channel", "stable"}, {"files", {file}}};
  struct Case {
    std::function<void(Json&)> change;
    const char* refusal;  // nullptr: the tree passes
  };
  // Besides wrong types, the table covers a path listed twice and an entry that is a bare string.
  // The unchanged first case proves that the base list passes, so each refusal is due to its own
  // change.
  const Case cases[] = {
      {[](Json&) {}, nullptr},
      {[](Json& j) { j["format"] = 1; }, "the update's file list must be tamlix.files/1"},
      {[](Json& j) { j["version"] = 1.1; }, "the update's version isn't the one the feed signed. Nothing was installed."},
      {[](Json& j) { j["channel"] = nullptr; }, "the update isn't the individual build. Nothing was installed."},
      {[](Json& j) { j["files"] = "bin/tamlix"; }, "the update's file list has no files. Nothing was installed."},
      {[&](Json& j) { j["files"][0]["sha256"] = 7; },
       "the update's file list has a file it doesn't describe. Nothing was installed."},
      {[&](Json& j) { j["files"][0]["mode"] = 755; },
       "the update's file list has a file it doesn't describe. Nothing was installed."},
      {[&](Json& j) { j["files"][0]["path"] = Json::array({"bin"}); },
       "the update's file list has a file it doesn't describe. Nothing was installed."},
      {[&](Json& j) { j["files"].push_back(file); },
       "the update's file list has a file it doesn't describe. Nothing was installed."},
      {[&](Json& j) { j["files"] = Json::array({"bin/tamlix"}); },
       "the update's file list has a file it doesn't describe. Nothing was installed."},
  };
  Release release;
  release.version = "1.1.0";
  for (const Case& c : cases) {
    // A fresh copy each time, so the changes don't pile up from case to case.
    Json list = good;
    c.change(list);
    test::write_file(stage / "tamlix/SIGNED-FILES", test::signed_envelope(list.dump(), {test::test_seed(0x75)}));
    const auto checked = verify_update_app(UnpackRun{true, ""}, stage / "tamlix", release, l.host.keys);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked) << list.dump();
      EXPECT_EQ(checked.error(), c.refusal) << list.dump();
    }
  }
}

TEST(Update, AnInstallSwapsCurrentAndStartsTheNewVersionOnceTheOldOneEnds) {
  Layout l;
  ASSERT_TRUE(l.feed.started());
  l.publish(l.tree("1.1.0", test::test_seed(0x75)), "1.1.0");
  // Nothing is staged yet, and the install must say so instead of touching `current`.
  EXPECT_EQ(install_update(l.host).error(), "download the update first");
  ASSERT_TRUE(check_update_feed(l.host).available);
  auto staged = download_update(l.host);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->phase, "ready");
  EXPECT_TRUE(fs::is_regular_file(l.root / ".tamlix-update-1.1.0/tamlix/bin/tamlix"));
  for (const auto& e : fs::directory_iterator(l.data / "updates")) ADD_FAILURE() << "left behind: " << e.path();
  // A ready version is announced once.
  update_notice_text(l.host);
  // The repeated call is the point: two calls must still leave a single notice.
  update_notice_text(l.host);
  EXPECT_EQ(l.notices, std::vector<std::string>{"Tamlix 1.1.0 is ready"});

  // The old process the new version waits for: a child of the test's own.
  const pid_t old = ::fork();
  // The child sleeps until the test kills it and must not return into the test runner. _exit also
  // skips the exit handlers and buffered output it inherited from the parent.
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  l.host.waits_for = old;
  bool quit = false;
  l.host.quit = [&] { quit = true; };
  auto handed = install_update(l.host);
  ASSERT_TRUE(handed) << handed.error();
  // Checked without waiting, so install_update() has to ask the app to quit before it returns.
  EXPECT_TRUE(quit);
  EXPECT_EQ(fs::read_symlink(l.root / "current"), "1.1.0");
  EXPECT_FALSE(fs::exists(l.root / ".tamlix-update-1.1.0"));
  // The command link goes through `current` and not through a version folder, so a later swap
  // carries it along.
  EXPECT_EQ(fs::read_symlink(l.tmp / "home/.local/bin/tamlix"), l.root / "current/bin/tamlix");
  const Json handoff = Json::parse(test::read_all(l.data / "update-handoff.json"));
  EXPECT_EQ(handoff["from"], "1.0.0");
  EXPECT_EQ(handoff["to"], "1.1.0");
  // The wait also ends if the new version has started too early, so the next check reports that at
  // once instead of after twenty seconds.
  EXPECT_TRUE(handoff["at_ms"].is_number_unsigned());
  // Nothing starts while the old one lives: the starter has found it alive and
  // naps before it looks again. Once it ends, the new one starts and the old tree goes.
  EXPECT_TRUE(test::eventually([&] { return napping_child(handed->starter_pid) || fs::exists(l.root / "started"); }, 20s))
      << "the starter never waited";
  EXPECT_FALSE(fs::exists(l.root / "started"));
  EXPECT_TRUE(fs::exists(l.root / "1.0.0"));
  ::kill(old, SIGKILL);
  ::waitpid(old, nullptr, 0);
  // The old child has been reaped by now; until that happened its pid would still exist as a
  // zombie.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(l.root / "started"); }, 20s)) << "the new version never started";
  EXPECT_EQ(test::read_all(l.root / "started"), "1.1.0\n");
  // There is no wait here, so the old tree must already be gone by the time the new version's note
  // appears.
  EXPECT_FALSE(fs::exists(l.root / "1.0.0"));
  ::waitpid(handed->starter_pid, nullptr, 0);
}

TEST(Update, ACopyOutsideTheLayoutSaysWhyItCantUpdateItself) {
  test::TempDir tmp;
  test::ScopedEnv appimage{"APPIMAGE", std::nullopt};
  test::write_file(tmp / "build/tamlix", "");
  struct Case {
    fs::path exe;
    const char* why_not;
  };
  const Case cases[] = {
      {tmp / "build/tamlix", "this copy of Tamlix isn't an installed app (it runs from a build folder), so it can't update itself"},
      {"/usr/bin/tamlix", "this copy of Tamlix came with your system's packages, so it updates with them, not by itself"},
  };
  // The second path need not exist on the machine running the test; the expected answer follows
  // from its place under /usr/bin.
  for (const Case& c : cases) EXPECT_EQ(install_location_check(installed_app_path(c.exe)), c.why_not) << c.exe;
  // The smallest layout that counts as installed: a version folder with bin/tamlix and a `current`
  // link beside it that names that folder. No reason returned means the copy can update itself.
  test::write_file(tmp / "r/2.0.0/bin/tamlix", "");
  fs::create_symlink("2.0.0", tmp / "r/current");
  EXPECT_EQ(install_location_check(installed_app_path(tmp / "r/2.0.0/bin/tamlix")), std::nullopt);
  // The same path passed a moment ago, so the variable alone turns the answer. This guard is
  // destroyed before the outer one, which puts the environment back in the right order.
  test::ScopedEnv in_appimage{"APPIMAGE", "/home/me/Tamlix.AppImage"};
  EXPECT_TRUE(install_location_check(installed_app_path(tmp / "r/2.0.0/bin/tamlix"))->starts_with("Tamlix is running from an AppImage"));
}

}  // namespace
}  // namespace tamlix::account
