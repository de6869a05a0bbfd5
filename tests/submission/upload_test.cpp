// A package sent in parts to a loopback intake and its storage: every part
// streamed through its own curl, tried again when the storage fails, the
// parts the intake lost sent again, and a part that never goes withdrawing
// the whole upload.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "submission/intake.hpp"
#include "submission/upload.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_intake::Intake;

// 5 MiB, or 5242880 bytes: the size the test intake cuts packages into, and the smallest the
// uploader accepts. An opening that offers 5242879 is refused in a case further down.
constexpr std::uint64_t kPart = 5 * 1024 * 1024;

// Bytes that depend on their position alone, so every run sends the same package. Position 1 gives
// 2654435761 >> 11 = 1296111, whose low eight bits are 239.
std::string package_bytes(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  return bytes;
}

// The search resumes one character after each hit. Callers that count a part end its path with the
// closing quote, so that part 1 wouldn't also match a part 10.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The file must already be written: file_size throws when it is missing, while a hash that can't
// be made is left empty.
UploadPackage package_of(const fs::path& file) {
  return {file, fs::file_size(file), core::sha256_file_hex(file).value_or("")};
}

// The public store, with no org. An opening leaves it unnamed unless by_name is set.
const Route kAppStore{"App Store", std::nullopt, "public"};

// Sends the file with a fixed listing of {"notes": "n"}, so the opening's body can be foretold.
// Size and hash are taken afresh on every call. An empty progress callback is allowed.
UploadOutcome upload(const fs::path& data, const Intake& intake, const std::string& token, const fs::path& file,
                     const UploadProgress& progress = {}, const Route& route = kAppStore, bool by_name = false) {
  return upload_in_parts(data, intake.address(), token, package_of(file), route, core::json::Json{{"notes", "n"}}, by_name,
                         progress);
}

// The JSON bodies the intake logged for requests to that path.
std::vector<core::json::Json> bodies(const Intake& intake, const std::string& method, const std::string& path) {
  // Bodies come out in the order the intake logged them, which lets a test match them to its calls
  // by index.
  std::vector<core::json::Json> out;
  const std::string log = intake.log();
  for (std::string_view line : core::split_lines(log)) {
    // An empty line holds no JSON entry to parse.
    if (line.empty()) continue;
    const core::json::Json entry = core::json::Json::parse(line);
    if (entry["method"] == method && entry["path"] == path) out.push_back(entry["body"]);
  }
  return out;
}

// Collects the sent counts. The lock allows reports from more than one thread, and the object must
// outlive the callback, which writes through it.
struct Progress {
  std::mutex lock;
  std::vector<std::uint64_t> seen;
  UploadProgress callback() {
    return [this](std::uint64_t sent, std::uint64_t) {
      std::lock_guard hold(lock);
      seen.push_back(sent);
    };
  }
};

