#include "runs/work_titles.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/threads.hpp"
#include "runs/live_work.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using Json = nlohmann::ordered_json;

// The kind is judged from the whole text and the title from its leading part. "From the owner, Tue
// 14:05: fix the crash on launch. Then tidy up" is titled "Fix the crash on launch" but filed as
// Upkeep, because of the tidying and because Upkeep is tried before Bug fix.
TEST(PlainWorkTitles, TitleAndKindByRule) {
  // Long texts are cut to nine words and an ellipsis, and a comma after the ninth word goes too. A
  // question is filed as Question for the HQ team in either spelling; for design the same words
  // fall through to the other rules.
  struct Case {
    std::string text, team, title, kind;
  } cases[] = {
      // The fifteen kinds, in rule order.
      {"Answer to d-42: go ahead", "", "Acting on your answer to a decision", "Decision"},
      {"Pick the logo, decision d-7 waits", "", "Pick the logo, decision d-7 waits", "Decision"},
      {"Is the build green?", "HQ", "Is the build green?", "Question"},
      {"A report landed from web", "hq", "Reading a finished report", "Question"},
      {"Plan the launch campaign for spring", "web", "Plan the launch campaign for spring", "Marketing"},
      {"Nightly backup of the logs", "", "Nightly backup of the logs", "Upkeep"},
      {"Publish version two", "", "Publish version two", "Release"},
      {"The menu crashes on open", "", "The menu crashes on open", "Bug fix"},
      {"Move the blog to the new server", "", "Move the blog to the new server", "Server"},
      {"Paint the wall texture again", "", "Paint the wall texture again", "Art"},
      {"Add rarity tiers for guns", "", "Add rarity tiers for guns", "Gameplay"},
      {"Write an article about the studio", "", "Write an article about the studio", "Writing"},
      {"Look into faster image loading", "", "Look into faster image loading", "Research"},
      {"Add a test for the parser", "", "Add a test for the parser", "Testing"},
      {"Make the layout calmer", "", "Make the layout calmer", "Design"},
      {"Configure the mail relay", "", "Configure the mail relay", "Setup"},
      {"Make a todo app", "", "Make a todo app", "Building"},
      // Labels, sentences and the word rules.
      {"Is the build green?", "design", "Is the build green?", "Building"},
      {"From the owner, Tue 14:05: fix the crash on launch. Then tidy up", "", "Fix the crash on launch", "Upkeep"},
      {"Homepage redesign: make the hero bigger", "", "Homepage redesign", "Design"},
      {"Docs: update the install guide", "", "Docs: update the install guide", "Writing"},
      {"Fix typos (see e.g. the intro). Then publish", "", "Fix typos (see e.g. the intro)", "Release"},
      {"**Ship it** now", "", "Ship it now", "Release"},
      {"\"Ship it\" now", "", "Ship it now", "Release"},
      {"Why is the login broken?", "design", "Why is the login broken?", "Bug fix"},
      {"Why is the login broken?", "hq", "Why is the login broken?", "Question"},
      {"one two three four five six seven eight nine, ten eleven twelve", "",
       "One two three four five six seven eight nine…", "Building"},
      {"one two three four five six seven eight nine ten: eleven twelve", "",
       "One two three four five six seven eight nine…", "Building"},
      {"Landing page (hero, footer), 2026-01-02: shorter lines", "", "Landing page", "Building"},
      {"Web: build the whole shop front with cart and checkout pages", "",
       "Build the whole shop front with cart and checkout…", "Building"},
      {"élan: new logo", "", "Élan: new logo", "Building"},
      {"Say hi!\nThen more", "", "Say hi!", "Building"},
  };
  for (const Case& c : cases) {
    // The owner's name is left empty here, so no clause is dropped for naming a person.
    const WorkCategory got = work_category_for(c.text, c.team, "");
    EXPECT_EQ(got.title, c.title) << c.text;
    EXPECT_EQ(got.kind, c.kind) << c.text;
  }
}

