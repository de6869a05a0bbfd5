/*
 * Checks the exact JSON of the replies sent for setup, memory, speech, sites, models, turns and
 * holds, and how turns and stored holds are read back. Types differ in how they treat an absent
 * value: the setup and welcome replies write null, while a turn or a hold leaves the key out.
 * reply_json carries a result's value as JSON or its error as it stands, and list_holds reads a
 * file and names its path in an error.
 */
#include "support/json_text.hpp"
#include "core/records_replies.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::core::json;
using tamlix::test::TempDir;
using tamlix::test::write_all;

TEST(RecordsReplies, AbsentValuesAreWrittenAsNull) {
  struct Case {
    std::string written;
    const char* json;
  };
  SetupRecordReply record;
  record.schema = 2;
  record.next = "S1";
  // S1 is added before S0 but written after it, because the steps come out in key order. The
  // nullptr result is JSON null and keeps its key.
  record.steps["S1"] = {"running", std::nullopt, nullptr};
  record.steps["S0"] = {"done", std::string("2024-05-01T10:00:00Z"), Json::object({{"ok", true}})};
  // Default-made replies show the starting values, such as enabled and thinking being true for
  // memory. An empty optional reply is written as a bare null.
  const Case cases[] = {
      {tamlix::test::compact(SetupStateReply{}), R"({"done":null,"opensOnLaunch":false})"},
      {tamlix::test::compact(record),
       R"({"exists":false,"completed":false,"schema":2,"startedAt":null,"completedAt":null,"hqRoot":null,)"
       R"("provider":null,"next":"S1","steps":{"S0":{"status":"done","at":"2024-05-01T10:00:00Z",)"
       R"("result":{"ok":true}},"S1":{"status":"running","at":null,"result":null}}})"},
      {tamlix::test::compact(WelcomeReply{true, std::nullopt, false, std::nullopt}),
       R"({"employee":true,"page":null,"hasDeck":false,"done":null})"},
      {tamlix::test::compact(memory_state_reply(MemorySettings{}, false)),
       R"({"enabled":true,"setupAck":null,"sensitiveAck":null,"sensitiveTeams":[],"ledgerOpen":false,)"
       R"("webLookups":false,"thinking":true})"},
      {tamlix::test::compact(SpeechReply{SpeechState::ready, std::nullopt, false}),
       R"({"state":"ready","reason":null,"firstRun":false})"},
      {tamlix::test::compact(ProtectedSitesReply{{"bank.example"}, {}, {}}),
       R"({"builtin":["bank.example"],"add":[],"remove":[]})"},
      {tamlix::test::compact(std::vector<SiteNotice>{}), "[]"},
      {tamlix::test::compact(SiteNotice{7, 2, 1, "https://a.example", "a.example", "A", "Hi", "there", "t", 9}),
       R"({"id":7,"tab":2,"n":1,"origin":"https://a.example","host":"a.example","site":"A","title":"Hi",)"
       R"("body":"there","tag":"t","ts":9})"},
      {tamlix::test::compact(PageReply{"/HQ/site/index.html", "<p>\"x\"</p>", std::nullopt}),
       R"({"path":"/HQ/site/index.html","text":"<p>\"x\"</p>","url":null})"},
      {tamlix::test::compact(std::optional<FirewallReply>{}), "null"},
      {tamlix::test::compact(FirewallReply{{{"Home", "private", false, "allowed"}}, true}),
       R"({"nets":[{"name":"Home","category":"private","tailscale":false,"state":"allowed"}],"ok":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.json);
}

TEST(RecordsReplies, ModelProfileLeavesOutAbsentTables) {
  ModelProfileReply p;
  p.available = true;
  p.keeper = "app";
  // The tiers are given as worker, then lead, and come out sorted by key. The levels are a list.
  p.levels = {{"max", "best answers", {{"worker", "opus"}, {"lead", "opus"}}, "app"}};
  EXPECT_EQ(tamlix::test::compact(p),
            R"({"available":true,"reason":null,"profile":null,"switched_at":null,"switched_to":null,)"
            R"("levels":[{"level":"max","rationale":"best answers","tiers":{"lead":"opus","worker":"opus"},)"
            R"("source":"app"}],"keeper":"app"})");
  // An empty table that is set still gets its key, whereas the unset one above left no trace. The
  // brain note is set later but written first, since key order follows the record and not the
  // assignments.
  p.codex = CodexModelTable{};
  p.brain_note = BrainNote{"codex", "Codex picks per level", {{"max", "h"}}, {}};
  EXPECT_TRUE(tamlix::test::compact(p).ends_with(
      R"("keeper":"app","brain_note":{"brain":"codex","line":"Codex picks per level","hints":{"max":"h"},)"
      R"("rationales":{}},"codex":{"levels":{},"models":[],"catalog":false}})"));
}

TEST(RecordsReplies, ReplyTextIsTheValueOrTheErrorUnchanged) {
  // A string value goes out as a JSON string, quoted and escaped, so parsing the reply must give
  // back the same characters.
  auto text = reply_json(Result<std::string>(std::string("say \"hi\" \\ now\nok")));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"("say \"hi\" \\ now\nok")");
  EXPECT_EQ(*parse_text(*text), "say \"hi\" \\ now\nok");
  EXPECT_EQ(*reply_json(Result<std::vector<std::string>>(std::vector<std::string>{"a", "b"})), R"(["a","b"])");
  // The error is plain text: it gets no quotes and no escaping, unlike a string value.
  EXPECT_EQ(reply_json(Result<std::string>(fail("no such model"))).error(), "no such model");
}