TEST(UploadInParts, PartsFailingTwiceAndPartsLostAreSentAgain) {
  test::TempDir tmp;
  // Part 2 is set to fail twice, and part 3 to be missing at the first completion. That forces
  // both kinds of resend within one upload: a retry straight after a failure, and one after the
  // intake says what it lacks.
  Intake intake(tmp / "intake", R"({"2": 2})", 3);
  ASSERT_TRUE(intake.started());
  const std::string bytes = package_bytes(2 * kPart + 1);  // two whole parts and one byte
  test::write_file(tmp / "app.vapp", bytes);
  Progress progress;
  const UploadOutcome done = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp", progress.callback());
  ASSERT_EQ(done.kind, UploadOutcome::Kind::uploaded) << done.text;
  EXPECT_EQ(done.upload["state"], "complete");
  const std::string id = done.upload["id"];
  // The opening request carries the package's facts and the listing, and names no store.
  const auto opened = bodies(intake, "POST", "/intake/v1/uploads");
  // One opening, so the resent parts went under the same upload and not a new one.
  ASSERT_EQ(opened.size(), 1u);
  // Compared as text, so an extra key would show. The size here is 2 × 5242880 + 1 = 10485761.
  EXPECT_EQ(opened[0].dump(), core::json::Json({{"bytes", bytes.size()}, {"sha256", core::sha256_hex(bytes)},
                                    {"listing", {{"notes", "n"}}}}).dump());
  const auto asked = bodies(intake, "POST", "/intake/v1/uploads/" + id + "/parts");
  // Part addresses are asked for by number. The request is searched for anywhere in the list,
  // since its place there isn't what is checked.
  EXPECT_NE(std::find(asked.begin(), asked.end(), core::json::Json::parse(R"({"parts":[1]})")), asked.end());
  // What the intake put together must equal the package byte for byte, resends included.
  EXPECT_EQ(test::read_all(tmp / "intake/out" / id), bytes);
  const std::string log = intake.log();
  // Part 2 three times (two failures), part 3 twice (lost once), part 1 once.
  EXPECT_EQ(count(log, "/store/" + id + "/2\""), 3u);
  EXPECT_EQ(count(log, "/store/" + id + "/3\""), 2u);
  EXPECT_EQ(count(log, "/store/" + id + "/1\""), 1u);
  EXPECT_NE(log.find("\"bytes\": 1, \"exposed\""), std::string::npos);  // the one-byte last part
  // The first completion finds part 3 missing; the second, after the resend, succeeds.
  EXPECT_EQ(count(log, "/complete"), 2u);
  // No part's address or token was ever on a command line while it went.
  EXPECT_EQ(count(log, "\"exposed\": true"), 0u);
  // Six transfers in all: one for part 1, three for part 2 and two for part 3.
  EXPECT_EQ(count(log, "\"exposed\": false"), 6u);
  // The storage never sees the developer's token; the intake always does.
  EXPECT_NE(log.find("\"path\": \"/store/" + id + "/1\", \"auth\": null"), std::string::npos);
  EXPECT_NE(log.find("\"path\": \"/intake/v1/uploads/" + id + "/parts\", \"auth\": \"Bearer dev-token\""),
            std::string::npos);
  // Stops the test here if nothing was reported, because front() and the maximum below need at
  // least one value.
  ASSERT_FALSE(progress.seen.empty());
  EXPECT_EQ(progress.seen.front(), 0u);
  // The highest count is the package size exactly, although three transfers were repeats: bytes
  // sent again aren't added on top. The maximum is used because the last report needn't be the
  // highest.
  EXPECT_EQ(*std::max_element(progress.seen.begin(), progress.seen.end()), bytes.size());
  // No part address or token file is left behind.
  EXPECT_TRUE(!fs::exists(tmp / "data/submit") || fs::is_empty(tmp / "data/submit"));
}

TEST(UploadInParts, APartThatNeverGoesWithdrawsTheUpload) {
  test::TempDir tmp;
  // Five failures are more than the uploader's three tries, so part 1 can't get through.
  Intake intake(tmp / "intake", R"({"1": 5})", 0);
  ASSERT_TRUE(intake.started());
  test::write_file(tmp / "app.vapp", package_bytes(kPart));
  const UploadOutcome done = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
  ASSERT_EQ(done.kind, UploadOutcome::Kind::stopped);
  EXPECT_EQ(done.text,
            "the upload stopped, and the App Store kept nothing of it: part 1 wouldn't go (the upload answered 500)");
  const std::string log = intake.log();
  // Three tries, then one withdrawal and no completion. The log was copied before the second
  // upload below, so that one can't change these counts.
  EXPECT_EQ(count(log, "\"PUT\""), 3u);
  EXPECT_EQ(count(log, "\"DELETE\""), 1u);
  EXPECT_EQ(count(log, "/complete"), 0u);

  // The stored token is the same one the next upload uses, so the sign-out can be seen in this
  // file afterwards.
  test::write_file(tmp / "data/apps/developer.json", R"({"intake":"x","token":"old-token","expires":null,"developer":{}})");
  const UploadOutcome signed_out = upload(tmp / "data", intake, "old-token", tmp / "app.vapp");
  ASSERT_EQ(signed_out.kind, UploadOutcome::Kind::stopped);
  EXPECT_EQ(signed_out.text, "the App Store signed you out: sign in again, then press Allow");
  // The file stays in place and its token becomes null.
  EXPECT_TRUE(core::json::Json::parse(test::read_all(tmp / "data/apps/developer.json"))["token"].is_null());
}