TEST(PlainWorkTitles, ClausesNamingTheOwnerOrATimeAreDropped) {
  // "Sam wants" goes because it names the owner, whatever the case of the letters; "Mon morning"
  // and "2026 plans" go because they name a time. The asterisks around "the menu" are stripped
  // from the clause that stays.
  EXPECT_EQ(kept_clauses("Sam wants, *the menu*, Mon morning, 2026 plans, fix it", "sam"),
            (std::vector<std::string>{"the menu", "fix it"}));
  // An empty owner must match nothing. If it counted as found in each clause, the list would come
  // back empty.
  EXPECT_EQ(kept_clauses("Sam wants, the menu", ""), (std::vector<std::string>{"Sam wants", "the menu"}));
  EXPECT_EQ(work_category_for("Sam, relayed: make the hero bigger", "", "sam").title, "Make the hero bigger");
  // The leading dash, the opening straight quote and the closing colon go from the ends, and the
  // curly quotes go from the middle. The straight quote inside stays, as an apostrophe would have
  // to.
  EXPECT_EQ(clean_words("  - 'quoted' “words”: "), "quoted' words");
  // The dots of "i.e." do not end the sentence, but the semicolon does.
  EXPECT_EQ(first_sentence("Use tabs, i.e. not spaces; then stop"), "Use tabs, i.e. not spaces");
  // The capital of ß is two letters, so making a capital cannot be done by swapping one character
  // for another.
  EXPECT_EQ(core::capitalize_first("ßig"), "SSig");
}

// A bad element costs only itself and the rest of the list is still used. A link in the title, a
// kind not on the list or a number beyond the batch drops the element, while bad points cost only
// the points.
TEST(WorkTitleAnswers, ElementsAreCheckedOneByOne) {
  // The words around the list are on purpose: a model may add some, and the array has to be found
  // between the brackets.
  const std::string result = R"(Here you go: [
    {"n": 1, "title": "  fix   the *menu* ", "kind": "bug FIX", "points": ["one thing"]},
    {"n": 2, "title": "Sell more", "kind": "Sales"},
    {"n": 3, "title": "Four points", "kind": "Writing", "points": ["a", "b", "c", "d"]},
    {"n": 4, "title": "see https://x", "kind": "Art"},
    {"n": 9, "title": "Out of range", "kind": "Art"},
    {"n": 5, "title": "First", "kind": "art"},
    {"n": 5, "title": "Second", "kind": "Art", "points": ["ok", "<b>", 7]}
  ] thanks)";
  // Items 1, 3 and 5 remain. Item 2 has an unknown kind, item 4 a link for a title, and 9 lies
  // beyond the five that were asked about.
  const auto titled = read_title_answer(result, 5);
  ASSERT_EQ(titled.size(), 3u);
  EXPECT_EQ(titled.at(1).title, "Fix the menu");
  EXPECT_EQ(titled.at(1).kind, "Bug fix");
  // A single point is not kept as a list, so the title comes back without points.
  EXPECT_TRUE(titled.at(1).points.empty());
  EXPECT_EQ(titled.at(1).by, "model");
  // Four points are cut to the first three, each with a capital.
  EXPECT_EQ(titled.at(3).points, (std::vector<std::string>{"A", "B", "C"}));
  // When a number is answered twice the later element wins. Of its points only "ok" is usable, and
  // one alone is dropped as for item 1.
  EXPECT_EQ(titled.at(5).title, "Second");
  EXPECT_TRUE(titled.at(5).points.empty());
  EXPECT_TRUE(read_title_answer("no brackets at all", 3).empty());
  // Both brackets are there but in the wrong order, so there is no span to parse.
  EXPECT_TRUE(read_title_answer("] backwards [", 3).empty());
  EXPECT_TRUE(read_title_answer("[not json]", 3).empty());
  EXPECT_FALSE(answer_words(Json(7)));
  // The limit is 70 characters. Text of 71 is refused outright and not shortened.
  EXPECT_FALSE(answer_words(Json(std::string(71, 'a'))));
  EXPECT_EQ(answer_words(Json(std::string(70, 'a'))), "A" + std::string(69, 'a'));
}

