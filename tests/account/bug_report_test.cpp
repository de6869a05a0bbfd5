// Bug reports: the scrubber over the texts that leave, the builder with its
// log tail and kept list, the commands of the report sheet, and sending to a
// loopback bug inbox through the real curl, where the posted bytes are the
// preview's body. The report she files for the owner waits for his Allow.
#include <gtest/gtest.h>

#include <fstream>

#include "account/account_file.hpp"
#include "account/bug_report.hpp"
#include "account/commands.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "support/port_service.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// The home folder and login are fixed by default, so the results don't depend on who runs the
// tests.
std::string scrubbed(std::string_view text, ScrubMode mode, ScrubCounts& counts, std::string_view home = "/home/ana",
                     std::string_view login = "ana") {
  return scrub_secrets(text, home, login, mode, counts);
}

// Secrets are taken out in both modes. Words that someone typed keep their paths, addresses and
// quotations, because he wrote them on purpose; a log also loses emails, the home folder, the
// login, long quoted texts, IP addresses and the paths of web addresses.
TEST(Scrubber, EachRuleInBothModes) {
  const std::string hex40(40, 'a');
  // Some rows come in pairs around a limit. The part after /p/ is a secret at 64 characters and
  // stays at 15. Of two runs that are both 31 characters, the one with a single slash is a secret
  // and the one broken up by five slashes is kept as a path. "sk-" with 8 characters after it
  // stays, with 11 it goes, and the brackets and comma around it are left.
  struct Case {
    std::string in;
    ScrubMode mode;
    std::string out;
    // How many times each rule replaced something. A rule that found nothing has no entry, so
    // untouched text leaves this empty.
    ScrubCounts counts;
  } cases[] = {
      {"see /home/ana/x.txt or mail bo@example.com", ScrubMode::words, "see /home/ana/x.txt or mail bo@example.com", {}},
      {"see /home/ana/x.txt or mail bo@example.com", ScrubMode::log, "see ~/x.txt or mail <email>",
       {{"email", 1}, {"home", 1}}},
      {"hanarchy banana", ScrubMode::log, "h<user>rchy b<user>na", {{"user", 2}}},
      {R"(said "a quoted message of 25 chars" and "nineteen characters")", ScrubMode::log,
       R"(said "<text>" and "nineteen characters")", {{"text", 1}}},
      {R"(open "never closed but it is long enough)", ScrubMode::log, R"(open "never closed but it is long enough)", {}},
      {R"(x "escaped \" quote is inside this one" y)", ScrubMode::log, R"(x "<text>" y)", {{"text", 1}}},
      {"GET ok\nthen AUTHORIZATION: Bearer abc def\nlast", ScrubMode::words, "GET ok\nthen <secret>\nlast", {{"secret", 1}}},
      {"my Password is hunter2", ScrubMode::log, "my <secret>", {{"secret", 1}}},
      {"http://box/p/" + std::string(64, 'k') + "/app.html", ScrubMode::words, "http://box/p/<secret>/app.html",
       {{"secret", 1}}},
      {"/p/" + std::string(15, 'k') + "/x", ScrubMode::words, "/p/" + std::string(15, 'k') + "/x", {}},
      {hex40, ScrubMode::words, "<secret>", {{"secret", 1}}},
      {"abcd1234efgh5678ijkl/mnop9012qr", ScrubMode::words, "<secret>", {{"secret", 1}}},
      {"abcd/1234/efgh/5678/ijkl/mnop90", ScrubMode::words, "abcd/1234/efgh/5678/ijkl/mnop90", {}},
      {"sk-abcdefgh", ScrubMode::words, "sk-abcdefgh", {}},
      {"(sk-abcdefghijk),", ScrubMode::words, "(<secret>),", {{"secret", 1}}},
      {"to 10.0.0.5:8080 from 127.0.0.1 and 0.0.0.0 v1.2.3.4", ScrubMode::log, "to <ip>:8080 from 127.0.0.1 and 0.0.0.0 v<ip>",
       {{"ip", 2}}},
      {"10.0.0.5", ScrubMode::words, "10.0.0.5", {}},
      {"at https://shop.example/a/b?q=1 and http://localhost:9/x and https://bare.example", ScrubMode::log,
       "at https://shop.example/… and http://localhost:9/x and https://bare.example", {{"url", 1}}},
      {"two  spaces\n\nand lines\n", ScrubMode::log, "two  spaces\n\nand lines\n", {}},
      {"", ScrubMode::log, "", {}},
  };
  for (const Case& c : cases) {
    ScrubCounts counts;
    EXPECT_EQ(scrubbed(c.in, c.mode, counts), c.out) << c.in;
    // The counts are compared whole, so a rule that fired where it shouldn't fails the case as
    // well.
    EXPECT_EQ(counts, c.counts) << c.in;
  }
}