// A part may go over https to a host below r2.cloudflarestorage.com, or to this machine over http
// or https. The bare storage domain and an empty label before it don't count as such a host. A
// user name, a fragment, a space, a quote or a backslash rules the address out even when the host
// is right.
TEST(UploadInParts, WhereAPartMayGo) {
  const std::string storage = "https://acct.r2.cloudflarestorage.com/bucket/part?sig=abc";
  struct Case {
    std::string address;
    bool allowed;
  };
  // The last two rows test the length limit. The address before the filler is 38 characters long,
  // so they come to 4096, which is allowed, and 4097, which isn't.
  const std::vector<Case> cases = {
      {storage, true},
      {"http://127.0.0.1:9000/p", true},
      {"http://localhost/p", true},
      {"https://localhost/p", true},
      {"http://192.168.1.4/p", false},
      {"http://acct.r2.cloudflarestorage.com/p", false},
      {"https://r2.cloudflarestorage.com/p", false},
      {"https://.r2.cloudflarestorage.com/p", false},
      {"https://evil.example.com/p", false},
      {"https://user:pw@acct.r2.cloudflarestorage.com/p", false},
      {"https://acct.r2.cloudflarestorage.com/p#frag", false},
      {"https://acct.r2.cloudflarestorage.com/p q", false},
      {"https://acct.r2.cloudflarestorage.com/p\"q", false},
      {"https://acct.r2.cloudflarestorage.com/p\\q", false},
      {"ftp://acct.r2.cloudflarestorage.com/p", false},
      {"", false},
      {"https://acct.r2.cloudflarestorage.com/" + std::string(4096 - 38, 'a'), true},
      {"https://acct.r2.cloudflarestorage.com/" + std::string(4097 - 38, 'a'), false},
  };
  // The label is cut to 60 characters so a failure doesn't print a whole 4096-character address.
  for (const Case& c : cases) EXPECT_EQ(upload_address_allowed(c.address), c.allowed) << c.address.substr(0, 60);
  // The wrong ids differ from the good one in one way each: no letters after the u, another first
  // letter, capitals at the end, and 11 or 13 characters after the dash instead of 12.
  EXPECT_TRUE(is_intake_id("uabc-0123456789ab"));
  for (const char* bad : {"u-0123456789ab", "xabc-0123456789ab", "uabc-0123456789AB", "uabc-0123456789a", "uabc-0123456789abc"})
    EXPECT_FALSE(is_intake_id(bad)) << bad;
}