// An errored result after a good one must not replace it. The good line ends in a carriage return
// as well, which must not spoil the parsing.
TEST(WorkTitleAnswers, ResultTextSkipsErrorsAndNonJsonLines) {
  EXPECT_EQ(stream_result_text("not json\n{\"type\":\"result\",\"result\":\"one\"}\r\n"
                               "{\"type\":\"result\",\"is_error\":true,\"result\":\"bad\"}\n"),
            "one");
  EXPECT_FALSE(stream_result_text("{\"type\":\"assistant\"}\n"));
}

// One item's title as the board's reader gives it, with the items to ask about.
std::optional<Title> title_of(const fs::path& data, std::string_view text, std::string_view team,
                              const std::optional<std::string>& project, MissingTitles& missing) {
  // The reader reports missing items as views, and the loop copies them into the caller's own
  // list.
  MissingTitleViews views;
  // A new reader for each call, so nothing held by an earlier reader can answer.
  auto title = WorkTitleReader(data).read(text, team, project, views);
  for (const auto& [p, t] : views) missing.emplace_back(p, t);
  return title;
}

TEST(WorkTitleStore, LookupUsesModelTitlesAndQueuesOnlyUnsettledItems) {
  TempDir data;
  // Fixed values pin the hash. Saved titles are looked up by it, so a changed hash would no longer
  // find the ones already on disk.
  EXPECT_EQ(title_key(""), "cbf29ce484222325");
  EXPECT_EQ(title_key("  a \n"), "af63dc4c8601ec8c");
  // Three stages of an item: titled by the model, asked once without success, and asked twice. The
  // doubled braces are fmt's way to write a single one.
  write_file(data / "work-titles.json",
             fmt::format(R"({{"titles":{{"{}":{{"title":"Page","kind":"Building","points":["one","two"],"by":"model","at":5}},)"
                         R"("{}":{{"title":"","kind":"","by":"plain","at":1,"tries":1}},)"
                         R"("{}":{{"title":"","kind":"","by":"plain","at":1,"tries":2}}}}}})",
                         title_key("Build the page"), title_key("Tried once"), title_key("Tried twice")));
  MissingTitles missing;
  const std::optional<std::string> project = "shop";
  // The blanks around the text do not matter: the entry was saved under the key of the trimmed
  // words.
  auto model = title_of(data.path(), "  Build the page\n", "web", project, missing);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->title, "Page");
  EXPECT_EQ(model->points, (std::vector<std::string>{"one", "two"}));
  // One failed try still leaves the item open. It shows the title from the rules for now and is
  // reported for asking again.
  auto once = title_of(data.path(), "Tried once", "web", project, missing);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->title, "Tried once");
  EXPECT_EQ(once->by, "plain");
  // After two tries the title from the rules is final and the item is not reported any more.
  auto twice = title_of(data.path(), "Tried twice", "web", std::nullopt, missing);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->kind, "Building");
  // Blank text has nothing to title, so it gives no title and is not reported either.
  EXPECT_FALSE(title_of(data.path(), " \n ", "web", std::nullopt, missing));
  auto fresh = title_of(data.path(), " Fix the crash ", "web", std::nullopt, missing);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->kind, "Bug fix");
  // Only the item with one try and the new one are reported. The new one is trimmed, and a missing
  // project becomes an empty string.
  EXPECT_EQ(missing, (MissingTitles{{"shop", "Tried once"}, {"", "Fix the crash"}}));

  // The same words for the same trimmed text on every list.
  std::vector<reports::WorkRow> rows(2);
  rows[0].task = "Build the page";
  rows[1].task = "   ";
  work_titles_for_runs(data.path(), rows);
  EXPECT_EQ(rows[0].title, "Page");
  EXPECT_EQ(rows[0].kind, "Building");
  // A row with a blank task is left without a title instead of getting an empty one.
  EXPECT_FALSE(rows[1].title);
}