TEST(Scrubber, HomeFolderAndLoginEdges) {
  ScrubCounts counts;
  // A home folder of "/" would match the start of every path, so it is not replaced, and an empty
  // login is not looked for.
  EXPECT_EQ(scrubbed("/ and // stay", ScrubMode::log, counts, "/", ""), "/ and // stay");
  EXPECT_EQ(scrubbed("at /home/ana/a and /home/ana/b", ScrubMode::log, counts, "/home/ana//", "an"),
            "at ~/a and ~/b")
      << "a trailing slash is dropped; a two-letter login is never looked for";
  // A Windows home is found with either kind of slash, and what follows keeps the slashes it had.
  EXPECT_EQ(scrubbed(R"(C:\Users\ana\x and C:/Users/ana/y)", ScrubMode::log, counts, R"(C:\Users\ana\)", ""),
            "~\\x and ~/y");
  // The same counts went through the three calls and add up: none, then two, then two more.
  EXPECT_EQ(counts, (ScrubCounts{{"home", 4}}));
  EXPECT_TRUE(looks_like_ipv4("192.168.1.20"));
  for (std::string_view no : {"127.0.0.1", "0.0.0.0", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4."})
    EXPECT_FALSE(looks_like_ipv4(no)) << no;
}

// A home of its own for each test, with the login fixed and no inbox address set, so neither the
// scrubbing nor the destination depends on the machine's own environment.
struct ReportHome {
  test::IsolatedHome home;
  test::ScopedEnv user{"USER", "zed"};
  test::ScopedEnv bug_url{"TAMLIX_BUG_URL", std::nullopt};
  ReportHome() { fs::create_directories(home.data); }
  // Writes the account record straight to disk, without a sign-up. It returns nothing because
  // ASSERT_TRUE can only be used in a function that returns void.
  void account(const std::string& email, std::optional<std::string> id, std::optional<std::string> token) {
    Account a;
    a.email = email;
    a.account_id = std::move(id);
    a.token = std::move(token);
    ASSERT_TRUE(write_account(home.data, a));
  }
  // The temporary folder stands in for the user's home, so that is the path the scrubber looks for
  // in these reports.
  BugReport build(std::string_view words, std::optional<std::string> contact = std::nullopt, bool logs = false,
                  std::optional<PhoneInfo> phone = std::nullopt) {
    return build_bug_report(home.data, home.tmp.path(), words, contact, logs, phone);
  }
};

TEST(BugReportBuilder, TheLogTailIsCutAtAWholeLine) {
  ReportHome h;
  const fs::path current = core::log_file_path(h.home.data);
  const fs::path previous = core::old_log_file_path(h.home.data);
  fs::create_directories(current.parent_path());
  // 10 KiB now, 200 KiB before: the last 96 KiB of the two, from its first whole line.
  std::string old_log;
  // Adds whole numbered lines until the text reaches at least 200 KiB.
  for (int i = 0; old_log.size() < 200 * 1024; ++i) old_log += "old line " + std::to_string(i) + "\n";
  const std::string now_log = std::string(10 * 1024 - 1, 'n') + "\n";
  test::write_all(previous, old_log);
  test::write_all(current, now_log);
  const std::string joined = old_log + now_log;
  // 98,304 bytes are 96 KiB: the 10,240 of the current log and the last 88,064 of the previous
  // one. The cut can fall inside a line, so the next step drops everything up to the first line
  // break.
  std::string window = joined.substr(joined.size() - 98304);
  window.erase(0, window.find('\n') + 1);
  EXPECT_EQ(h.build("x", std::nullopt, true).logs, window);

  // Exactly 96 KiB now: the previous log isn't read and nothing is cut.
  const std::string full = std::string(98303, 'q') + "\n";
  test::write_all(current, full);
  // The text is one line of exactly 98,304 bytes. Treating it as cut would drop that line and
  // leave nothing.
  EXPECT_EQ(h.build("x", std::nullopt, true).logs, full);

  // A cut inside a character: its broken bytes go with the partial first line.
  test::write_all(current, "é" + std::string(98298, 'q') + "\nend\n");
  // The é takes two bytes, and with 98,298 letters and the five bytes of "\nend\n" the file is
  // 98,305 long. That is one byte over, so the window starts at the second byte of the é.
  EXPECT_EQ(h.build("x", std::nullopt, true).logs, "end\n");

  // No log files at all: the member is still there, empty; not asked for, it is absent.
  fs::remove(current);
  fs::remove(previous);
  const BugReport empty = h.build("x", std::nullopt, true);
  EXPECT_EQ(empty.logs, "");
  EXPECT_NE(write_bug_report_json(empty).find("\"logs\": \"\""), std::string::npos);
  EXPECT_FALSE(h.build("x").logs.has_value());
}

TEST(BugReportBuilder, FieldsContactAndTheJsonForm) {
  ReportHome h;
  // The blanks around the address are there to be trimmed when it becomes the contact.
  h.account("  ana@example.com ", "acct-1", "tok_abc");
  const BugReport r = h.build("  " + std::string(4500, 'w') + "  ", std::string("   "));
  EXPECT_EQ(core::char_count(r.description), 4000u);
  EXPECT_EQ(r.contact, "ana@example.com") << "a contact of spaces takes the account's";
  // Four thousand characters are kept. The é is one character of two bytes, which makes 4,001
  // bytes.
  EXPECT_EQ(h.build("é" + std::string(4500, 'x')).description.size(), 4001u) << "characters, not bytes";
  EXPECT_EQ(h.build("x", std::string(" me@there ")).contact, "me@there");
  EXPECT_TRUE(is_bug_report_id(r.id)) << r.id;

  const Json j = Json::parse(write_bug_report_json(r));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Neither logs nor phone is in the list: a part that wasn't asked for has no member at all. The
  // order is part of the check.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "id", "created", "from", "description", "contact", "app", "system",
                                            "brain", "scrubbed"}));
  // A report without phone details says "mac" even here; the system member is what names the real
  // platform.
  EXPECT_EQ(j["from"], "mac");
  // With nothing scrubbed the member is still there, as an empty object.
  EXPECT_EQ(j["scrubbed"], Json::object());
  EXPECT_EQ(j["system"]["os"], "linux");
  EXPECT_EQ(j["system"]["os_version"], os_release_version());
  EXPECT_FALSE(os_release_version().empty()) << "this machine has an os-release";
  EXPECT_EQ(j["brain"], "viviro");
  EXPECT_TRUE(write_bug_report_json(r).ends_with("\n}")) << "no line break after the last brace";

  // With the account gone there is no address to fall back on, and the contact is left unset
  // instead of empty.
  fs::remove(h.home.data / "account.json");
  EXPECT_FALSE(h.build("x").contact.has_value());

  // From the phone: its details cut, its log's tail scrubbed into the same counts.
  PhoneInfo phone{std::string(30, 'p'), "1.0", "iOS 18", "iPhone", "x" + std::string(40000, 'l') + " mail bo@example.com"};
  const BugReport p = h.build("key sk-abcdefghijklmnop", std::nullopt, false, phone);
  ASSERT_TRUE(p.phone && p.phone->log);
  EXPECT_EQ(p.phone->platform, std::string(20, 'p'));
  // The cut comes before the scrubbing: 32,768 bytes are kept, then the 14 characters of the
  // address become the 7 of <email>, which leaves 32,761.
  EXPECT_EQ(p.phone->log->size(), 32768u - 14 + 7) << "the last 32 KiB, then the address as <email>";
  // One count covers the whole report: the email is from the phone's log and the secret is from
  // the description.
  EXPECT_EQ(p.scrubbed, (ScrubCounts{{"email", 1}, {"secret", 1}}));
  const Json pj = Json::parse(write_bug_report_json(p));
  EXPECT_EQ(pj["from"], "phone");
  std::vector<std::string> phone_keys;
  for (const auto& [k, v] : pj["phone"].items()) phone_keys.push_back(k);
  EXPECT_EQ(phone_keys, (std::vector<std::string>{"platform", "app_version", "os_version", "model", "log"}));

  // A capital digit, one digit too few, one too many, and a missing T. The last has an extra digit
  // at the end, so its length is right and only its shape gives it away.
  for (std::string_view bad : {"bug-20260131T090000-0a1b2c3d4e5F", "bug-20260131T090000-0a1b2c3d4e5",
                               "bug-20260131T090000-0a1b2c3d4e5f0", "bug-20260131090000-0a1b2c3d4e5f0"})
    EXPECT_FALSE(is_bug_report_id(bad)) << bad;
  EXPECT_TRUE(is_bug_report_id("bug-20260131T090000-0a1b2c3d4e5f"));
}

