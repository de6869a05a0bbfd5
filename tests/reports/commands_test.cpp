/*
 * Checks which files a page may read and how the read_status command reports what it finds. The
 * path rule is tested first on its own, with links that lead into and out of HQ. Then the command
 * is called by name against saved settings: it returns the board's text, or an error sentence for
 * a bad path, a file of the wrong kind or broken JSON.
 */
#include "reports/commands.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/page_paths.hpp"
#include "support/saved_hq.hpp"
#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

TEST(PagePath, OnlyFilesInsideHqOrTheDataFolder) {
  test::TempDir tmp;
  const fs::path hq = tmp / "HQ", data = tmp / "data";
  fs::create_directories(hq / "Log");
  fs::create_directories(data);
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", hq / "Log" / "out");
  fs::create_symlink(hq, tmp / "hq-link");
  struct Case {
    fs::path given;
    bool allowed;
  };
  // The rule is about place, not existence: a missing file in a missing folder is allowed as long
  // as it would lie inside. Links and ".." are resolved before the comparison, and a relative path
  // is refused.
  const Case cases[] = {
      {hq / "STATUS.json", true},
      {hq / "Log" / "missing" / "x.md", true},
      {data / "settings.json", true},
      {tmp / "hq-link" / "STATUS.json", true},  // a link to HQ still reads inside HQ
      {hq, false},  // a folder is no file to read
      {tmp / "elsewhere" / "x", false},
      {hq / "Log" / "out" / "x", false},  // a link inside HQ that leads out
      {hq / ".." / "elsewhere" / "x", false},
      {"STATUS.json", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = core::confine_page_file(c.given.string(), hq, data);
    EXPECT_EQ(got.has_value(), c.allowed) << c.given;
  }
  // The path comes back resolved, so later reads and messages name the real folder and not the
  // link.
  EXPECT_EQ(core::confine_page_file((tmp / "hq-link" / "STATUS.json").string(), hq, data)->path(),
            fs::canonical(hq) / "STATUS.json");
}

class ReadStatusCommand : public testing::Test {
 protected:
  void SetUp() override {
    register_reports_commands(table);
    test::write_file(data / "settings.json", core::json::dump_compact(
        core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
    fs::create_directories(hq);
  }
  Result<std::string> call(core::json::Json args) { return test::call_command(table, "read_status", std::move(args)); }

  // The members below are initialised from home, so it has to stay first.
  test::IsolatedHome home;
  test::TempDir& tmp = home.tmp;
  fs::path data = home.data;
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

TEST_F(ReadStatusCommand, ReadsTheBoardInHqOnThePoolAndRefusesOtherPaths) {
  ASSERT_NE(table.find("read_status"), nullptr);
  EXPECT_EQ(table.find("read_status")->runs, core::Runs::pool);
  const fs::path file = hq / "STATUS.json";
  auto missing = call({{"path", file.string()}});
  ASSERT_FALSE(missing);
  // The resolved path opens the message; the system's own reason follows and is not compared.
  EXPECT_TRUE(missing.error().starts_with(fs::canonical(hq).string() + "/STATUS.json: ")) << missing.error();

  test::write_file(file, R"({"updated":"","teams":{},"events":[]})");
  EXPECT_EQ(call({{"path", file.string()}}).value(), R"({"updated":"","teams":{},"events":[]})");

  // The board out here is well formed, so the refusal can only be about where it lies.
  test::write_file(tmp / "elsewhere" / "STATUS.json", R"({"updated":""})");
  auto outside = call({{"path", (tmp / "elsewhere" / "STATUS.json").string()}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("is outside HQ and the data folder"), std::string::npos);

  auto no_path = call(core::json::Json::object());
  ASSERT_FALSE(no_path);
  EXPECT_NE(no_path.error().find("`path`"), std::string::npos) << no_path.error();
}

// A board that is not a file, or not a board, is refused with a sentence at once.
TEST_F(ReadStatusCommand, APipeOrADamagedBoardIsRefusedWithItsReason) {
  const fs::path file = hq / "STATUS.json";
  const std::string shown = (fs::canonical(hq) / "STATUS.json").string();
  test::make_fifo(file);
  // Opening a pipe for reading normally waits for a writer, and none exists here, so the kind of
  // file must be found out before a plain read.
  auto pipe = test::answer_of([&] { return call({{"path", file.string()}}); }, {file});
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), shown + ": it is a named pipe, not a regular file");
  // The path has to be free again before the link can be created in its place.
  fs::remove(file);
  // Reading /dev/zero never reaches an end, so following the link would leave the call running.
  fs::create_symlink("/dev/zero", file);
  auto zero = test::answer_of([&] { return call({{"path", file.string()}}); }, {});
  EXPECT_FALSE(zero) << "a link is not followed, to /dev/zero least of all";
  fs::remove(file);
  // The JSON breaks off after an opening brace, so the file can be read but not decoded.
  test::write_file(file, R"({"updated":"", "teams": {)");
  auto damaged = call({{"path", file.string()}});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("decode error in " + shown + ": ")) << damaged.error();
}

}  // namespace
}  // namespace tamlix::reports
