// The support ticket the assistant files, against a loopback bug inbox
// through the real curl: the card the owner reads, his Allow and Don't, the
// ticket's files packed, uploaded and cleared from the outbox, an inbox that
// takes no files, a file that fails twice, and an inbox that is down.
#include <gtest/gtest.h>

#include <fstream>

#include "account/account_file.hpp"
#include "account/support_ticket.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// One signed-in home with its own inbox server. The members build on each other in the order
// declared: `state` needs `home`, `server` needs `state`, and `url` needs the server's origin.
// They are torn down in reverse, so the variable is restored before the server and its folders go.
struct Inbox {
  test::IsolatedHome home;
  fs::path state = home.tmp / "inbox";
  test::PortService server{"bug-inbox", {(home.tmp / "port").string(), (home.tmp / "log").string(), made(state).string()}};
  test::ScopedEnv url{"TAMLIX_BUG_URL", server.origin() + "/v1/report"};
  // Each question the gate was asked, in order. An empty list proves that no card was shown.
  std::vector<guards::GateQuestion> asked;
  // What the gate will reply. Set it before calling `ticket`, since the reply is given at once,
  // without waiting.
  guards::GateOutcome answer = guards::GateOutcome::allowed;

  // Creates the folder and hands its path back, so the server's argument list can do both before
  // the server starts.
  static fs::path made(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }
  Inbox() {
    fs::create_directories(home.data);
    Account a;
    a.email = "ana@example.com";
    a.name = "Ana";
    a.account_id = "acct-1";
    a.token = "tok_0123456789abcdef0123";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and can't
    // be used in a constructor.
    EXPECT_TRUE(write_account(home.data, a));
  }
  // Writes under the folder that `ticket` passes as the home, so a file made here as "tool.exe"
  // can also be attached as "~/tool.exe".
  std::string file(const std::string& rel, const std::string& text) {
    test::write_file(home.tmp / rel, text);
    return (home.tmp / rel).string();
  }
  // Files a ticket with a gate that records the question and replies with `answer`. The 7 is the
  // turn id, which should come back in the question, and the gate must be offered 300 seconds to
  // wait.
  std::string ticket(const Json& action, const std::string& said = "") {
    return support_ticket({home.data, home.tmp.path(), action, said, 7,
                           [this](guards::GateQuestion q, std::chrono::seconds wait) {
                             EXPECT_EQ(wait, std::chrono::seconds(300));
                             asked.push_back(std::move(q));
                             return answer;
                           }});
  }
  // The server's log holds one JSON object per line, in the order received. If there is no log,
  // the stream doesn't open and the list is empty, which reads as nothing sent.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(home.tmp / "log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // A folder that was never made counts as empty. One that can't be read does not: `is_empty`
  // returns false when it sets the error code, so the check fails rather than passing by accident.
  bool outbox_empty() const {
    std::error_code ec;
    return !fs::exists(home.data / "support-outbox") || fs::is_empty(home.data / "support-outbox", ec);
  }
};

