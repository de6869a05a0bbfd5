/*
 * Checks how a turn in the transcript gains the facts of its run, and how file paths and links in
 * transcript text are read. The fixture stores a run record with a stream beside it, then passes
 * one turn through join_run_facts, so links, missing paths and what is cached on the record can be
 * compared between calls. The mentioned_paths cases rewrite one transcript in place to show that
 * added, half-written and dropped lines are each counted properly. The last case follows markdown
 * links through appending and through the view.
 */
#include <gtest/gtest.h>

#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "turn/transcript_view.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// Both values are pasted into the JSON as they are, so an id or path with a quote or backslash in
// it would give a line that does not parse.
std::string write_call(const std::string& id, const std::string& path) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id +
         R"(","name":"Write","input":{"file_path":")" + path + R"("}}]}})";
}

class TranscriptLinks : public testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    page_ = (tmp_ / "site/page.txt").string();
    test::write_file(page_, "ready");
  }

  // The run takes turn id 5, the same as the turn in view(), which is how join_run_facts can pair
  // them. The status is "finished" because a run still going gives no links.
  core::RunMeta run(const std::string& brain, const std::string& stream) {
    core::RunMeta meta;
    meta.run_id = "1700000000000-" + brain;
    meta.turn_id = 5;
    meta.brain = brain;
    meta.status = "finished";
    test::write_file(*core::run_folder(data_, meta.run_id) / "stream.jsonl", stream);
    EXPECT_TRUE(runs::write_run_meta(data_, meta));
    return meta;
  }

  // Builds a new turn on each call, so whatever a second call knows beyond the text must have come
  // from the record or stream on disk.
  std::vector<core::Turn> view(std::string text) {
    core::Turn t;
    t.id = "l1";
    t.role = "dovrin";
    t.text = std::move(text);
    t.turn_id = 5;
    std::vector<core::Turn> turns{t};
    join_run_facts(turns, data_);
    return turns;
  }

  test::TempDir tmp_;
  // Declared after tmp_ because its value comes from there; "~/site/page.txt" in a message then
  // means the page SetUp writes.
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  fs::path data_;
  std::string page_;
};

TEST_F(TranscriptLinks, AFinishedRunsLinksAreDerivedOnceAndCached) {
  auto meta = run("codex", write_call("t1", page_) + "\n");
  auto first = view("done");
  ASSERT_EQ(first[0].links.size(), 1u);
  EXPECT_EQ(first[0].links[0].target, page_);
  auto stored = core::read_run_meta(data_, meta.run_id);
  ASSERT_TRUE(stored->links);
  EXPECT_FALSE(stored->links_read);
  // The second view reads the stream once more and says so; a third reads nothing.
  view("done");
  EXPECT_TRUE(core::read_run_meta(data_, meta.run_id)->links_read);
  fs::remove(*core::run_folder(data_, meta.run_id) / "stream.jsonl");
  // With the stream removed, this one link can come only from the record.
  EXPECT_EQ(view("done")[0].links.size(), 1u);
}

TEST_F(TranscriptLinks, ShellTextInACachedLinkIsReadAgain) {
  auto meta = run("viviro", write_call("t1", page_) + "\n");
  // The cached target still holds an unexpanded "$SLUG", so the cached list is thrown out and the
  // stream's Write call supplies the link instead.
  meta.links = std::vector<core::TurnLink>{core::TurnLink{"project", "build $SLUG", "atlas", "", "t0"}};
  ASSERT_TRUE(runs::write_run_meta(data_, meta));
  auto turns = view("done, see Settings → Storage");
  ASSERT_EQ(turns[0].links.size(), 2u);
  EXPECT_EQ(turns[0].links[0].target, page_);
  EXPECT_EQ(turns[0].links[1].kind, "storage");
  auto stored = core::read_run_meta(data_, meta.run_id);
  // The view showed two links but one is stored: the storage link comes from the turn's own text
  // and is not kept on the run.
  ASSERT_EQ(stored->links->size(), 1u);
}

TEST_F(TranscriptLinks, ALiveRunGivesNoLinksAndMissingPathsAreListed) {
  core::RunMeta meta;
  meta.run_id = "1700000000000-live";
  meta.turn_id = 5;
  meta.brain = "viviro";
  ASSERT_TRUE(runs::write_run_meta(data_, meta));
  auto turns = view("made `~/site/page.txt` and `~/site/gone.pdf`");
  EXPECT_TRUE(turns[0].links.empty());
  EXPECT_EQ(turns[0].missing, std::vector<std::string>{"~/site/gone.pdf"});
  // The list stays unset, not empty, so the links can still be worked out once the run has
  // finished.
  EXPECT_FALSE(core::read_run_meta(data_, meta.run_id)->links);
}