TEST(RecordsReplies, TurnLeavesOutEmptyFields) {
  // With these four fields set, the other eleven are empty and leave no key.
  Turn t;
  t.id = "t1-0";
  t.role = "owner";
  t.text = "hi";
  t.ts = 5;
  EXPECT_EQ(tamlix::test::compact(t), R"({"id":"t1-0","role":"owner","text":"hi","ts":5})");

  // Sets the remaining fields so that the full text shows the place of each key. The nested
  // records keep their own rules: the ledger entry drops its absent ts and false redacted, and the
  // link drops its three empty strings.
  t.report_path = "Log/Reports/a.md";
  t.action_items = {"a1"};
  t.action_items_done = {"a0"};
  t.turn_id = 3;
  t.ask_id = "d-1";
  t.ask_answered = true;
  t.ledger = {LedgerRef{4, 0.5, "note", std::nullopt, "x.md", "", false}};
  t.crossed = "ran on codex";
  t.links = {TurnLink{"queue", "Queue row", "", "", ""}};
  t.quiet = true;
  t.missing = {"/gone"};
  std::string full = tamlix::test::compact(t);
  EXPECT_EQ(full,
            R"({"id":"t1-0","role":"owner","text":"hi","ts":5,"report_path":"Log/Reports/a.md",)"
            R"("action_items":["a1"],"action_items_done":["a0"],"turn_id":3,"ask_id":"d-1","ask_answered":true,)"
            R"("ledger":[{"id":4,"score":0.5,"kind":"note","source":"x.md","snippet":""}],"crossed":"ran on codex",)"
            R"("links":[{"kind":"queue","label":"Queue row"}],"quiet":true,"missing":["/gone"]})");
  // Comparing the rewritten text covers the fifteen fields at once, so a key that is written but
  // not read would show up here.
  auto back = read_text<Turn>(full);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(tamlix::test::compact(*back), full);
}