TEST(SupportTicket, NothingIsAskedOrSentForATicketThatCannotGo) {
  Inbox in;
  ASSERT_TRUE(in.server.started());
  struct Case {
    Json action;
    // Null for the ticket whose sentence carries a generated id; that one is matched by its start
    // and a part of its text instead of as a whole.
    const char* said;
  } cases[] = {
      {Json(42), "no support ticket was sent: it said nothing"},
      {Json::object({{"subject", "  "}, {"message", ""}}), "no support ticket was sent: it said nothing"},
      {Json::object({{"message", "hi"}, {"files", Json::array({"/etc/hostname", "~/tool.exe"})}}), nullptr},
  };
  // The program has to exist, so that it is turned down for being a program and not for being
  // absent.
  in.file("tool.exe", "MZ");
  for (const Case& c : cases) {
    const std::string said = in.ticket(c.action);
    if (c.said) EXPECT_EQ(said, c.said);
    else
      EXPECT_TRUE(said.starts_with("support ticket SUP-") &&
                  said.find("was not sent, because none of its files could go: hostname (that file is outside your home "
                            "folder), tool.exe (a program; programs are never sent). Attach them with the paperclip") !=
                      std::string::npos)
          << said;
  }
  // Without an account and without an address of her own, nothing is packed or asked: the
  // sentence asks him for the address instead.
  fs::remove(in.home.data / "account.json");
  // With the account file gone, the text in `email` is the only candidate, and one that isn't an
  // address counts as none.
  EXPECT_EQ(in.ticket(Json{{"message", "help"}, {"email", "not an address"}}),
            "no support ticket was sent, so there is no card to allow: support needs an email address to answer you "
            "at. Which one should they use? Tell me and I'll file it, or sign in to your Tamlix account in Settings");
  // These three checks cover all the tickets above, the three cases and the one without an
  // address.
  EXPECT_TRUE(in.asked.empty());
  EXPECT_TRUE(in.requests().empty());
  EXPECT_TRUE(in.outbox_empty());
}

