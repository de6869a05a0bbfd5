// The phone's message (api/ask), its uploads and the test log, called as the
// router calls them and, for the upload and the ask together, over the real
// link with curl.
#include "phone/ask.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "phone/access.hpp"
#include "phone/phone_client.hpp"
#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// A host whose intake keeps what it was handed.
struct RecordingHost {
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  // Shared with the intake below, whose lambda holds its own copy of the pointer, so the tests
  // read the very list it fills.
  std::shared_ptr<std::vector<std::string>> bodies = std::make_shared<std::vector<std::string>>();
  RecordingHost() {
    host->ready = true;
    // The body is kept before the refusal is decided, so a refused message still shows up in the
    // list. A body with "refuse me" anywhere in it gets 409, and the others are given turn 7.
    host->phone_message_intake = [b = bodies](const std::string& body) -> PhoneAnswer {
      b->push_back(body);
      if (body.find("refuse me") != std::string::npos) return std::unexpected(PhoneRefusal{409, "she is busy."});
      return Json{{"turn_id", 7}};
    };
  }
};

class PhoneAsk : public ::testing::Test {
 protected:
  // Calls the handler straight, with no link in between. Request, context and reply are new for
  // each call, so only the data folder and the recording carry over from one ask to the next
  // within a test. The last argument sets by hand what marks a request as coming from this
  // computer.
  PhoneReply ask(const std::string& body, Headers headers = {}, bool from_this_mac = false) {
    PhoneRequest request{.method = "POST", .path = "/p/x/api/ask", .headers = std::move(headers), .body = body,
                         .connection = std::nullopt};
    PhoneContext context{std::string(64, 'a'), "", data.path(), recording.host, from_this_mac};
    PhoneReply reply;
    handle_api_ask(reply, request, context);
    return reply;
  }
  // Puts a file where its id points: the id is a path below the uploads folder, so
  // 2026-01-31/0123abcd-photo.png lands in uploads/2026-01-31. The path returned is the one an
  // attachment line has to name.
  std::filesystem::path upload(const std::string& id, const std::string& bytes) {
    test::write_file(data / ("uploads/" + id), bytes);
    return data / ("uploads/" + id);
  }

  // GoogleTest builds the fixture anew for each test, so every test starts with no uploads, no log
  // and an empty recording.
  test::TempDir data;
  RecordingHost recording;
};

TEST_F(PhoneAsk, RefusalsHandNothingOn) {
  struct Case {
    std::string body;
    Headers headers;
    int status;
    std::string error;
  };
  // Seven ids, from 2026-01-01/00000000-gone.png to 2026-01-07/00000006-gone.png, one more than a
  // message may carry. None of them is on disk, so the answer about the count shows that it is
  // checked before any file is looked for.
  std::string seven = R"({"prompt":"hi","files":[)";
  for (int i = 0; i < 7; ++i) seven += fmt::format(R"({}"2026-01-0{}/0000000{}-gone.png")", i ? "," : "", i + 1, i);
  seven += "]}";
  // One entry that is no string spoils the whole list, and a lone string is not taken for a list
  // of one. In the last case the body is fine, but the Origin names another host than the Host
  // header.
  const std::vector<Case> cases = {
      {"", {}, 400, R"(send {"prompt": "what you want to say"})"},
      {"{not json", {}, 400, R"(send {"prompt": "what you want to say"})"},
      {R"({"prompt":"hi","files":["2026-01-01/00000000-a.png",3]})", {}, 400, "files are the ids api/upload gave back"},
      {R"({"prompt":"hi","files":"2026-01-01/00000000-a.png"})", {}, 400, "files are the ids api/upload gave back"},
      {seven, {}, 400, "at most 6 files on one message."},
      {R"({"prompt":"hi"})", {{"Origin", "http://evil.example"}, {"Host", "10.0.0.2:8477"}}, 403, "not from this page"},
  };
  for (const auto& c : cases) {
    const PhoneReply r = ask(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, Json({{"error", c.error}}).dump()) << c.body;
  }
  // A refused ask leaves no trace on either way out: the intake never saw it, and the log of test
  // requests was not even created.
  EXPECT_TRUE(recording.bodies->empty());
  EXPECT_FALSE(std::filesystem::exists(phone_tests_path(data.path())));
}