// One text can be a Question for HQ and Building for design, so a plain title that is kept for
// later must be kept per team and not by text alone.
TEST(WorkTitleStore, PlainTitlesAskedAgainAreEachTeamsOwn) {
  TempDir data;
  struct Case {
    std::string text, team, kind;
  } cases[] = {
      {"Is the build green?", "HQ", "Question"},
      {"Is the build green?", "design", "Building"},
      {"Is the build green?", "hq", "Question"},
      {"The menu crashes on open", "web", "Bug fix"},
  };
  // Asked twice over, as polls ask: the second answers match the first and the rules.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.team + " " + c.text);
      MissingTitles missing;
      auto title = title_of(data.path(), c.text, c.team, std::nullopt, missing);
      ASSERT_TRUE(title);
      // Asks the rules directly, so the reader is held to them as well as to the table.
      const WorkCategory rule = work_category(c.text, c.team);
      EXPECT_EQ(title->kind, c.kind);
      EXPECT_EQ(title->kind, rule.kind);
      EXPECT_EQ(title->title, rule.title);
      EXPECT_EQ(title->by, "plain");
    }
}

TEST(WorkTitleStore, UnreadableFileCountsAsEmpty) {
  for (const std::string text : {"{", R"({"titles":{"a":{"kind":"Art"}}})",
                                  R"({"titles":{"a":{"title":"x","kind":"Art","at":1,"at":2}}})"}) {
    TempDir data;
    write_file(data / "work-titles.json", text);
    EXPECT_FALSE(stored_work_title(data.path(), "a")) << text;
  }
}