TEST(SupportTicket, AllowSendsTheTicketAndItsFilesAndClearsOnlyItsOwnZips) {
  Inbox in;
  ASSERT_TRUE(in.server.started());
  const std::string notes = in.file("notes.txt", "the export stops at 40%\n");
  in.file("Docs/a.txt", "first");
  in.file("Docs/b.txt", "second");
  in.file("Docs/.env", "hidden");
  in.file("app.EXE", "MZ");
  std::string body;
  for (int i = 1; i <= 13; ++i) body += "line " + std::to_string(i) + "\n";
  const std::string said = in.ticket(Json{{"subject", "Export fails"},
                                          {"message", body},
                                          {"category", "Apps"},
                                          {"priority", "HIGH"},
                                          {"files", Json::array({notes, Json{{"path", " ~/Docs "}}, "~/app.EXE"})}},
                                     "My export is broken");
  ASSERT_EQ(in.asked.size(), 1u);
  const guards::GateQuestion& q = in.asked[0];
  EXPECT_EQ(q.tool, "support_ticket");
  EXPECT_EQ(q.action, "send a support ticket to");
  EXPECT_EQ(q.target, "Tamlix support");
  EXPECT_EQ(q.turn_id, 7u);
  EXPECT_FALSE(q.folder.has_value());
  // Two files, not three: notes.txt and the zip made from the Docs folder. app.EXE was turned
  // down, its capitals making no difference.
  EXPECT_EQ(q.fine, "It goes to the Tamlix support team with your email and the 2 files listed, so they can answer you "
                    "there. No logs go with it. Nothing is sent without your Allow.");
  // The card starts with the ticket's id, so the text up to the first space gives it. Its 10
  // characters are "SUP-" and six more, and the checks below use it to match the sentence, the
  // report and the upload paths.
  const std::string id = q.detail.substr(0, q.detail.find(' '));
  EXPECT_EQ(id.size(), 10u) << q.detail;
  EXPECT_TRUE(q.detail.starts_with(id + " “Export fails”\nApps & App Store · High priority\nFrom: Ana <ana@example.com>\n\n"
                                          "line 1\nline 2\n"))
      << q.detail;
  // What is left out is named along with where it was: .env was inside the folder, so it is listed
  // as from Docs.zip, while app.EXE stands alone. The 24 bytes of notes.txt show as 1 KB, the
  // smallest size given.
  EXPECT_NE(q.detail.find("line 12\n…\n\nFiles (2): notes.txt (1 KB), Docs.zip (1 KB, 2 files packed and checked)\n\n"
                          "Not going with it: from Docs.zip: .env (a hidden file), app.EXE (a program; programs are never sent)"),
            std::string::npos)
      << q.detail;

  EXPECT_EQ(said, "support ticket " + id +
                      " sent to Tamlix support with its 2 files (notes.txt (1 KB), Docs.zip (1 KB, 2 files packed and "
                      "checked)): “Export fails” (Apps & App Store, high priority); they'll answer at ana@example.com. "
                      "Not sent with it: from Docs.zip: .env (a hidden file), app.EXE (a program; programs are never sent)");
  const auto requests = in.requests();
  // The report goes first, then one upload for each file. This is an ASSERT because the lines
  // below index all three requests.
  ASSERT_EQ(requests.size(), 3u);
  const Json& post = requests[0];
  EXPECT_EQ(post["bug"], "tamlix.bug/1");
  EXPECT_EQ(post["account"], "tok_0123456789abcdef0123");
  const Json& report = post["body"];
  EXPECT_EQ(report["kind"], "support");
  EXPECT_EQ(report["ticket"]["id"], id);
  EXPECT_EQ(report["ticket"]["category"], "apps") << "her own key stands, letter case aside";
  EXPECT_TRUE(report["description"].get<std::string>().starts_with(
      "Support ticket, filed by Dovrin.\n\nSubject: Export fails\nCategory: Apps & App Store\nPriority: High\n"
      "Contact: Ana <ana@example.com>\nFiles: notes.txt (1 KB), Docs.zip (1 KB)\n\nline 1\n"))
      << report["description"];
  EXPECT_EQ(report["ticket"]["priority"], "high");
  EXPECT_EQ(report["ticket"]["thread"][0]["files"].size(), 2u);
  EXPECT_EQ(report["files"][0]["name"], "notes.txt");
  // SHA-256 written in hex is always 64 characters; the zip's own bytes aren't fixed here, so only
  // the length is checked.
  EXPECT_EQ(report["files"][1]["sha256"].get<std::string>().size(), 64u);
  // The words passed as `said` reach support too, quoted in the first message of the thread beside
  // the ticket's own text.
  EXPECT_NE(report["ticket"]["thread"][0]["body"].get<std::string>().find("(Said to Dovrin: “My export is broken”)"),
            std::string::npos);
  // `n` is both the place in the log and the file's number in the path. They agree because the
  // report takes place 0 and file numbers start at 1.
  for (int n : {1, 2}) {
    const Json& put = requests[n];
    EXPECT_EQ(put["method"], "PUT");
    EXPECT_EQ(put["path"], "/v1/report/" + id + "/files/" + std::to_string(n));
    EXPECT_EQ(put["exposed"], false) << "the upload token stood on a command line";
  }
  EXPECT_EQ(post["exposed"], false) << "the account token stood on a command line";
  EXPECT_EQ(requests[1]["type"], "text/plain");
  EXPECT_EQ(test::read_all(in.state / "files" / (id + "-1")), "the export stops at 40%\n");
  // Zip archives begin with the letters PK, so this shows that the folder arrived packed.
  EXPECT_EQ(test::read_all(in.state / "files" / (id + "-2")).substr(0, 2), "PK");
  // His own files stay as they were; the zip made for the ticket is gone.
  EXPECT_EQ(test::read_all(notes), "the export stops at 40%\n");
  EXPECT_EQ(test::read_all(in.home.tmp / "Docs/a.txt"), "first");
  EXPECT_TRUE(in.outbox_empty());
  // The outbox is cleared but a copy of the report is kept, named by the report's own `id` field
  // rather than by `ticket.id`.
  EXPECT_TRUE(fs::exists(in.home.data / "bug-reports" / (report["id"].get<std::string>() + ".json")));
  // The process id in the name limits the search to this test's own files, so another run on the
  // same machine can't fail it.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().find("tamlix-ticket-" + std::to_string(::getpid())), std::string::npos)
        << "a header file was left: " << e.path();
}

