/*
 * Builds throwaway home folders holding recorded runs, then checks what a turn changed, which of
 * its files may be put back and what an undo does on disk. A run is a metadata record plus a
 * stream of JSON lines, made by the small line builders and stored by the fixture. Streams go
 * either straight to the parser or, by way of the stored runs, to turn_changes and turn_undo. For
 * an undo to succeed, the run must be finished and the files on disk must hold what its last write
 * left. Most expectations compare whole sentences, so a change of wording in the undo code breaks
 * them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runs/run_meta.hpp"
#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"
#include "turn/turn_undo.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stream lines as a Viviro run writes them.
std::string write_line(const std::string& path, const std::optional<std::string>& original, const std::string& content) {
  // The presence of an earlier text decides the type: without one it is "create" and originalFile
  // is null, which keeps a new file apart from one that existed but was empty.
  Json r = {{"type", original ? "update" : "create"}, {"filePath", path}, {"content", content}};
  r["originalFile"] = original ? Json(*original) : Json();
  return Json{{"type", "user"}, {"tool_use_result", r}}.dump() + "\n";
}
std::string edit_line(const std::string& path, const std::string& original, const std::string& old_text,
                      const std::string& new_text, bool all = false) {
  // Carries only the fragments and the text before the edit, never the resulting text, so the
  // parser has to work that out by applying the edit itself.
  Json r = {{"filePath", path}, {"originalFile", original}, {"oldString", old_text}, {"newString", new_text}, {"replaceAll", all}};
  return Json{{"type", "user"}, {"tool_use_result", r}}.dump() + "\n";
}
std::string bash_line(int n) {
  Json content = Json::array();
  // The Read call added after the loop must not be counted as a command: bash_line(2) holds three
  // tool calls, of which two are commands.
  for (int i = 0; i < n; ++i) content.push_back({{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}});
  content.push_back({{"type", "tool_use"}, {"name", "Read"}});
  return Json{{"type", "assistant"}, {"message", {{"content", content}}}}.dump() + "\n";
}

// The app's data folder and HQ both lie inside the home folder, as the rules under test depend on
// how they nest. The members are initialised in the order they are declared, each path from the
// one before, so tmp has to stay first and home ahead of data and hq.
struct UndoHome {
  test::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path hq = home / "HQ";
  UndoHome() { fs::create_directories(hq); }
  UndoFolders folders() const { return UndoFolders{data, home, hq.string()}; }
  // Several runs may share one turn number as long as their run ids differ; started then tells
  // which came later.
  void run(std::uint64_t turn, const std::string& run_id, std::int64_t started, const std::string& brain,
           const std::string& stream, const std::string& status = "finished") {
    core::RunMeta meta;
    meta.run_id = run_id;
    meta.turn_id = turn;
    meta.started_at = started;
    meta.brain = brain;
    meta.status = status;
    // A failed ASSERT returns from this method only: the stream isn't written, but the calling
    // test goes on.
    ASSERT_TRUE(runs::create_run_record(data, meta, "p"));
    test::write_file(core::run_folder(data, run_id).value() / "stream.jsonl", stream);
  }
  std::string at(const std::string& rel) const { return (home / rel).string(); }
};

TEST(TurnUndo, ApplyEdit) {
  // Without the last flag only the first match is replaced. An old text that is empty or not found
  // gives no result at all, instead of the unchanged text.
  EXPECT_EQ(apply_edit("a b a", "a", "x", false), "x b a");
  EXPECT_EQ(apply_edit("a b a", "a", "x", true), "x b x");
  EXPECT_FALSE(apply_edit("a b a", "", "x", true));
  EXPECT_FALSE(apply_edit("a b a", "c", "x", false));
}

TEST(TurnUndo, ReadingTheWrites) {
  // Each edit spells its keys differently, and both spellings must be read. They apply one after
  // the other: "one two" becomes "1 two", then "1 2".
  const std::string multi =
      Json{{"type", "user"},
           {"tool_use_result",
            {{"filePath", "/h/m"},
             {"originalFile", "one two"},
             {"edits", {{{"old_string", "one"}, {"new_string", "1"}}, {{"oldString", "two"}, {"newString", "2"}}}}}}}
          .dump();
  // /h/new is created as v1 and edited to v2, which folds into one entry that still has no earlier
  // text. /h/miss gives no entry, since "absent" isn't in "text". The line that isn't JSON is
  // skipped and the carriage return does no harm. /h/twice is left as "b" by its first edit, but
  // its second starts from "zzz", so something else wrote in between and the chain is broken.
  const std::string stream = write_line("/h/new", std::nullopt, "v1") + edit_line("/h/new", "v1", "v1", "v2") +
                             edit_line("/h/miss", "text", "absent", "x") + bash_line(2) + "not json\n" + multi +
                             "\r\n" + edit_line("/h/twice", "a", "a", "b") + edit_line("/h/twice", "zzz", "z", "y");
  const ParsedWrites w = parse_file_writes(stream);
  EXPECT_EQ(w.commands, 2u);
  // Entries come in the order in which the files were first written: /h/new, /h/m, /h/twice.
  ASSERT_EQ(w.files.size(), 3u);
  EXPECT_EQ(w.files[0].path, "/h/new");
  EXPECT_FALSE(w.files[0].before);
  EXPECT_EQ(w.files[0].after, "v2");
  EXPECT_TRUE(w.files[0].chained);
  EXPECT_EQ(w.files[1].after, "1 2");
  EXPECT_FALSE(w.files[2].chained);
}

TEST(TurnUndo, KeptReasons) {
  UndoHome u;
  fs::create_directories(u.home / "real");
  fs::create_symlink(u.home / "real", u.home / "linked");
  // The link's target is never created, so a dangling link has to be refused as well.
  fs::create_symlink(u.tmp.path() / "outside.txt", u.home / "real/out.txt");
  // One byte over the limit. The case before it has an earlier text of exactly the limit plus a
  // new text of one byte and passes, so the limit holds for each text by itself and not for their
  // sum.
  const std::string big(kUndoMaxBytes + 1, 'x');
  // Each write gives path, text before, text after and whether its chain held. No reason means the
  // file may be undone. The two accepted paths don't exist on disk, so existence isn't part of
  // this decision.
  const std::vector<std::pair<FileWrite, std::optional<std::string>>> cases = {
      {{"notes.txt", "a", "b", true}, "not a plain path"},
      {{u.at("a/../b.txt"), "a", "b", true}, "not a plain path"},
      {{"/etc/passwd", "a", "b", true}, "outside your home folder"},
      {{(u.data / "settings.json").string(), "a", "b", true}, "the app's own settings"},
      {{u.at(".tessmoor/vault"), "a", "b", true}, "a private file"},
      {{u.at("HQ/QUEUE.md"), "a", "b", true}, "one of HQ's own files"},
      {{u.at("HQ/Log/Reports/r.md"), "a", "b", true}, "HQ's own records"},
      {{u.at("HQ/.viviro/scripts/x.sh"), "a", "b", true}, "HQ's own records"},
      {{u.at("HQ/Teams/plan.md"), "a", "b", true}, std::nullopt},
      {{u.at("linked/f.txt"), "a", "b", true}, "reached through a link"},
      {{u.at("real/out.txt"), "a", "b", true}, "reached through a link"},
      {{u.at("real/f.txt"), "a", "b", false}, "changed by something else while she worked"},
      {{u.at("real/f.txt"), std::string(kUndoMaxBytes, 'a'), "b", true}, std::nullopt},
      {{u.at("real/f.txt"), std::nullopt, big, true}, "too big to keep a copy of"},
  };
  for (const auto& [write, reason] : cases) EXPECT_EQ(kept_reason(write, u.folders()), reason) << write.path;
}

TEST(TurnUndo, NoRecordSentences) {
  UndoHome u;
  // Neither turn has a run here, and 0 gets the same answer as any other unknown number.
  for (std::uint64_t id : {0u, 9u}) {
    EXPECT_EQ(turn_changes(u.folders(), id).error(),
              "no record of that turn's run is left (runs are kept for a while, then cleared)");
    EXPECT_EQ(turn_undo(u.folders(), id, 1).error(), "no record of that turn's run is left, so there is nothing to put back");
  }
}

TEST(TurnUndo, OtherBrainsRunningTurnsAndEmptyTurns) {
  UndoHome u;
  const std::string f = u.at("work/a.txt");
  // Two runs of one turn: the changed file comes from the first, while the brain reported is that
  // of the second, which started later. A brain other than viviro rules out the undo but still
  // lets the file be listed.
  u.run(1, "1-a", 100, "viviro", write_line(f, "x", "y"));
  u.run(1, "1-b", 200, "codex", "");
  auto codex = turn_changes(u.folders(), 1).value();
  EXPECT_EQ(codex.brain, "codex");
  EXPECT_EQ(codex.files.size(), 1u);
  EXPECT_EQ(codex.no_undo, "Undo works on Viviro turns; this one ran on codex");
  EXPECT_FALSE(codex.can_undo);

  // An empty brain isn't treated as a foreign one: the reason given is that the run is still
  // going, although its stream already holds a finished write.
  u.run(2, "2-a", 100, "", write_line(f, "x", "y"), "running");
  auto running = turn_changes(u.folders(), 2).value();
  EXPECT_EQ(running.no_undo, "she is still working");
  EXPECT_TRUE(running.running);
  EXPECT_FALSE(running.can_undo);

  // Only a command ran, so there is no reason against an undo as such, yet turn_undo still refuses
  // because no file is listed.
  u.run(3, "3-a", 100, "viviro", bash_line(1));
  auto empty = turn_changes(u.folders(), 3).value();
  EXPECT_FALSE(empty.no_undo);
  EXPECT_EQ(turn_undo(u.folders(), 3, 1).error(), "she didn't change any files on that turn");

  // The turn's single file is one that must be kept, so the undo is refused instead of reporting
  // success with nothing done.
  u.run(4, "4-a", 100, "viviro", write_line(u.at("HQ/TODO.md"), "x", "y"));
  EXPECT_EQ(turn_undo(u.folders(), 4, 1).error(), "nothing here is hers to put back");
}

TEST(TurnUndo, PutsBackAndTakesOut) {
  UndoHome u;
  const fs::path script = u.home / "work/run.sh";
  const fs::path made = u.home / "work/new.txt";
  // The files on disk must hold exactly what the stream ends with, or the undo would stop because
  // they changed since the turn.
  test::write_file(script, "#!/bin/sh\necho new\n");
  ::chmod(script.c_str(), 0755);
  test::write_file(made, "made two");
  // Gives three files in this order: the new one, whose two writes fold together, the edited
  // script, and an HQ file that must be kept. Their positions 0 and 1 return below in the names of
  // the saved copies.
  const std::string stream = write_line(made.string(), std::nullopt, "made") +
                             edit_line(made.string(), "made", "made", "made two") +
                             edit_line(script.string(), "#!/bin/sh\necho old\n", "old", "new") +
                             write_line(u.at("HQ/QUEUE.md"), "q", "q2") + bash_line(1);
  u.run(5, "5-a", 100, "viviro", stream);
  auto before = turn_changes(u.folders(), 5).value();
  // One file that has to be kept doesn't block the undo of the other two.
  EXPECT_TRUE(before.can_undo);
  // The whole entry is compared, so a file that can be undone must carry nothing beyond its path
  // and kind.
  EXPECT_EQ(Json::parse(core::json::write_compact(before))["files"][0],
            Json::parse(R"({"path":")" + made.string() + R"(","kind":"created"})"));

  ::testing::internal::CaptureStderr();
  auto said = turn_undo(u.folders(), 5, 1234);
  // Fetched before the ASSERT below, because leaving the test there would otherwise keep stderr
  // captured.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(*said, "Undone: put back 1 file, took out 1 new file. 1 left as is (HQ's own records or private). "
                   "Commands she ran aren't undone.");
  EXPECT_NE(log.find("turn undo: turn 5: 1 put back, 1 she made taken out, 1 kept\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(test::read_all(script), "#!/bin/sh\necho old\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // Putting the old text back must not cost the script its execute bits. The mask leaves out the
  // bits that hold the file type.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  const fs::path dir = turn_undo_dir(u.data, 5);
  // What stood on disk just before the undo is kept as a copy, for the file taken out as well as
  // for the one put back.
  EXPECT_EQ(test::read_all(dir / "0.before-undo"), "made two");
  EXPECT_EQ(test::read_all(dir / "1.before-undo"), "#!/bin/sh\necho new\n");
  const Json undone = Json::parse(test::read_all(dir / "undone.json"));
  // Comparing the dumped text checks the order of the keys too, as ordered_json keeps them as they
  // were inserted.
  EXPECT_EQ(undone.dump(), Json({{"at", 1234},
                                 {"restored", {script.string()}},
                                 {"moved_out", {made.string()}},
                                 {"kept", {u.at("HQ/QUEUE.md")}}})
                               .dump());
  EXPECT_EQ(Json::parse(test::read_all(dir / "index.json"))[1]["copy"], (dir / "1.before-undo").string());

  // A turn can be undone once. Its run stays on record, so turn_changes still answers and reports
  // it as undone.
  EXPECT_EQ(turn_undo(u.folders(), 5, 1).error(), "already undone");
  auto after = turn_changes(u.folders(), 5).value();
  EXPECT_TRUE(after.undone);
  EXPECT_FALSE(after.can_undo);
}

TEST(TurnUndo, AFileChangedSinceTheTurnStopsEverything) {
  UndoHome u;
  const fs::path a = u.home / "a.txt";
  const fs::path b = u.home / "b.txt";
  test::write_file(a, "a2");
  // Only b differs from what the turn left. a comes first and matches, yet must stay "a2", so all
  // files have to be checked before the first is written. The undo folder must not appear either.
  test::write_file(b, "b2 and the owner's edit");
  u.run(6, "6-a", 100, "viviro", write_line(a.string(), "a1", "a2") + write_line(b.string(), "b1", "b2"));
  EXPECT_EQ(turn_undo(u.folders(), 6, 1).error(), b.string() + " has changed since her turn, so nothing was put back");
  EXPECT_EQ(test::read_all(a), "a2");
  EXPECT_FALSE(fs::exists(turn_undo_dir(u.data, 6)));
  fs::remove(b);
  EXPECT_EQ(turn_undo(u.folders(), 6, 1).error(), b.string() + " is gone since her turn, so nothing was put back");
  // A pipe in the file's place answers at once.
  test::make_fifo(b);
  // Opening a pipe that has no writer blocks the reader, so the undo must find out that this is no
  // regular file before it reads; it then counts as gone.
  EXPECT_EQ(test::answer_of([&] { return turn_undo(u.folders(), 6, 1); }, {b}).error(),
            b.string() + " is gone since her turn, so nothing was put back");
}

TEST(TurnUndo, OnlyTheComposerWindowsMayUndo) {
  test::TempDir tmp;
  // turn_undo_from takes no folders, so the environment has to point it at the temp folder instead
  // of the real home.
  test::ScopedEnv home("HOME", tmp.path().string());
  test::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  EXPECT_EQ(turn_undo_from("purchase", 1).error(), "not from this window");
  // The popup passes the window check and fails only on the record that isn't there.
  EXPECT_EQ(turn_undo_from("popup", 1).error(), "no record of that turn's run is left, so there is nothing to put back");
}

TEST(TurnUndo, Summary) {
  // The first count is files put back, the second new files taken out. A part whose count is 0 is
  // dropped, and 1 takes the singular: "1 file" but "2 files".
  EXPECT_EQ(undo_summary(1, 0, 0, 0), "Undone: put back 1 file.");
  EXPECT_EQ(undo_summary(2, 1, 1, 1),
            "Undone: put back 2 files, took out 1 new file. 1 left as is (HQ's own records or private). Commands she "
            "ran aren't undone.");
  EXPECT_EQ(undo_summary(0, 3, 0, 0), "Undone: took out 3 new files.");
}

}  // namespace
}  // namespace tamlix::turn