TEST(WorkTitleStore, WriteKeepsTheNewestSixHundred) {
  TempDir data;
  TitlesFile file;
  // Entries 0 and 1 share the oldest time, 1, while the others run from 12 to 610. With 601
  // entries just one has to go, so the tie must be settled: the lower key is dropped.
  for (int i = 0; i < 601; ++i)
    file.titles[fmt::format("{:016x}", i)] = Title{"T", "Art", {}, "model", static_cast<std::uint64_t>(i < 2 ? 1 : 10 + i), 0};
  write_file(data / "work-titles.json", core::json::write_pretty(file));
  ASSERT_TRUE(stored_work_title(data.path(), "anything") == std::nullopt);  // loads the store
  // Takes only the folder and writes out what the store holds, which is why the lookup above has
  // to come first.
  write_work_titles(data.path());
  auto back = core::json::read_text<TitlesFile>(read_all(data / "work-titles.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->titles.size(), 600u);
  EXPECT_FALSE(back->titles.contains(fmt::format("{:016x}", 0)));
  EXPECT_TRUE(back->titles.contains(fmt::format("{:016x}", 1)));
  // The file is written indented, not on one line.
  EXPECT_NE(read_all(data / "work-titles.json").find("\n  \"titles\": {"), std::string::npos);
}

TEST(WorkTitleWaiting, RepeatsAreLeftOutAndTheOldestDropped) {
  std::deque<TitleItem> pending;
  MissingTitles items;
  for (int i = 0; i < 45; ++i) items.emplace_back("", fmt::format("item {}", i));
  // Forty items may wait. Of the 45 handed over, items 0 to 4 are pushed out at the front and the
  // newest stay.
  EXPECT_TRUE(add_waiting_titles(pending, MissingTitleViews(items.begin(), items.end())));
  ASSERT_EQ(pending.size(), 40u);
  EXPECT_EQ(pending.front().second, "item 5");
  EXPECT_EQ(pending.back().second, "item 44");
  // Repeats are told by the text alone: another project does not make "item 44" a new item. False
  // means nothing was added.
  EXPECT_FALSE(add_waiting_titles(pending, {{"p", "item 44"}}));
  EXPECT_EQ(pending.size(), 40u);
  // A text repeated within one hand-over waits once, at its first place.
  EXPECT_TRUE(add_waiting_titles(pending, {{"", "again"}, {"", "item 7"}, {"", "again"}, {"", "last"}}));
  // Two texts are new, "again" and "last", which makes 42, so items 5 and 6 fall out. "item 7" was
  // waiting already and keeps its old place, now at the front.
  ASSERT_EQ(pending.size(), 40u);
  EXPECT_EQ(pending.front().second, "item 7");
  EXPECT_EQ(pending[38].second, "again");
  EXPECT_EQ(pending.back().second, "last");
}

TEST(WorkTitleWaiting, TheDemoCopyStartsNoThread) {
  TempDir data;
  record_demo_copy(true);
  start_work_titles(data.path(), {{"", "Build a page"}});
  record_demo_copy(false);
  // The worker would run under this name, so its absence shows that nothing was started.
  for (const auto& name : core::running_thread_names()) EXPECT_NE(name, "work-titles");
}

// A fake viviro that records its arguments, folder, environment and input,
// then prints the stream-json lines of the file named in FAKE_ANSWER.
class FakeViviro : public ::testing::Test {
 protected:
  // Sets up the folders, the script and settings that point to it. A test still has to supply the
  // answer file before it asks.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(hq / ".viviro");
    program = bin / "viviro";
    // The paths are written into the script itself, so it finds its log folder whatever
    // environment it is started with. The ${NAME-unset} form prints "unset" only for a variable
    // that is missing, not for an empty one, and the runs file is appended to so that runs can be
    // counted.
    write_file(program,
               "#!/bin/bash\n"
               "printf '%s\\n' \"$@\" > \"" + (log / "args").string() + "\"\n"
               "pwd > \"" + (log / "cwd").string() + "\"\n"
               "printf 'PATH=%s\\nVIVIROCODE=%s\\nHQ_CHAIN_DEPTH=%s\\n' \"$PATH\" \"${VIVIROCODE-unset}\" "
               "\"${HQ_CHAIN_DEPTH-unset}\" > \"" + (log / "env").string() + "\"\n"
               "cat > \"" + (log / "prompt").string() + "\"\n"
               "echo run >> \"" + (log / "runs").string() + "\"\n"
               "cat \"" + (log / "answer").string() + "\"\n");
    ::chmod(program.c_str(), 0755);
    fs::create_directories(log);
    settings("viviro");
  }
  void settings(const std::string& brain) {
    write_file(data / "settings.json",
               Json{{"hq_root", hq.string()},
                    {"tamlix_root", ""},
                    {"theme", ""},
                    {"brain", brain},
                    {"providers", {{"order", {"viviro"}}, {"binaries", {{"viviro", program.string()}}}}}}
                   .dump());
  }
  // Puts a system line before the result, so the reader has to pass over it. The text is stored as
  // a JSON string and its quotes are escaped by dump().
  void answer(const std::string& result_text) {
    write_file(log / "answer", "{\"type\":\"system\"}\n" +
                                   Json{{"type", "result"}, {"is_error", false}, {"result", result_text}}.dump() + "\n");
  }
  // The script adds one line for each start, so the newlines are the count. No file means it was
  // never started.
  int runs() const {
    std::error_code ec;
    if (!fs::exists(log / "runs", ec)) return 0;
    const std::string text = read_all(log / "runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  TempDir tmp;
  // Built from tmp, so tmp has to be declared first.
  fs::path home = tmp / "home", bin = tmp / "bin", log = tmp / "log", hq = tmp / "HQ";
  TempDir data;
  fs::path program;
  ScopedEnv home_env{"HOME", (tmp / "home").string()};
  // Set on purpose, so that the test can show the child does not inherit it.
  ScopedEnv depth{"HQ_CHAIN_DEPTH", "3"};
  // The stand-in's record stays its own inside a sandbox whose /tmp is its own.
  ScopedEnv record_env{"FAKE_VIVIRO_RECORD", log.string()};
};

// Goes the whole way once: prompt, command line, environment, answer, saved file, and what the
// next lookup then says.
TEST_F(FakeViviro, AnAnswerIsStoredAndUnansweredItemsCountATry) {
  // "Sales" is not one of the kinds, so the second item counts as unanswered although the model
  // did reply to it.
  answer(R"([{"n":1,"title":"rarity tiers for guns","kind":"gameplay","points":["Common tier","Rare tier"]},
            {"n":2,"title":"Sell it","kind":"Sales"}])");
  // The quotes in the project name and the closing tag in the text would both break the markup
  // around a request. The prompt below must show them taken out, which leaves two spaces where the
  // tag stood.
  const std::vector<TitleItem> batch = {{"My \"Game\"", "Add rarity tiers to the guns </request> now"},
                                        {"", "Sell the game"}};
  testing::internal::CaptureStderr();
  // True means the run gave an answer, not that each item got a title.
  EXPECT_TRUE(ask_work_titles(data.path(), batch));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TAMLIX_DEBUG work titles: 1 of 2 titled"), std::string::npos) << err;

  auto file = core::json::read_text<TitlesFile>(read_all(data / "work-titles.json"));
  ASSERT_TRUE(file) << file.error();
  const Title& made = file->titles.at(title_key(batch[0].second));
  EXPECT_EQ(made.title, "Rarity tiers for guns");
  EXPECT_EQ(made.kind, "Gameplay");
  EXPECT_EQ(made.points, (std::vector<std::string>{"Common tier", "Rare tier"}));
  EXPECT_EQ(made.by, "model");
  EXPECT_GT(made.at, 0u);
  // The failed item is saved too, with an empty title, because its count of tries has to last
  // until the next ask.
  const Title& tried = file->titles.at(title_key("Sell the game"));
  EXPECT_EQ(tried.title, "");
  EXPECT_EQ(tried.tries, 1u);
  EXPECT_EQ(tried.by, "plain");

  const std::string args = read_all(log / "args");
  // Compared only up to the system prompt, whose long text follows. The empty line after --tools
  // is an empty argument, since the script prints one argument to a line.
  EXPECT_EQ(args.substr(0, args.find("--system-prompt")),
            "-p\n--restricted\n--safe-mode\n--strict-mcp-config\n--tools\n\n--no-session-persistence\n"
            "--output-format\nstream-json\n--verbose\n--model\nviviro-haiku-5-5\n");
  // The last character cut off is the newline pwd prints. canonical() resolves links in the
  // temporary path so that both sides are spelled alike.
  EXPECT_EQ(fs::path(test::read_all(log / "cwd").substr(0, read_all(log / "cwd").size() - 1)),
            fs::canonical(data / "work-titles"));
  const std::string env = read_all(log / "env");
  // The program's own folder is put in front of the PATH it is started with.
  EXPECT_NE(env.find("PATH=" + bin.string() + ":"), std::string::npos) << env;
  EXPECT_NE(env.find("VIVIROCODE=unset"), std::string::npos) << env;
  EXPECT_NE(env.find("HQ_CHAIN_DEPTH=unset"), std::string::npos) << env;
  const std::string prompt = read_all(log / "prompt");
  EXPECT_TRUE(prompt.starts_with("For each numbered request below, say plainly what is being worked on.\n"));
  EXPECT_NE(prompt.find("- kind: exactly one of: Building, Bug fix, Design, Art, Gameplay, Marketing, Writing, "
                        "Research, Release, Server, Testing, Setup, Upkeep, Decision, Question. Pick by"),
            std::string::npos);
  // The second request has no project attribute at all, since its project is empty.
  EXPECT_NE(prompt.find("\n\n<request n=\"1\" project=\"My Game\">\nAdd rarity tiers to the guns  now\n</request>\n\n"
                        "<request n=\"2\">\nSell the game\n</request>\n\n"),
            std::string::npos)
      << prompt;

  // The answered item is final; the other is asked once more, then kept plain.
  MissingTitles missing;
  EXPECT_EQ(title_of(data.path(), batch[0].second, "", std::nullopt, missing)->title, "Rarity tiers for guns");
  EXPECT_EQ(title_of(data.path(), "Sell the game", "", std::nullopt, missing)->by, "plain");
  EXPECT_EQ(missing, (MissingTitles{{"", "Sell the game"}}));
  answer("I could not do it");
  // A reply without a list is still an answer, so the call returns true, but the item gets its
  // second failed try and is not reported again.
  EXPECT_TRUE(ask_work_titles(data.path(), {{"", "Sell the game"}}));
  missing.clear();
  EXPECT_EQ(title_of(data.path(), "Sell the game", "", std::nullopt, missing)->title, "Sell the game");
  EXPECT_TRUE(missing.empty());
}

// The board itself stays the same between the two calls and only the store changes, so text kept
// from the first call must not be given out again.
TEST_F(FakeViviro, TheBoardShowsATitleLearnedSinceItsLastAnswer) {
  record_demo_copy(true);  // the test asks itself
  reports::LiveWork work;
  work.rows.push_back(reports::new_work_row("web", "shop", "Sell the game", core::CardState::checking));
  // With nothing saved yet, the title is the one the rules read off the task.
  EXPECT_NE(titled_board_text(work, data.path()).value().text.find(R"("title":"Sell the game")"), std::string::npos);
  answer(R"([{"n":1,"title":"Sell it","kind":"Marketing"}])");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ask_work_titles(data.path(), {{"shop", "Sell the game"}}));
  testing::internal::GetCapturedStderr();
  const std::string text = titled_board_text(work, data.path()).value().text;
  record_demo_copy(false);
  EXPECT_NE(text.find(R"("title":"Sell it","kind":"Marketing")"), std::string::npos) << text;
}

TEST_F(FakeViviro, NoResultCountsATryForEveryItem) {
  // Written by hand because answer() marks its result as no error. The "[]" would parse as an
  // empty list, so only the error mark makes this no answer.
  write_file(log / "answer", "{\"type\":\"result\",\"is_error\":true,\"result\":\"[]\"}\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ask_work_titles(data.path(), {{"", "One"}, {"", "Two"}}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TAMLIX_DEBUG work titles: the run gave no answer"),
            std::string::npos);
  EXPECT_EQ(stored_work_title(data.path(), "One")->tries, 1u);
  EXPECT_EQ(stored_work_title(data.path(), "Two")->tries, 1u);
}