TEST_F(PhoneAsk, AttachmentsBecomeLines) {
  // The sizes are chosen for the KB figure: 2048 bytes read as 2 KB, while the 3 bytes of the
  // second file read as 1 KB and not 0.
  const auto a = upload("2026-01-31/0123abcd-photo.png", std::string(2048, 'p'));
  const auto b = upload("2026-01-31/89abcdef-notes.pdf", "pdf");
  PhoneReply r = ask(R"({"prompt":"  look at these \n","askId":"d-1","files":["2026-01-31/0123abcd-photo.png","2026-01-31/89abcdef-notes.pdf"],"extra":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"turn_id":7})");
  ASSERT_EQ(recording.bodies->size(), 1u);
  const Json sent = Json::parse(recording.bodies->back());
  // The words lose their outer blanks, then come an empty line and one line per file, in the order
  // of the list. The shown name is the id without its folder and the eight digits and dash, so
  // 0123abcd-photo.png becomes photo.png.
  EXPECT_EQ(sent["prompt"], "look at these\n\nattached picture: photo.png (2 KB) at " + a.string() +
                                "\nattached pdf: notes.pdf (1 KB) at " + b.string());
  // Only the prompt is rewritten. The other keys go on as they came, even one the handler has no
  // use for, and the list of files stays in the body.
  EXPECT_EQ(sent["askId"], "d-1");
  EXPECT_EQ(sent["extra"], 1);
  EXPECT_EQ(sent["files"].size(), 2u);

  // Blank words: the attachment line alone.
  r = ask(R"({"prompt":"   ","files":["2026-01-31/89abcdef-notes.pdf"]})");
  EXPECT_EQ(Json::parse(recording.bodies->back())["prompt"], "attached pdf: notes.pdf (1 KB) at " + b.string());

  // The second of three missing: named, and nothing handed on.
  const std::size_t before = recording.bodies->size();
  // The first id is there, so finding one file is not enough to pass. The third was never uploaded
  // either, but the error names just the first one that is missing, in list order.
  r = ask(R"({"prompt":"x","files":["2026-01-31/0123abcd-photo.png","2026-01-31/00000000-gone.png","2026-01-31/bad"]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json({{"error", "that attachment isn't on this computer any more (2026-01-31/00000000-gone.png). "
                                    "attach it again."}})
                        .dump());
  EXPECT_EQ(recording.bodies->size(), before);
}

TEST_F(PhoneAsk, BodiesWithoutFilesGoOnUnchanged) {
  // A null or empty list counts as no files, and then the prompt keeps its blanks: the trimming
  // belongs to the joining of attachment lines. An array in place of an object is not refused here
  // but left to the intake.
  for (const std::string body : {R"({"prompt":" hi ","files":null,"askId":"q"})", R"({"prompt":" hi ","files":[]})",
                                 R"(["an array"])", R"({"prompt":"refuse me"})"}) {
    const PhoneReply r = ask(body);
    // This holds for the refused body too, since the intake records before it answers. The
    // comparison is with the parsed and dumped text, so the spacing of the raw body is not what is
    // pinned.
    EXPECT_EQ(recording.bodies->back(), Json::parse(body).dump()) << body;
    // A refusal by the intake comes back with its own status, and its words are wrapped as the
    // error.
    if (body.find("refuse me") != std::string::npos) {
      EXPECT_EQ(r.status, 409);
      EXPECT_EQ(r.body, R"({"error":"she is busy."})");
    } else {
      EXPECT_EQ(r.status, 200) << body;
    }
  }
}