// The package is 5242881 bytes, one more than a part, so a valid opening would have to offer two
// parts at the smallest size.
TEST(UploadInParts, WhatTheIntakeAnswersToTheOpening) {
  test::TempDir tmp;
  Intake intake(tmp / "intake", "{}", 0);
  ASSERT_TRUE(intake.started());
  test::write_file(tmp / "app.vapp", package_bytes(kPart + 1));
  using Kind = UploadOutcome::Kind;
  // Shared by the 201 answers whose upload doesn't add up: to the uploader they are all the same
  // failure.
  const std::string dont = "the App Store's intake answered an upload Tamlix doesn't understand";
  struct Case {
    const char* answer;  // the intake's {status, body}
    Kind kind;
    std::string text;
    std::vector<std::string> problems = {};
  };
  // A 404 means no hosted uploads and carries no text, which leaves the caller to send the package
  // whole. A 503 is not_ready when its error says so; another 503 is a plain stop. In the refusal,
  // the bracketed request is cut from the message and the 3 is dropped from the problems because
  // it isn't text. The row with 536870913 has the right count, one part, so it is the size, a byte
  // over 512 MiB, that is refused.
  const std::vector<Case> cases = {
      {R"({"status": 404})", Kind::no_uploads, ""},
      {R"({"status": 422, "body": {"message": "no (POST /uploads) icon", "problems": ["icon", 3, "size"]}})",
       Kind::refused, "no icon", {"icon", "size"}},
      {R"({"status": 503, "body": {"error": "not-ready", "message": "moving house"}})", Kind::not_ready, "moving house"},
      {R"({"status": 503, "body": {"error": "busy"}})", Kind::stopped, "the App Store's intake answered 503"},
      {R"({"status": 500, "body": {"message": "down"}})", Kind::stopped, "down"},
      // One byte over one part needs two parts.
      {R"({"status": 201, "body": {"upload": {"id": "uabc-0123456789ab", "partBytes": 5242880, "parts": 1}}})",
       Kind::stopped, dont},
      {R"({"status": 201, "body": {"upload": {"id": "uabc-0123456789ab", "partBytes": 5242879, "parts": 2}}})",
       Kind::stopped, dont},
      {R"({"status": 201, "body": {"upload": {"id": "uabc-0123456789ab", "partBytes": 536870913, "parts": 1}}})",
       Kind::stopped, dont},
      {R"({"status": 201, "body": {"upload": {"id": "uabc-0123456789ab", "partBytes": 5242880, "parts": 0}}})",
       Kind::stopped, dont},
      {R"({"status": 201, "body": {"upload": {"id": "uabc-0123456789AB", "partBytes": 5242880, "parts": 2}}})",
       Kind::stopped, dont},
      {R"({"status": 201, "body": {"upload": {"partBytes": 5242880, "parts": 2}}})", Kind::stopped, dont},
  };
  for (const Case& c : cases) {
    // The intake keeps running while its answer is replaced, so this must be written before the
    // upload starts.
    test::write_file(tmp / "intake/out/answers.json",
                     std::string(R"({"POST /intake/v1/uploads": )") + c.answer + "}");
    const UploadOutcome out = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
    EXPECT_EQ(out.kind, c.kind) << c.answer;
    EXPECT_EQ(out.text, c.text) << c.answer;
    EXPECT_EQ(out.problems, c.problems) << c.answer;
  }
  // Nothing was opened, so nothing was withdrawn and no part was asked for.
  EXPECT_EQ(count(intake.log(), "\"DELETE\""), 0u);
  EXPECT_EQ(count(intake.log(), "/parts"), 0u);
}

TEST(UploadInParts, TheStoreTheOpeningNames) {
  test::TempDir tmp;
  Intake intake(tmp / "intake", "{}", 0);
  ASSERT_TRUE(intake.started());
  test::write_file(tmp / "app.vapp", package_bytes(10));
  // A 404 ends each upload right after its opening, which is the one request this test needs.
  test::write_file(tmp / "intake/out/answers.json", R"({"POST /intake/v1/uploads": {"status": 404}})");
  const Route internal{"Tamlix Internal", "tamlix", "internal"};
  // An internal route with no org still puts a store in the opening, as an empty text, instead of
  // leaving the key out.
  const Route unnamed{"Tamlix Internal", std::nullopt, "internal"};
  (void)upload(tmp / "data", intake, "dev-token", tmp / "app.vapp", {}, internal);
  (void)upload(tmp / "data", intake, "dev-token", tmp / "app.vapp", {}, unnamed);
  (void)upload(tmp / "data", intake, "dev-token", tmp / "app.vapp", {}, kAppStore, true);
  (void)upload(tmp / "data", intake, "dev-token", tmp / "app.vapp", {}, kAppStore, false);
  const auto opened = bodies(intake, "POST", "/intake/v1/uploads");
  ASSERT_EQ(opened.size(), 4u);
  // In the order of the four calls: the org, an empty word, the public store named on request, and
  // the public store left unnamed.
  EXPECT_EQ(opened[0]["store"], "tamlix");
  EXPECT_EQ(opened[1]["store"], "");
  EXPECT_EQ(opened[2]["store"], "app-store");
  EXPECT_FALSE(opened[3].contains("store"));
}