TEST(SupportTicket, DontAndTheInboxesThatTakeLessEndInTheirSentences) {
  struct Case {
    // Name of an empty file put in the server's state folder to change how it behaves; null leaves
    // it as it is.
    const char* steer;
    guards::GateOutcome answer;
    const char* ends;  // what the sentence says after the id
    // Reports the inbox should receive: none without an Allow, and one even when uploads fail,
    // since a failed file doesn't cause the report to be sent again.
    std::size_t posts;
  } cases[] = {
      {nullptr, guards::GateOutcome::not_allowed, " was not sent: you didn't allow it", 0},
      {nullptr, guards::GateOutcome::no_answer_in_time, " was not sent: you didn't allow it", 0},
      {"no-upload", guards::GateOutcome::allowed,
       " sent to Tamlix support, but 3 of its 3 files did NOT reach support (the support inbox doesn't take files yet); "
       "ask me to send the ticket again: “Help” (How-to question, normal priority); they'll answer at bo@example.com",
       1},
      {"fail-2", guards::GateOutcome::allowed_always,
       " sent to Tamlix support, but 1 of its 3 files did NOT reach support (b.txt: the inbox answered 500); ask me to "
       "send the ticket again: “Help” (How-to question, normal priority); they'll answer at bo@example.com",
       1},
  };
  for (const Case& c : cases) {
    // A fresh inbox for each case, so a steering file or an earlier question can't carry over into
    // the next one.
    Inbox in;
    ASSERT_TRUE(in.server.started());
    if (c.steer) test::write_file(in.state / c.steer, "");
    in.answer = c.answer;
    const Json files = Json::array({in.file("a.txt", "a"), in.file("b.txt", "b"), in.file("c.txt", "c")});
    // No category or priority is given, so both are worked out from the words, here a how-to
    // question of normal priority.
    const std::string said = in.ticket(
        Json{{"subject", "Help"}, {"message", "how can I move my HQ?"}, {"email", "bo@example.com"}, {"files", files}});
    ASSERT_EQ(in.asked.size(), 1u);
    const std::string id = in.asked[0].detail.substr(0, in.asked[0].detail.find(' '));
    EXPECT_EQ(said, "support ticket " + id + c.ends);
    EXPECT_NE(in.asked[0].detail.find("From: bo@example.com\n"), std::string::npos) << "another address names no one";
    std::size_t posts = 0;
    // The comparison adds 1 for a POST and 0 for anything else, so the uploads don't count.
    for (const Json& r : in.requests()) posts += r["method"] == "POST";
    EXPECT_EQ(posts, c.posts) << said;
  }
}

TEST(SupportTicket, AnInboxThatIsDownLeavesACopyInDownloads) {
  Inbox in;
  ASSERT_TRUE(in.server.started());
  test::write_file(in.state / "down", "");
  // No subject either: the message itself stands in for it on the card, and "charged twice" makes
  // the ticket billing and urgent.
  const std::string said = in.ticket(Json{{"message", "I was charged twice"}, {"files", Json::array({in.file("r.txt", "r")})}});
  ASSERT_EQ(in.asked.size(), 1u);
  const std::string id = in.asked[0].detail.substr(0, in.asked[0].detail.find(' '));
  EXPECT_NE(in.asked[0].detail.find("“I was charged twice”\nBilling & refunds · Urgent priority"), std::string::npos)
      << in.asked[0].detail;
  const std::string prefix = "support ticket " + id + " didn't send (the inbox answered 503); it's saved as ";
  ASSERT_TRUE(said.starts_with(prefix)) << said;
  ASSERT_TRUE(said.ends_with(".json, and its files did not go either")) << said;
  // Cuts the path out from between the fixed start and the fixed ending. The ending begins at the
  // comma, so ".json" stays part of the path.
  const fs::path copy = said.substr(prefix.size(), said.size() - prefix.size() - std::string(", and its files did not go either").size());
  EXPECT_EQ(copy.parent_path(), in.home.tmp / "Downloads");
  EXPECT_TRUE(copy.filename().string().starts_with("Tamlix support ticket 20")) << copy;
  EXPECT_EQ(Json::parse(test::read_all(copy))["ticket"]["id"], id);
  // The outbox is emptied after a failed send as well; what remains for the owner is the copy in
  // Downloads.
  EXPECT_TRUE(in.outbox_empty());
}