TEST(RecordsReplies, TurnReading) {
  // A null turn_id or ask_id reads as absent, the unknown x is skipped, and the ledger that is not
  // there becomes an empty list.
  auto nulls = read_text<Turn>(R"({"id":"a","role":"dovrin","text":"x","ts":1,"turn_id":null,"ask_id":null,"x":1})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->turn_id);
  EXPECT_TRUE(nulls->ledger.empty());
  struct Case {
    const char* text;
    const char* error;
  };
  // Fields such as links and quiet may be left out, but null is refused for them. A bad link
  // inside the list fails the whole turn with the link's own error.
  const Case cases[] = {
      {R"({"id":"a","role":"dovrin","text":"x","ts":1,"links":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","role":"dovrin","text":"x","ts":1,"quiet":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","role":"dovrin","text":"x","ts":1,"turn_id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","role":"dovrin","text":"x","ts":1,"links":[{"kind":"file"}]})", "missing field `label`"},
      {R"({"id":"a","role":"dovrin","text":"x"})", "missing field `ts`"},
      {"[]", "invalid length 0, expected struct Turn with 15 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_value<Turn>(Json::parse(c.text)).error(), c.error) << c.text;
}

TEST(RecordsReplies, HoldsJsonWritesAskIdOnlyWhenSet) {
  // The first hold has no ask_id and gets no key for it, not even a null one.
  std::vector<StoredHold> holds{{"h-5-1", "first", 5, std::nullopt}, {"h-6-2", "second", 6, std::string("d-1")}};
  EXPECT_EQ(holds_json(holds),
            R"([{"id":"h-5-1","text":"first","ts":5},{"id":"h-6-2","text":"second","ts":6,"ask_id":"d-1"}])");
  EXPECT_EQ(holds_json({}), "[]");
}

TEST(RecordsReplies, ListHolds) {
  TempDir dir;
  auto path = dir / "holds.json";
  std::string shown = path.string();
  struct Case {
    const char* file;  // nullptr: no file
    std::string result;
  };
  // An absent file and one with just white space both count as no holds. Keys may come in any
  // order, a null ask_id is absent and the unknown seen is skipped. Error columns show where
  // reading stopped: 31 is the brace that closes the hold without ts, and 19 is the end of the
  // second "holds" key.
  const Case cases[] = {
      {nullptr, "[]"},
      {" \n\t", "[]"},
      {R"({"holds":[]})", "[]"},
      {"{\n  \"holds\": [\n    {\n      \"ts\": 5,\n      \"text\": \"a\",\n      \"id\": \"h-5-1\",\n"
       "      \"ask_id\": null,\n      \"seen\": true\n    }\n  ]\n}\n",
       R"([{"id":"h-5-1","text":"a","ts":5}])"},
      {"{\"holds\":[", shown + " could not be read as held messages: EOF while parsing a list at line 1 column 10"},
      {R"({"holds":[{"id":"h","text":"a"}]})",
       shown + " could not be read as held messages: missing field `ts` at line 1 column 31"},
      {R"({"holds":[],"holds":[]})",
       shown + " could not be read as held messages: duplicate field `holds` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that the nullptr case finds none. Removing an absent
    // file is not an error.
    std::filesystem::remove(path);
    if (c.file) write_all(path, c.file);
    auto r = list_holds(path);
    // A list and an error are both turned into text, so one column of the table can hold either
    // outcome.
    EXPECT_EQ(r ? holds_json(*r) : r.error(), c.result) << (c.file ? c.file : "(none)");
  }
  std::filesystem::remove(path);
  // A directory at the path exists but cannot be read as a file, so this must be an error and not
  // the empty list an absent file gives. The file had to go first, or the directory could not be
  // made. Just the start of the message is compared, because the rest gives a cause that may
  // differ between systems.
  std::filesystem::create_directory(path);
  auto unreadable = list_holds(path);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("could not read " + shown + ": ")) << unreadable.error();
}

TEST(RecordsReplies, ReadMark) {
  EXPECT_EQ(write_read_mark_json({"t17-3", 1700000000, "phone"}), R"({"id":"t17-3","ts":1700000000,"by":"phone"})");
}