// The kept list is found by id alone, with no folder given, so it belongs to the process and not
// to one ReportHome. A fifth report pushes out the oldest.
TEST(BugReportBuilder, OnlyTheLastFourReportsAreKept) {
  ReportHome h;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(h.build("report " + std::to_string(i)).id);
  EXPECT_FALSE(find_kept_report(ids[0]));
  for (int i = 1; i < 5; ++i) {
    const auto kept = find_kept_report(ids[i]);
    ASSERT_TRUE(kept) << i;
    EXPECT_EQ(kept->description, "report " + std::to_string(i));
  }
}

TEST(BugReportSend, TheAccountHeaderGoesOnlyToTheTeamsInboxOrThisComputer) {
  ReportHome h;
  // The header needs three things together: an account id, a token of the proper form, and an
  // address that is this computer or the team's inbox. The first two cases have them, and each
  // later one breaks a single condition.
  struct Case {
    std::optional<std::string> id, token;
    const char* address;
    bool header;
  } cases[] = {
      {"acct-1", "tok_abc_DEF-1", "http://127.0.0.1:9/v1/report", true},
      {"acct-1", "tok_abc_DEF-1", "https://bugs.tamlix.app/v1/report", true},
      {"acct-1", "tok_abc_DEF-1", "https://inbox.elsewhere.example/v1/report", false},
      {std::nullopt, "tok_abc", "http://127.0.0.1:9/v1/report", false},
      {"acct-1", "tok_a b", "http://127.0.0.1:9/v1/report", false},
      {"acct-1", "xyz-abc", "http://127.0.0.1:9/v1/report", false},
  };
  for (const Case& c : cases) {
    h.account("a@b.c", c.id, c.token);
    // The header comes with its own line break, and an empty text stands for no header.
    EXPECT_EQ(bug_report_account_header(h.home.data, c.address), c.header ? "X-Tamlix-Account: " + *c.token + "\n" : "")
        << c.address << " " << c.token.value_or("");
  }
}