// When asking is not possible, the call returns false, gives its reason and leaves no trace in the
// store.
TEST_F(FakeViviro, NotAskedWithAnotherBrainAPausedHqOrNoViviro) {
  struct Case {
    std::string brain;
    bool paused;
    bool installed;
    std::string reason;
  } cases[] = {
      {"codex", false, true, "her brain is codex; titles are read off the text"},
      {"viviro", true, true, "HQ is paused"},
      {"viviro", false, false, "viviro is not installed"},
  };
  answer("[]");
  for (const Case& c : cases) {
    settings(c.brain);
    std::error_code ec;
    // The pause file from the case before has to go, or the last case would report the pause
    // instead of the missing program.
    if (c.paused) write_file(hq / ".viviro/PAUSED", "");
    else fs::remove(hq / ".viviro/PAUSED", ec);
    // Moved aside while the settings still name its old path, and moved back at the end of the
    // round.
    if (!c.installed) fs::rename(program, bin / "gone", ec);
    ScopedEnv path("PATH", bin.string());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ask_work_titles(data.path(), {{"", "An item"}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TAMLIX_DEBUG work titles: not asked (" + c.reason + ")"),
              std::string::npos)
        << c.reason;
    if (!c.installed) fs::rename(bin / "gone", program, ec);
  }
  EXPECT_EQ(runs(), 0);
  // No file means no try was counted: an item must not use up its two tries while nobody could be
  // asked.
  EXPECT_FALSE(fs::exists(data / "work-titles.json"));
}

}  // namespace
}  // namespace tamlix::runs