TEST(SupportTicket, WordsLabelsAndSizes) {
  EXPECT_EQ(infer_ticket_category("I was charged twice for my subscription"), "billing");
  EXPECT_EQ(infer_ticket_priority("I was charged twice for my subscription"), "urgent");
  EXPECT_EQ(infer_ticket_category("two-factor is broken"), "account");
  // The question opens like a how-to, yet the install category wins.
  EXPECT_EQ(infer_ticket_category("How do I install the update?"), "install");
  EXPECT_EQ(infer_ticket_category("she said yes"), "other");
  // Words match whole: the "payment" inside "repayment" doesn't make it billing.
  EXPECT_EQ(infer_ticket_category("repayment"), "other");
  // The curly apostrophe that phones and editors put in is read like the straight one.
  EXPECT_EQ(infer_ticket_category("can\u2019t log in"), "account");
  EXPECT_EQ(infer_ticket_priority("can\u2019t"), "normal");
  EXPECT_EQ(infer_ticket_priority("no rush, but a suggestion"), "low");
  // The spaces go first, then the limit counts the ellipsis: "hello" cut to 3 is two letters and
  // "…". Text exactly at the limit is left whole.
  EXPECT_EQ(cut_text("  hello  ", 3), "he…");
  EXPECT_EQ(cut_text("hello", 5), "hello");
  EXPECT_EQ(cut_text("", 5), "");
  EXPECT_EQ(key_label(ticket_categories(), "apps"), "Apps & App Store");
  // A key that isn't in the list is its own label.
  EXPECT_EQ(key_label(ticket_priorities(), "soon"), "soon");
  // A name that is only the address again, letter case aside, is dropped, so the address isn't
  // shown twice.
  EXPECT_EQ(ticket_contact(Json{{"customer", {{"name", "ANA@example.com"}, {"email", "ana@example.com"}}}}), "ana@example.com");
  EXPECT_EQ(ticket_contact(Json{{"customer", {{"name", " Ana "}, {"email", "ana@example.com"}}}}), "Ana <ana@example.com>");
  // Kilobytes round up and start at 1, so 1025 bytes are 2 KB and 1,047,552 (1023 × 1024) are 1023
  // KB. From 1,048,576 on it is megabytes with one decimal, where a single byte over 50 MB still
  // shows as 50.0 MB.
  for (auto [bytes, shown] : std::initializer_list<std::pair<std::uint64_t, const char*>>{
           {0, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1'047'552, "1023 KB"}, {1'048'576, "1.0 MB"}, {52'428'801, "50.0 MB"}})
    EXPECT_EQ(file_size_text(bytes), shown) << bytes;
  EXPECT_EQ(read_ticket_request(Json("  just help  ")).message, "just help");
  // An empty `message` counts as absent, so `body` is used, trimmed.
  EXPECT_EQ(read_ticket_request(Json{{"message", ""}, {"body", " the body "}}).message, "the body");
  // Only a string or an object's `path` names a file. An object with just a name, a number, a null
  // and blank strings are passed over without failing the rest.
  EXPECT_EQ(ticket_attachment_paths(Json::array({" ~/a ", Json{{"path", "/b"}, {"name", "x"}}, Json{{"name", "c"}}, 3,
                                                 nullptr, "", "  "})),
            (std::vector<std::string>{"~/a", "/b"}));
  ScrubCounts counts;
  // A key is replaced where it stands and the brackets around it stay, while an Authorization
  // header goes as a whole, its name included. That makes two replacements, which is the count
  // checked next.
  EXPECT_EQ(scrub_secrets("my key (sk-abcdefghijklmnop) and\nAuthorization: Bearer x", "", "", ScrubMode::words, counts),
            "my key (<secret>) and\n<secret>");
  EXPECT_EQ(counts["secret"], 2u);
}

}  // namespace
}  // namespace tamlix::account