// The base is built first, so the temporary home exists before the server starts in it. The
// address variable set here then takes the place of the unset one in ReportHome, which is why it
// has to come after the server whose origin it reads.
struct ReportInbox : ReportHome {
  fs::path state = home.tmp / "inbox";
  test::PortService server{"bug-inbox",
                           {(home.tmp / "port").string(), (home.tmp / "log").string(), made(state).string()}};
  test::ScopedEnv url{"TAMLIX_BUG_URL", server.origin() + "/v1/report"};
  core::CommandTable table;
  static fs::path made(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }
  ReportInbox() { register_account_commands(table); }
  // Reads the server's log from the start at each call, one JSON object for each request. A test
  // can call it again to see whether anything more was sent.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(home.tmp / "log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  Result<Json> call(const char* name, const Json& args) {
    return core::json::parse_text(TAMLIX_TRY(test::call_command(table, name, args)));
  }
  // Gives the server its reply, a status and then a body. It stays in force until another one is
  // written.
  void answer(const std::string& text) { test::write_file(state / "answer", text); }
  // Looks for files staged for sending that were left in the system's temporary folder. The
  // process id in the name keeps other test runs on the machine out of the answer.
  bool staged_left() const {
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().starts_with("tamlix-bug-" + std::to_string(::getpid()))) return true;
    return false;
  }
};

