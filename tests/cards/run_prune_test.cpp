/*
 * Checks that pruning a finished run's folder frees its files but keeps meta.json, with the run's
 * links saved in it. Each test creates a record on disk, adds files beside it, prunes and then
 * looks at the folder or reads the record back. The links come from stream.jsonl, which pruning
 * deletes, so they have to be in the record before the files go.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cards/run_prune.hpp"
#include "support/test_support.hpp"

namespace tamlix::cards {
namespace {

namespace fs = std::filesystem;
using runs::create_run_record;
using core::read_run_meta;
using core::RunMeta;
using test::TempDir;

RunMeta record(std::string id, std::int64_t started) {
  RunMeta m;
  m.run_id = std::move(id);
  m.turn_id = 7;
  m.prompt = "hello";
  m.brain = "viviro";
  m.started_at = started;
  return m;
}

// The single Write call in the stream must give one link. The record is read back from disk after
// the stream is gone, so the link can only come from meta.json.
TEST(RunPrune, WithAWrittenFileTheLinksAreKept) {
  TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(create_run_record(data, record("r", 1), "p"));
  test::write_file(data / "runs" / "r" / "stream.jsonl",
                   R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Write","input":{"file_path":"/tmp/out/plan.md","content":"x"}}]}})"
                   "\n");
  auto stored = read_run_meta(data, "r");
  ASSERT_TRUE(stored);
  EXPECT_GT(prune_run_folder(data, *stored), 0u);
  auto back = read_run_meta(data, "r");
  ASSERT_TRUE(back && back->links);
  ASSERT_EQ(back->links->size(), 1u);
  EXPECT_FALSE(fs::exists(data / "runs" / "r" / "stream.jsonl"));
}

TEST(RunPrune, PruningKeepsTheRecordWithItsLinksAndCountsRegularFiles) {
  TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(create_run_record(data, record("r", 1), "twelve bytes"));
  const fs::path folder = data / "runs" / "r";
  test::write_file(folder / "stderr.log", "0123456789");
  test::write_file(folder / "sub" / "inner.txt", "eleven byte");
  fs::create_symlink(folder / "stderr.log", folder / "link");

  auto stored = read_run_meta(data, "r");
  ASSERT_TRUE(stored);
  // 22 is the 12 bytes of "twelve bytes" plus the 10 of stderr.log. The 11 bytes in sub and the
  // symlink are not counted, though both are removed with the rest.
  EXPECT_EQ(prune_run_folder(data, *stored), 22u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"meta.json"});
  auto back = read_run_meta(data, "r");
  // The list must be present but empty, which differs from a record that has no links field at
  // all.
  ASSERT_TRUE(back && back->links);
  EXPECT_TRUE(back->links->empty());
  EXPECT_NE(test::read_all(folder / "meta.json").find("\"links\": []"), std::string::npos);
}

TEST(RunPrune, PruningDeletesNothingWhenTheRecordCannotBeWritten) {
  TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(create_run_record(data, record("r", 1), "p"));
  test::write_file(data / "runs" / "r" / "stream.jsonl", "{}\n");
  RunMeta m = record("r", 1);
  m.run_id = "..";  // a record that names no folder of its own cannot be written
  // A return of 0 says nothing was freed, and the stream must still be there, because deleting it
  // without a saved record would lose its links.
  EXPECT_EQ(prune_run_folder(data, m), 0u);
  EXPECT_TRUE(fs::exists(data / "runs" / "r" / "stream.jsonl"));
}

}  // namespace
}  // namespace tamlix::cards