TEST_F(PhoneAsk, TestRequestsAreLoggedNotSent) {
  upload("2026-01-31/0123abcd-photo.png", "p");
  struct Case {
    std::string body;
    Headers headers;
    bool from_this_mac;
    std::string why, text;
  };
  // The attachment line is worked out for a test as well, so the log shows the text as she would
  // have got it.
  const std::string line = "attached picture: photo.png (1 KB) at " + (data / "uploads/2026-01-31/0123abcd-photo.png").string();
  // The tag is read without regard to case in the body and to blanks in the header. Without a tag,
  // coming from this computer is enough. In the last case the tag decides although a tunnel header
  // is present, and a missing prompt is logged as empty text.
  const std::vector<Case> cases = {
      {R"({"prompt":" hi ","source":"TEST"})", {}, false, "tagged source:test", " hi "},
      {R"({"prompt":"hi"})", {{"X-Tamlix-Source", " test "}}, false, "tagged source:test", "hi"},
      {R"({"prompt":"hi","files":["2026-01-31/0123abcd-photo.png"]})", {}, true,
       "sent from this computer, not from his phone", "hi\n\n" + line},
      {R"({"source":"test"})", {{"cf-ray", "1"}}, true, "tagged source:test", ""},
  };
  for (const auto& c : cases) {
    const PhoneReply r = ask(c.body, c.headers, c.from_this_mac);
    ASSERT_EQ(r.status, 200) << c.body;
    const Json reply = Json::parse(r.body);
    EXPECT_EQ(reply["test"], true);
    EXPECT_EQ(reply["logged"], true);
    EXPECT_EQ(reply["why"], c.why);
    const std::string log = test::read_all(phone_tests_path(data.path()));
    // Cuts out the last entry. The search starts at size - 2 to step over the closing newline: in
    // "a\nb\n" it starts at index 2, finds the newline at 1 and leaves "b\n". With a single entry
    // there is no earlier newline, so the text is taken from 0.
    const Json logged = Json::parse(log.substr(log.rfind('\n', log.size() - 2) == std::string::npos
                                                   ? 0
                                                   : log.rfind('\n', log.size() - 2) + 1));
    EXPECT_EQ(logged["text"], c.text);
    EXPECT_EQ(logged["route"], "api/ask");
    // The id in the answer leads to the entry in the log.
    EXPECT_EQ(logged["id"], reply["id"]);
  }
  EXPECT_TRUE(recording.bodies->empty());
  // His words are in this log, so only the owner may read or write it.
  EXPECT_EQ(test::mode_of(phone_tests_path(data.path())) & 0777, 0600u);
  // Through the tunnel a request from this computer's relay is his.
  EXPECT_EQ(ask(R"({"prompt":"hi"})", {{"cf-connecting-ip", "1.2.3.4"}}, true).body, R"({"turn_id":7})");
}