TEST_F(TranscriptLinks, MentionedPathsKeepTheLastMention) {
  const fs::path transcript = tmp_ / "transcript.jsonl";
  // A transcript that does not exist yet gives an empty list.
  EXPECT_TRUE(mentioned_paths(transcript).empty());
  test::write_file(transcript, R"({"id":"a","role":"owner","text":"/x/a.html /x/b.pdf","ts":1})" "\n"
                               "not json\n"
                               R"({"id":"b","role":"dovrin","text":"again /x/a.html","ts":2})" "\n");
  // a.html was named first and then again on the last line, so it moves behind b.pdf. The line
  // that is not JSON is passed over.
  EXPECT_EQ(mentioned_paths(transcript), (std::vector<std::string>{"/x/b.pdf", "/x/a.html"}));
}

TEST_F(TranscriptLinks, MentionedPathsReadOnlyWhatWasAdded) {
  const fs::path transcript = tmp_ / "transcript.jsonl";
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += fmt::format(R"({{"id":"l{}","role":"dovrin","text":"page {} at /x/p{}.html","ts":{}}})", i, i, i % 3, i) + "\n";
  test::write_file(transcript, text);
  EXPECT_EQ(mentioned_paths(transcript), (std::vector<std::string>{"/x/p0.html", "/x/p1.html", "/x/p2.html"}));
  // A line added at the end, with the file rewritten whole as the transcript is.
  text += R"({"id":"n","role":"dovrin","text":"and /x/p0.html and /x/new.pdf","ts":400})" "\n";
  test::write_file(transcript, text);
  EXPECT_EQ(mentioned_paths(transcript),
            (std::vector<std::string>{"/x/p1.html", "/x/p2.html", "/x/p0.html", "/x/new.pdf"}));
  // A line still being written at the end counts once it is whole.
  test::write_file(transcript, text + R"({"id":"h","role":"dovrin","text":"/x/half.html")");
  // Still the four paths from before: the unfinished line adds nothing.
  EXPECT_EQ(mentioned_paths(transcript).size(), 4u);
  text += R"({"id":"h","role":"dovrin","text":"/x/half.html","ts":401})" "\n";
  test::write_file(transcript, text);
  EXPECT_EQ(mentioned_paths(transcript).back(), "/x/half.html");
  // The oldest lines dropped: what they named is read again from the start, not kept.
  const std::string kept = text.substr(text.find(R"({"id":"l200")"));
  test::write_file(transcript, R"({"id":"top","role":"owner","text":"/x/top.html","ts":0})" "\n" + kept +
                                   R"({"id":"z","role":"dovrin","text":"/x/z.html","ts":500})" "\n");
  const auto after = mentioned_paths(transcript);
  EXPECT_EQ(after.front(), "/x/top.html");
  EXPECT_EQ(after.back(), "/x/z.html");
  // The line naming new.pdf is among those kept, so a fresh read must find it, and must not add it
  // to an earlier count.
  EXPECT_EQ(std::count(after.begin(), after.end(), "/x/new.pdf"), 1);
}

TEST(TranscriptRouting, HerFileLinksAreStoredAndReadAsCode) {
  test::TempDir tmp;
  auto line = [](std::string role, std::string text) {
    lists::TurnLineInput in;
    in.role = std::move(role);
    in.text = std::move(text);
    in.ts = 1;
    return in;
  };
  const fs::path path = tmp.path() / "transcript.jsonl";
  ASSERT_TRUE(append_turn_line(path, line("dovrin", "See [plan.md](/hq/plan.md).")));
  ASSERT_TRUE(append_turn_line(path, line("owner", "and [plan.md](/hq/plan.md)?")));
  ASSERT_TRUE(append_turn_now(tmp.path(), "dovrin", "and [todo](/hq/TODO.md)"));
  // A line written before the rewrite existed is rewritten when it is read.
  std::string stored = test::read_all(path);
  EXPECT_NE(stored.find("See `/hq/plan.md`."), std::string::npos);
  EXPECT_NE(stored.find("and todo (`/hq/TODO.md`)"), std::string::npos);
  // The j delimiter is needed because the text holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  stored += R"j({"id":"old","role":"dovrin","text":"[notes](/hq/n.md)","ts":1})j" "\n";
  test::write_all(path, stored);
  auto read = read_transcript_view(tmp.path(), 0);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 4u);
  EXPECT_EQ((*read)[0].text, "See `/hq/plan.md`.");
  // The owner's own markdown is left as he typed it; the rewrite is for the other role.
  EXPECT_EQ((*read)[1].text, "and [plan.md](/hq/plan.md)?");
  EXPECT_EQ((*read)[2].text, "and todo (`/hq/TODO.md`)");
  EXPECT_EQ((*read)[3].text, "notes (`/hq/n.md`)");
  // Reading rewrites what is returned, not the file.
  EXPECT_NE(test::read_all(path).find("[notes](/hq/n.md)"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::turn
