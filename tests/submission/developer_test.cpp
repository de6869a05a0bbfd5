/*
 * Checks how the developer record and the saved submissions change together when the intake's
 * address is set or the developer signs out. Each test starts from a Folder that is signed in and
 * has one submission saved, makes its call, then reads both files back. Moving to another intake
 * or signing out clears the sign-in and the submissions; a refused address or a failed write
 * leaves the submissions in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json_writer.hpp"
#include "submission/board.hpp"
#include "submission/developer.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

struct Folder {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  Folder() {
    test::write_file(data / "apps/developer.json",
                     R"({"intake":"http://127.0.0.1:4000/intake/v1/","token":"t1","expires":"2027-01-01T00:00:00Z",
                         "developer":{"email":"ana@example.com"}})");
    std::lock_guard hold(submissions_lock());
    write_submissions(data, {core::json::Json::parse(R"({"id":"s1","state":"checking","app":{"name":"Journal"}})")});
  }
  std::size_t saved() const { return saved_board(data).size(); }
  // A folder where the record was makes every write of it fail.
  void break_record() {
    // Writing a file below developer.json turns that path into a folder, and a file can't be put
    // in place of a folder.
    fs::remove(data / "apps/developer.json");
    test::write_file(data / "apps/developer.json/keep", "x");
  }
};

TEST(DeveloperAccount, IntakeAddresses) {
  struct Case {
    const char* given;
    const char* intake;  // nullptr: refused, or the built-in intake when `error` is empty
    const char* error;
  };
  const Case cases[] = {
      {"  ", nullptr, ""},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000/intake/v1/", ""},
      {"http://localhost:4000/intake/v1/", "http://localhost:4000/intake/v1/", ""},
      {"https://intake.example.com/dev/", "https://intake.example.com/dev/intake/v1/", ""},
      // The token would cross the owner's network in the clear.
      {"http://192.168.1.20:4000/", nullptr, "the intake's address must be https (http only on this computer)"},
      {"http://intake.example.com/", nullptr, "the intake's address"},
      {"not an address", nullptr, "that isn't a web address"},
  };
  for (const Case& c : cases) {
    Folder f;
    auto done = set_developer_intake(f.data, c.given);
    const core::json::Json record = read_developer(f.data);
    if (c.intake || !*c.error) {
      ASSERT_TRUE(done) << c.given << ": " << done.error();
      EXPECT_EQ(record["intake"], c.intake ? core::json::Json(c.intake) : core::json::Json()) << c.given;
    } else {
      ASSERT_FALSE(done) << c.given;
      // `error` is only a part of the expected message, so a case can give just its beginning.
      EXPECT_NE(done.error().find(c.error), std::string::npos) << c.given << ": " << done.error();
      EXPECT_EQ(record["token"], "t1") << c.given;  // a refusal changes nothing
      EXPECT_EQ(f.saved(), 1u);
    }
  }
}

TEST(DeveloperAccount, TheSameIntakeKeepsTheSignInAnotherSignsOut) {
  Folder f;
  // Given without the path, this becomes the address already on record, so it counts as the same
  // intake.
  ASSERT_TRUE(set_developer_intake(f.data, "http://127.0.0.1:4000/"));
  EXPECT_EQ(read_developer(f.data)["token"], "t1");
  EXPECT_EQ(f.saved(), 1u);
  // A different port is enough to make it another intake.
  ASSERT_TRUE(set_developer_intake(f.data, "http://127.0.0.1:4001/"));
  EXPECT_EQ(core::json::dump_compact(read_developer(f.data)),
            R"({"intake":"http://127.0.0.1:4001/intake/v1/","token":null,"expires":null,"developer":null})");
  EXPECT_EQ(f.saved(), 0u);
  struct stat st {};
  // The record holds the token, so only its owner may read it.
  ASSERT_EQ(::stat((f.data / "apps/developer.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DeveloperAccount, SignOutKeepsTheIntake) {
  Folder f;
  ASSERT_TRUE(sign_out_developer(f.data));
  EXPECT_EQ(core::json::dump_compact(read_developer(f.data)),
            R"({"intake":"http://127.0.0.1:4000/intake/v1/","token":null,"expires":null,"developer":null})");
  EXPECT_EQ(f.saved(), 0u);
}

// The record has to be written before the submissions are cleared; the other way round, a failed
// write would lose them while the old sign-in stayed. Each call gets its own Folder, so the second
// doesn't start from what the first left.
TEST(DeveloperAccount, ARecordThatCannotBeWrittenLeavesTheSubmissions) {
  Folder a;
  a.break_record();
  EXPECT_FALSE(set_developer_intake(a.data, "http://127.0.0.1:4001/"));
  EXPECT_EQ(a.saved(), 1u);
  Folder b;
  b.break_record();
  EXPECT_FALSE(sign_out_developer(b.data));
  EXPECT_EQ(b.saved(), 1u);
}

}  // namespace
}  // namespace tamlix::submission