TEST(BugReportSend, ThePostedBytesAreThePreviewAndTheSheetCommandsAnswer) {
  ReportInbox in;
  ASSERT_TRUE(in.server.started());
  in.account("ana@example.com", "acct-1", "tok_0123456789abcdef");
  // call_command gives the answer as raw text, so the quotes of the JSON string are part of it.
  EXPECT_EQ(*test::call_command(in.table, "bug_report_contact", Json::object()), "\"ana@example.com\"");
  EXPECT_EQ(in.call("bug_report_preview", Json{{"description", "  "}, {"contact", nullptr}, {"includeLogs", false}}).error(),
            "say what happened first");

  const fs::path log = core::log_file_path(in.home.data);
  // /home/x is not this test's home folder and stays as it is. The web address loses its path,
  // since this text is scrubbed as a log.
  test::write_file(log, "started in /home/x\nGET https://api.example/v1/items?k=1 200\n");
  const auto preview = in.call("bug_report_preview", Json{{"description", "Export stops at 40%, token ghp_abcdefghijkl"},
                                                          {"contact", nullptr},
                                                          {"includeLogs", true}});
  ASSERT_TRUE(preview) << preview.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : preview->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "body", "endpoint", "log_bytes"}));
  EXPECT_EQ((*preview)["endpoint"], in.server.origin() + "/v1/report");
  const Json body = Json::parse((*preview)["body"].get<std::string>());
  EXPECT_EQ(body["logs"], "started in /home/x\nGET https://api.example/… 200\n");
  // The size is that of the scrubbed log that would be sent, not of the file on disk.
  EXPECT_EQ((*preview)["log_bytes"], body["logs"].get<std::string>().size());
  EXPECT_EQ(body["description"], "Export stops at 40%, token <secret>");
  EXPECT_EQ(body["contact"], "ana@example.com");
  EXPECT_EQ(body["scrubbed"], (Json{{"secret", 1}, {"url", 1}}));

  const std::string id = (*preview)["id"];
  // The sheet sends back just the id. The body comes from the kept list, so the page has no way to
  // change it between the preview and the sending.
  EXPECT_EQ(in.call("bug_report_send", Json{{"id", id}}), Json(id));
  const auto requests = in.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["raw"], (*preview)["body"]) << "what left is what he reviewed";
  EXPECT_EQ(requests[0]["bug"], "tamlix.bug/1");
  EXPECT_EQ(requests[0]["type"], "application/json");
  EXPECT_EQ(requests[0]["account"], "tok_0123456789abcdef");
  EXPECT_EQ(requests[0]["exposed"], false) << "the session token stood on a command line";
  // A delivered report is also kept in the data folder, with the same bytes.
  EXPECT_EQ(test::read_all(in.home.data / "bug-reports" / (id + ".json")), (*preview)["body"].get<std::string>());
  EXPECT_FALSE(in.staged_left());

  // Saved twice, after it was sent: two files of the same bytes, never one over the other.
  const auto first = in.call("bug_report_save", Json{{"id", id}});
  const auto second = in.call("bug_report_save", Json{{"id", id}});
  ASSERT_TRUE(first && second);
  // The file's name takes its date from the report's created time, so a test that runs past
  // midnight still agrees with it.
  const std::string date = body["created"].get<std::string>().substr(0, 10);
  EXPECT_EQ(*first, Json(core::path_text(in.home.tmp / "Downloads" / ("Tamlix bug report " + date + ".json"))));
  EXPECT_EQ(*second, Json(core::path_text(in.home.tmp / "Downloads" / ("Tamlix bug report " + date + " 1.json"))));
  EXPECT_EQ(test::read_all(second->get<std::string>()), (*preview)["body"].get<std::string>());

  for (const char* name : {"bug_report_send", "bug_report_save"})
    EXPECT_EQ(in.call(name, Json{{"id", "bug-20000101T000000-000000000000"}}).error(), kNotReviewed) << name;
  EXPECT_EQ(in.requests().size(), 1u) << "an id the list doesn't hold is refused before anything is sent";
}

