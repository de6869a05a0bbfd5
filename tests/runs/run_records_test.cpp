/*
 * Pins down the JSON form of a run record: which keys must be there to read it, which are left out
 * or null when written, and in what order they stand. Most cases start from one minimal record
 * text, parse it, and compare what the indented or the compact writer makes of it. The last two
 * tests go through folders on disk, first by the array function and then by the command that finds
 * the data folder from the environment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "runs/commands.hpp"
#include "runs/run_records.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

using test::TempDir;

// The eight keys a record cannot do without, kept without braces so that with() can append more.
// Extra text must therefore begin with its own comma.
const char* kRequired =
    R"("run_id":"r1","turn_id":4,"prompt":"p","brain":"viviro","predicted_speed":"quick","pid":0,"started_at":10,"status":"running")";

std::string with(std::string_view extra) { return "{" + std::string(kRequired) + std::string(extra) + "}"; }

TEST(RunRecords, EachRequiredKeyIsNeeded) {
  ASSERT_TRUE(core::parse_run_meta(with("")));
  for (std::string key : {"run_id", "turn_id", "prompt", "brain", "predicted_speed", "pid", "started_at", "status"}) {
    auto doc = nlohmann::ordered_json::parse(with(""));
    doc.erase(key);
    // Exactly one key is gone in each round, and the error must name it; a general parse error
    // would not pass.
    auto read = core::parse_run_meta(doc.dump());
    ASSERT_FALSE(read) << key;
    EXPECT_NE(read.error().find(key), std::string::npos) << read.error();
  }
}

TEST(RunRecords, RefusesRepeatsAndTrailingTextButSkipsUnknownKeys) {
  // White space after the object is fine, but a second value or a stray letter is not. An unknown
  // key is skipped, while a known one given twice is refused rather than letting the last one win.
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {with(R"(,"note":"kept out")"), true},
      {with("") + " \n\t", true},
      {with("") + " x", false},
      {with("") + "{}", false},
      {with(R"(,"brain":"codex")"), false},
      {"[]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(core::parse_run_meta(c.text)), c.reads) << c.text;
  auto read = core::parse_run_meta(with(""));
  EXPECT_EQ(read->predicted_basis, "");
  EXPECT_EQ(read->links_read, 0);
  EXPECT_TRUE(read->ledger.empty());
}

TEST(RunRecords, EmptyRecordLeavesOutTenKeysAndWritesNulls) {
  auto meta = *core::parse_run_meta(with(""));
  auto text = write_run_record_json(meta);
  ASSERT_TRUE(text);
  auto doc = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // Of the 33 keys a full record can hold, 23 are written here. The ten left out are cancelled_by,
  // ledger, report, chain_depth, crossed, links, quick, signin, page_maker and links_read.
  EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "turn_id", "prompt", "brain", "predicted_speed",
                                            "predicted_basis", "pid", "started_at", "status", "session_id",
                                            "resumed_from", "retried_fresh", "confirmed", "queued", "cancelled",
                                            "app_errors", "outcome", "text", "finished_at", "cost_usd", "num_turns",
                                            "detail", "ask_id"}));
  // These nine have no value yet and are written as null, so a reader finds the key either way.
  for (std::string key : {"session_id", "resumed_from", "outcome", "text", "finished_at", "cost_usd", "num_turns",
                          "detail", "ask_id"})
    EXPECT_TRUE(doc[key].is_null()) << key;
  // The writer's form is indented by two spaces with one key to a line, unlike the compact form.
  EXPECT_NE(text->find("\n  \"run_id\": \"r1\",\n"), std::string::npos) << *text;
}

TEST(RunRecords, FullRecordKeepsEveryKeyInOrderAcrossBothForms) {
  std::string full = std::string("{") +
      R"("run_id":"r1","turn_id":4,"prompt":"p","brain":"viviro","predicted_speed":"quick","predicted_basis":"b",)"
      R"("pid":0,"started_at":10,"status":"running",)"
      R"("session_id":"s","resumed_from":"r0","retried_fresh":true,"confirmed":true,"queued":true,"cancelled":true,)"
      R"("cancelled_by":"owner","app_errors":2,"outcome":"ok","text":"done","finished_at":20,"cost_usd":0.25,)"
      R"("num_turns":3,"detail":"d","ask_id":"q-1","ledger":[{"id":5,"score":0.5,"kind":"note","source":"s","snippet":"x"}],)"
      R"("report":"Log/Reports/a.md","chain_depth":1,"crossed":{"from":"codex","detail":"why"},"links":[],"quick":"q",)"
      R"("signin":true,"page_maker":true,"links_read":3,"unknown":1})";
  auto meta = core::parse_run_meta(full);
  ASSERT_TRUE(meta) << meta.error();
  auto compact = run_record_compact(*meta);
  ASSERT_TRUE(compact);
  auto expected = nlohmann::ordered_json::parse(full);
  // The unknown key is skipped on reading and so cannot come back; everything else must.
  expected.erase("unknown");
  // Compared as text, so a changed key order fails as well. The fractions 0.25 and 0.5 are exact
  // in binary and print back unchanged.
  EXPECT_EQ(*compact, expected.dump());
  EXPECT_EQ(nlohmann::ordered_json::parse(*write_run_record_json(*meta)), expected);
  // An empty links list that was given stays an empty list, whereas a record without the key
  // leaves it out.
  EXPECT_NE(compact->find(R"("links":[])"), std::string::npos);
}

TEST(RunRecords, CostThatIsNotANumberIsWrittenNull) {
  auto meta = *core::parse_run_meta(with(""));
  // JSON has no way to write either value, so a number that is not finite must become null instead
  // of spoiling the record.
  for (double cost : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    meta.cost_usd = cost;
    auto text = write_run_record_json(meta);
    ASSERT_TRUE(text);
    EXPECT_TRUE(nlohmann::ordered_json::parse(*text)["cost_usd"].is_null());
  }
  // The file writer goes through the same form, so the run is not lost.
  TempDir tmp;
  meta.cost_usd = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(write_run_meta(tmp.path(), meta));
  auto back = core::read_run_meta(tmp.path(), "r1");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->cost_usd);
}

TEST(RunRecords, ArrayListsReadableRecordsOldestFirstThenById) {
  TempDir tmp;
  // A data folder without any runs gives an empty array, not an error.
  EXPECT_EQ(*run_records_array(tmp.path()), "[]");
  auto put = [&](const std::string& dir, const std::string& text) { test::write_file(tmp / ("runs/" + dir + "/meta.json"), text); };
  auto record = [](std::string id, int started) {
    return fmt::format(
        R"({{"run_id":"{}","turn_id":1,"prompt":"p","brain":"viviro","predicted_speed":"quick","pid":0,"started_at":{},"status":"finished"}})",
        id, started);
  };
  put("b", record("b", 50));
  put("a", record("a", 50));
  put("c", record("c", 10));
  // It started at 1, so if a record without status were let in, it would come first and shift the
  // checks below.
  put("nostatus", R"({"run_id":"n","turn_id":1,"prompt":"p","brain":"viviro","predicted_speed":"quick","pid":0,"started_at":1})");
  put("twice", R"({"run_id":"t","run_id":"t"})");
  put("junk", "not json");
  test::write_file(tmp / "runs/plain-file", "x");
  auto text = run_records_array(tmp.path());
  ASSERT_TRUE(text);
  auto doc = nlohmann::ordered_json::parse(*text);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0]["run_id"], "c");
  // a and b share the start time 50, so the id decides, although b was put first.
  EXPECT_EQ(doc[1]["run_id"], "a");
  EXPECT_EQ(doc[2]["run_id"], "b");
  // No value in these records holds a space, so one found here would mean the array is not
  // compact.
  EXPECT_EQ(text->find(' '), std::string::npos);
}

TEST(RunRecords, CommandReadsTheDataFolder) {
  TempDir tmp;
  // The environment must point into the temporary folder before the command runs, or it would look
  // in the user's real data folder.
  test::ScopedEnv home("HOME", tmp.path().string());
  test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  test::ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  test::write_file(tmp / "xdg/com.tamlix.app/runs/r1/meta.json", with(""));
  core::CommandTable table;
  register_runs_commands(table);
  ASSERT_NE(table.find("dovrin_runs"), nullptr);
  // Called directly; the table is checked only for the name, not for the call through it.
  auto answer = dovrin_runs();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::ordered_json::parse(answer->text)[0]["run_id"], "r1");
}

}  // namespace
}  // namespace tamlix::runs
