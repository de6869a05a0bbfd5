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
#include "submission/intake.hpp"
#include "submission/upload.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_intake::Intake;

constexpr std::uint64_t kPart = 5 * 1024 * 1024;

std::string package_bytes(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  return bytes;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
  Intake intake(tmp / "intake", R"({"2": 2})", 3);
  ASSERT_TRUE(intake.started());
  const std::string bytes = package_bytes(2 * kPart + 1);  // two whole parts and one byte
  test::write_file(tmp / "app.vapp", bytes);
  Progress progress;
  auto done = upload_in_parts(tmp / "data", intake.address(), "dev-token", tmp / "app.vapp", progress.callback());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["upload"]["state"], "complete");
  const std::string id = (*done)["upload"]["id"];
  EXPECT_EQ(test::read_all(tmp / "intake/out" / id), bytes);
  const std::string log = intake.log();
  // Part 2 three times (two failures), part 3 twice (lost once), part 1 once.
  EXPECT_EQ(count(log, "/store/" + id + "/2\""), 3u);
  EXPECT_EQ(count(log, "/store/" + id + "/3\""), 2u);
  EXPECT_EQ(count(log, "/store/" + id + "/1\""), 1u);
  EXPECT_NE(log.find("\"bytes\": 1}"), std::string::npos);  // the one-byte last part
  EXPECT_EQ(count(log, "/complete"), 2u);
  // The storage never sees the developer's token; the intake always does.
  EXPECT_NE(log.find("\"path\": \"/store/" + id + "/1\", \"auth\": null"), std::string::npos);
  EXPECT_NE(log.find("\"path\": \"/intake/v1/uploads/" + id + "/parts\", \"auth\": \"Bearer dev-token\""),
            std::string::npos);
  ASSERT_FALSE(progress.seen.empty());
  EXPECT_EQ(progress.seen.front(), 0u);
  EXPECT_EQ(*std::max_element(progress.seen.begin(), progress.seen.end()), bytes.size());
  // No part address or token file is left behind.
  EXPECT_TRUE(!fs::exists(tmp / "data/submit") || fs::is_empty(tmp / "data/submit"));
}

TEST(UploadInParts, APartThatNeverGoesWithdrawsTheUpload) {
  test::TempDir tmp;
  Intake intake(tmp / "intake", R"({"1": 5})", 0);
  ASSERT_TRUE(intake.started());
  test::write_file(tmp / "app.vapp", package_bytes(kPart));
  auto done = upload_in_parts(tmp / "data", intake.address(), "dev-token", tmp / "app.vapp", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "the upload stopped, and the App Store kept nothing of it: part 1 wouldn't go (the upload answered 500)");
  const std::string log = intake.log();
  EXPECT_EQ(count(log, "\"PUT\""), 3u);
  EXPECT_EQ(count(log, "\"DELETE\""), 1u);
  EXPECT_EQ(count(log, "/complete"), 0u);

  auto signed_out = upload_in_parts(tmp / "data", intake.address(), "old-token", tmp / "app.vapp", {});
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "the App Store signed you out: sign in again, then press Allow");
}

TEST(UploadInParts, WhereAPartMayGo) {
  const std::string storage = "https://acct.r2.cloudflarestorage.com/bucket/part?sig=abc";
  struct Case {
    std::string address;
    bool allowed;
  };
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
  for (const Case& c : cases) EXPECT_EQ(upload_address_allowed(c.address), c.allowed) << c.address.substr(0, 60);
  EXPECT_TRUE(is_intake_id("uabc-0123456789ab"));
  for (const char* bad : {"u-0123456789ab", "xabc-0123456789ab", "uabc-0123456789AB", "uabc-0123456789a", "uabc-0123456789abc"})
    EXPECT_FALSE(is_intake_id(bad)) << bad;
}

TEST(IntakeText, Sentences) {
  EXPECT_EQ(intake_error_text(500, Json::parse(R"({"message":"down for a moment"})")), "down for a moment");
  EXPECT_EQ(intake_error_text(404, Json()), "the App Store's intake isn't at that address");
  EXPECT_EQ(intake_error_text(413, Json()), "the package is too large for the App Store (2 GiB)");
  EXPECT_EQ(intake_error_text(418, Json()), "the App Store's intake answered 418");
}

}  // namespace
}  // namespace tamlix::submission