TEST(BugReportSend, WhatTheInboxAnswersBecomesItsSentence) {
  ReportInbox in;
  ASSERT_TRUE(in.server.started());
  const std::string long_error(300, 'e');
  // A 200 counts as delivered only if it gives back this report's own id, so another id or a list
  // is treated as some other server. A refusal with a proof member is told in the inbox's own
  // words, cut here from 300 characters to 200, or in a fixed sentence when it gives none. Without
  // a proof member only the status is told.
  struct Case {
    std::string answer;
    std::string said;
  } cases[] = {
      {"200 {\"id\": \"bug-20000101T000000-000000000000\"}",
       "that address answered, but not as the Tamlix bug inbox; nothing was delivered"},
      {"200 [1]", "that address answered, but not as the Tamlix bug inbox; nothing was delivered"},
      {"403 {\"proof\": \"account\", \"error\": \"" + long_error + "\"}",
       "the Tamlix bug inbox didn't take it: " + long_error.substr(0, 200)},
      {"401 {\"proof\": \"account\"}", "the Tamlix bug inbox didn't take it: it needs this copy's Tamlix account"},
      {"403 {\"error\": \"no\"}", "the inbox answered 403"},
      {"500 {}", "the inbox answered 500"},
  };
  for (const Case& c : cases) {
    in.answer(c.answer);
    // Each answer meets a new report, so the file looked for below can't be left over from an
    // earlier case.
    const BugReport r = in.build("it broke");
    EXPECT_EQ(bug_report_send_result(r, in.home.data).error(), c.said) << c.answer;
    // The copy in the data folder stands for a delivered report, so a failed one must not leave
    // it.
    EXPECT_FALSE(fs::exists(in.home.data / "bug-reports" / (r.id + ".json"))) << c.answer;
  }
  EXPECT_FALSE(in.staged_left());

  // Nothing listens: curl's own words.
  test::ScopedEnv gone{"TAMLIX_BUG_URL", "http://127.0.0.1:9/v1/report"};
  const auto down = bug_report_send_result(in.build("it broke"), in.home.data);
  EXPECT_TRUE(down.error().starts_with("couldn't reach the Tamlix bug inbox (curl: (7)")) << down.error();

  // A named test copy never files with the team, and stages nothing.
  test::ScopedEnv team{"TAMLIX_BUG_URL", std::nullopt};
  // The inbox address is unset just above, so the default one would apply. It is the instance name
  // that stops the sending.
  test::ScopedEnv copy{"TAMLIX_INSTANCE", "bugtest"};
  EXPECT_EQ(bug_report_send_result(in.build("it broke"), in.home.data).error(),
            "this is a test copy of Tamlix (com.tamlix.bugtest), which never files a report with the Tamlix team");
}