TEST(PhoneTestLog, CutRotatedAndNeverFailing) {
  test::TempDir data;
  // 5000 characters in 5001 bytes, as the last one takes two bytes in UTF-8. Just the first 4000
  // are kept.
  Json r = log_test_request(data.path(), "api/gate", std::string(4999, 'x') + "\xc3\xa9", "tagged source:test");
  const std::string first = test::read_all(phone_tests_path(data.path()));
  EXPECT_EQ(Json::parse(first)["text"], std::string(4000, 'x'));
  // Looked at as text, because parsing would hide the order of the keys: id comes first, and role,
  // route, why and text follow each other directly.
  EXPECT_TRUE(first.starts_with(R"({"id":"test-)"));
  EXPECT_NE(first.find(R"("role":"test","route":"api/gate","why":"tagged source:test","text":")"), std::string::npos);
  EXPECT_EQ(r["note"], "a test: written to phone-tests.jsonl, not sent to Dovrin, never queued or dispatched.");
  // Exactly 4000 characters but 4001 bytes, and nothing is cut: the limit counts characters, so a
  // letter of two bytes is not split at the edge.
  log_test_request(data.path(), "api/ask", std::string(3999, 'y') + "\xc3\xa9", "w");
  EXPECT_EQ(Json::parse(test::read_all(phone_tests_path(data.path())).substr(first.size()))["text"],
            std::string(3999, 'y') + "\xc3\xa9");

  // Exactly 2 MiB is appended to; one byte more and it is moved aside first.
  test::write_all(phone_tests_path(data.path()), std::string(2097152, 'a'));
  // The size is judged before the write, so this entry may take the file past the limit, and the
  // next call is the one that moves it.
  log_test_request(data.path(), "api/ask", "t", "w");
  EXPECT_GT(std::filesystem::file_size(phone_tests_path(data.path())), 2097152u);
  EXPECT_FALSE(std::filesystem::exists(data / "phone-tests.jsonl.old"));
  log_test_request(data.path(), "api/ask", "u", "w");
  EXPECT_TRUE(std::filesystem::exists(data / "phone-tests.jsonl.old"));
  // The whole file parses as one entry, so the new log began empty and the older text went away
  // with the moved file.
  EXPECT_EQ(Json::parse(test::read_all(phone_tests_path(data.path())))["text"], "u");

  // The folder is not there, so the write cannot succeed. The caller is told by logged being false
  // and not by an exception, and the answer still says it was a test.
  r = log_test_request(data / "missing/folder", "api/ask", "t", "w");
  EXPECT_EQ(r["logged"], false);
  EXPECT_EQ(r["test"], true);
}

TEST(PhoneUpload, OverTheLinkThenNamedByAnAsk) {
  test::IsolatedHome home;
  RecordingHost recording;
  const std::string token(64, 'f');
  const std::uint16_t port = test::start_test_link(home.data, home.tmp.path(), token, recording.host);
  ASSERT_NE(port, 0);
  const std::string base = fmt::format("http://127.0.0.1:{}/p/{}/api/", port, token);
  test::write_file(home.tmp / "scan.pdf", "%PDF-1.4 tiny");
  // The name in the query decodes to "My Scan/x". Only the part after the slash is kept, so a name
  // cannot choose a folder, and x gets the ending .pdf.
  const std::string out = test::run_curl({"--data-binary", "@" + (home.tmp / "scan.pdf").string(), "-H",
                                          "Content-Type: application/pdf", base + "upload?name=My%20Scan%2Fx"});
  // Parsed without exceptions, so output that is no JSON fails the next check and is printed
  // there.
  const Json uploaded = Json::parse(out, nullptr, false);
  ASSERT_TRUE(uploaded.is_object()) << out;
  EXPECT_EQ(uploaded["name"], "x.pdf");
  EXPECT_EQ(uploaded["size"], 13);
  // The id is used as it came, both to find the file below uploads and as the attachment of the
  // ask, which ties the two routes together.
  const std::string id = uploaded["id"].get<std::string>();
  const auto stored = home.data / "uploads" / id;
  EXPECT_EQ(test::read_all(stored), "%PDF-1.4 tiny");
  EXPECT_EQ(test::mode_of(stored) & 0777, 0600u);

  // The tunnel's header marks the sender as remote, so the ask reaches the intake.
  const std::string asked = test::run_curl({"-H", "Content-Type: application/json", "-H", "cf-ray: 1", "--data",
                                            Json({{"prompt", "read it"}, {"files", {id}}}).dump(), base + "ask"});
  EXPECT_EQ(asked, R"({"turn_id":7})");
  ASSERT_EQ(recording.bodies->size(), 1u);
  EXPECT_EQ(Json::parse(recording.bodies->back())["prompt"],
            "read it\n\nattached pdf: x.pdf (1 KB) at " + stored.string());
  // From this computer without the header it is a test.
  const Json test_reply = Json::parse(test::run_curl({"--data", R"({"prompt":"hello"})", base + "ask"}));
  EXPECT_EQ(test_reply["why"], "sent from this computer, not from his phone");
  // Still the one message from before: the test was answered but not handed on.
  EXPECT_EQ(recording.bodies->size(), 1u);
  test::stop_test_link();
}

}  // namespace
}  // namespace tamlix::phone