TEST(UploadInParts, PartsMissingAtTheCompletion) {
  test::TempDir tmp;
  Intake intake(tmp / "intake", "{}", 0);
  ASSERT_TRUE(intake.started());
  test::write_file(tmp / "app.vapp", package_bytes(kPart + 1));
  // The first upload's id; its completion always says parts 0, 2 and 99 are missing.
  const std::string id = "uabc-000000000001";
  test::write_file(tmp / "intake/out/answers.json",
                   R"({"POST /intake/v1/uploads/)" + id +
                       R"(/complete": {"status": 409, "body": {"error": "parts-missing", "missing": [0, 2, 99, "1"],
                       "message": "still missing parts"}}})");
  // The package has parts 1 and 2. Of the missing list, 0 and 99 are out of range and "1" is text,
  // not a number, so part 2 alone is sent again.
  const UploadOutcome out = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
  EXPECT_EQ(out.kind, UploadOutcome::Kind::stopped);
  EXPECT_EQ(out.text, "the upload stopped, and the App Store kept nothing of it: still missing parts");
  const std::string log = intake.log();
  // Two resends of part 2 only, then the third answer withdraws the upload.
  EXPECT_EQ(count(log, "/store/" + id + "/1\""), 1u);
  // Once in the first round and once after each of the first two completions.
  EXPECT_EQ(count(log, "/store/" + id + "/2\""), 3u);
  EXPECT_EQ(count(log, "/complete"), 3u);
  EXPECT_EQ(count(log, "\"DELETE\", \"path\": \"/intake/v1/uploads/" + id + "\""), 1u);

  // Nothing in range to send again: withdrawn at once.
  test::write_file(tmp / "intake/out/answers.json",
                   R"({"POST /intake/v1/uploads/uabc-000000000002/complete": {"status": 409, "body":
                       {"error": "parts-missing", "missing": [0, 3]}}})");
  const UploadOutcome none = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
  // This answer has no message, so the reason falls back to the sentence for its status.
  EXPECT_EQ(none.text, "the upload stopped, and the App Store kept nothing of it: the App Store's intake answered 409");
  EXPECT_EQ(count(intake.log(), "uploads/uabc-000000000002/complete"), 1u);

  // A completion the intake's checks refuse, and one it no longer has.
  test::write_file(tmp / "intake/out/answers.json",
                   R"js({"POST /intake/v1/uploads/uabc-000000000003/complete": {"status": 422, "body":
                       {"message": "bad (POST x)", "problems": ["p1"]}},
                       "POST /intake/v1/uploads/uabc-000000000004/complete": {"status": 404}})js");
  // A 422 at completion is a verdict on the package, so the outcome is refused, with its problems,
  // and no withdrawal follows.
  const UploadOutcome refused = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
  EXPECT_EQ(refused.kind, UploadOutcome::Kind::refused);
  EXPECT_EQ(refused.text, "bad (POST x)");  // the completion's words are not cleaned
  EXPECT_EQ(refused.problems, std::vector<std::string>{"p1"});
  // A 404 at completion counts as a stop instead, and the upload is still withdrawn.
  const UploadOutcome gone = upload(tmp / "data", intake, "dev-token", tmp / "app.vapp");
  EXPECT_EQ(gone.text,
            "the upload stopped, and the App Store kept nothing of it: the App Store's intake isn't at that address");
  EXPECT_EQ(count(intake.log(), "\"DELETE\", \"path\": \"/intake/v1/uploads/uabc-000000000004\""), 1u);
  EXPECT_EQ(count(intake.log(), "\"DELETE\", \"path\": \"/intake/v1/uploads/uabc-000000000003\""), 0u);
}

// The body's own message comes first. Without one, 404 and 413 have sentences of their own, and a
// status with none, such as 418, is given by number.
TEST(IntakeText, Sentences) {
  EXPECT_EQ(intake_error_text(500, core::json::Json::parse(R"({"message":"down for a moment"})")), "down for a moment");
  EXPECT_EQ(intake_error_text(404, core::json::Json()), "the App Store's intake isn't at that address");
  EXPECT_EQ(intake_error_text(413, core::json::Json()), "the package is too large for the App Store (2 GiB)");
  EXPECT_EQ(intake_error_text(418, core::json::Json()), "the App Store's intake answered 418");
}

}  // namespace
}  // namespace tamlix::submission