TEST(BugReportFiledByHer, SheGoesOnlyAfterHisAllow) {
  ReportInbox in;
  ASSERT_TRUE(in.server.started());
  in.account("ana@example.com", "acct-1", "tok_0123456789abcdef");
  std::vector<guards::GateQuestion> asked;
  // The gate below reads this by reference when it is asked, so changing it later changes the
  // reply to the next question.
  guards::GateOutcome answer = guards::GateOutcome::not_allowed;
  // Files a report as a turn of hers would, for turn 9. The gate is replaced by one that notes the
  // question and answers at once.
  const auto file = [&](std::string summary, std::string said) {
    return file_bug_from_turn({in.home.data, in.home.tmp.path(), std::move(summary), std::move(said), 9,
                               [&](guards::GateQuestion q, std::chrono::seconds wait) {
                                 // He is given five minutes to answer.
                                 EXPECT_EQ(wait, std::chrono::seconds(300));
                                 asked.push_back(std::move(q));
                                 return answer;
                               }});
  };
  EXPECT_EQ(file("   ", "hi"), "no bug report was filed: it said nothing");
  // A blank summary is turned down before he is asked anything.
  EXPECT_TRUE(asked.empty());

  EXPECT_EQ(file("Export stops at 40%", "  my export is broken "),
            "no bug report was filed: you didn't allow it (not allowed)");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tool, "report_bug");
  EXPECT_EQ(asked[0].turn_id, 9u);
  // The question shows the description in full, with his message trimmed and added under "Their
  // words", so he sees what would be sent before he decides.
  EXPECT_NE(asked[0].detail.find("Filed by Dovrin from the user's message.\n\nExport stops at 40%\n\nTheir words: my "
                                 "export is broken"),
            std::string::npos)
      << asked[0].detail;
  EXPECT_TRUE(in.requests().empty()) << "nothing leaves without his Allow";

  answer = guards::GateOutcome::allowed;
  // With no message of his to quote, the "Their words" part is left out, as the description below
  // shows.
  const std::string said = file("Export stops at 40%", "");
  // One request over both attempts: the refused one added none.
  ASSERT_EQ(in.requests().size(), 1u);
  const Json posted = in.requests()[0]["body"];
  EXPECT_EQ(said, "filed with the Tamlix team as " + posted["id"].get<std::string>() +
                      ", with the app's log; they can reach you at ana@example.com");
  EXPECT_EQ(posted["description"], "Filed by Dovrin from the user's message.\n\nExport stops at 40%");
  EXPECT_TRUE(posted.contains("logs"));
  // Writing the kept report out again gives the very bytes that were posted, so the kept copy can
  // stand for what was sent.
  EXPECT_EQ(in.requests()[0]["raw"], write_bug_report_json(*find_kept_report(posted["id"].get<std::string>())));

  // The inbox is down: a copy in Downloads for the sheet to send later.
  test::write_file(in.state / "down", "");
  // Allow still holds from the step before, so the failure here is the inbox's alone.
  const std::string saved = file("Export stops at 40%", "");
  // The date in the file's name isn't checked, so the sentence is compared by its beginning and
  // its end.
  EXPECT_TRUE(saved.starts_with("the bug report didn't send (the inbox answered 503); it's saved as " +
                                core::path_text(in.home.tmp / "Downloads" / "Tamlix bug report ")))
      << saved;
  EXPECT_TRUE(saved.ends_with(".json for Settings → Report a bug")) << saved;
}

}  // namespace
}  // namespace tamlix::account
