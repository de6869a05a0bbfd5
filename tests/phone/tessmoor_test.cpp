// The password keeper from the phone, against a stand-in keeper program in
// the test's home that answers as the real one does and notes its arguments.
#include "phone/tessmoor.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// Each test gets its own home folder and a host that it sets up itself, so what is missing from
// the host or the folder is part of the case being tested.
class PhoneTessmoor : public ::testing::Test {
 protected:
  // The script writes its arguments, one to a line, into a file beside itself, and each run
  // overwrites the last. It picks its answer from the second and third arguments: the operation,
  // then the phone for "add" or the login for "fill".
  void install_keeper() {
    const auto bin = home.path() / ".local/bin/tessmoor";
    test::write_file(bin, "#!/bin/bash\n"
                          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                          "case \"$2:$3\" in\n"
                          "  add:refused-phone) echo 'error: not approved by the owner' >&2; exit 1 ;;\n"
                          "  fill:bad) echo 'not json' ;;\n"
                          "  fill:locked) echo 'error: the keeper is locked' >&2; exit 1 ;;\n"
                          "  fill:*) echo '{\"ct\":\"sealed\",\"n\":1}' ;;\n"
                          "  *) echo ok ;;\n"
                          "esac\n");
    // Without the execute permission the handler could not run the script.
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
  }
  // Status and body are joined into one string, so a single comparison checks both.
  std::string ask(const Json& body) {
    PhoneReply reply;
    handle_api_tessmoor(reply, body.dump(), host);
    return fmt::format("{} {}", reply.status, reply.body);
  }
  std::string args() { return test::read_all(home.path() / ".local/bin/args"); }

  test::TempDir home;
  PhoneHost host;
};

TEST_F(PhoneTessmoor, RefusesWhatItCannotHandOn) {
  host.ready = true;
  // The 503 comes while the home folder is still unset: readiness is checked before the request
  // itself.
  EXPECT_EQ(ask({{"phone", "phone-123"}, {"op", "forget"}}), R"(503 {"error":"Tamlix isn't ready yet."})");
  host.phone_home_folder = [this] { return std::optional(home.path()); };
  // This request is valid in every field. The last row sends it unchanged and gets as far as the
  // 404, because this test installs no keeper.
  const Json fill = {{"phone", "phone-123"}, {"op", "fill"}, {"h", "login-1"}, {"url", "https://a.example/x"},
                     {"request", "abc+/="}, {"sig", "c2ln"}};
  // Works on a copy, so each row built with it has exactly one wrong field and its error can only
  // come from that field.
  auto with = [&](const char* key, const Json& value) {
    Json b = fill;
    b[key] = value;
    return b;
  };
  // The long address has 18 + 2040 = 2058 characters. A login such as "-rf" would stand where the
  // keeper expects a name and could be read as an option.
  const std::vector<std::pair<Json, std::string>> cases = {
      {with("phone", "short"), R"(400 {"error":"this phone has no id yet"})"},
      {with("phone", "bad id!!"), R"(400 {"error":"this phone has no id yet"})"},
      {with("op", "steal"), R"(400 {"error":"op is enroll, fill or forget"})"},
      {with("h", ""), R"(400 {"error":"which login?"})"},
      {with("h", "-rf"), R"(400 {"error":"which login?"})"},
      {with("h", std::string(129, 'h')), R"(400 {"error":"which login?"})"},
      {with("url", "http://a.example/"), R"(400 {"error":"tessmoor fills https pages only"})"},
      {with("url", "https://a.example/" + std::string(2040, 'p')), R"(400 {"error":"tessmoor fills https pages only"})"},
      {with("request", "not base64!"), R"(400 {"error":"the phone didn't sign the request"})"},
      {with("sig", ""), R"(400 {"error":"the phone didn't sign the request"})"},
      {{{"phone", "phone-123"}, {"op", "enroll"}, {"pub", "a b"}}, R"(400 {"error":"the phone's key is missing"})"},
      {fill, R"(404 {"error":"tessmoor isn't installed on the computer"})"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(ask(body), want) << body.dump();
  // A JSON string parses, but has no fields, so it is answered like a request without a phone.
  EXPECT_EQ(ask(Json("not an object")), R"(400 {"error":"this phone has no id yet"})");
}

TEST_F(PhoneTessmoor, RunsTheKeeper) {
  host.ready = true;
  host.phone_home_folder = [this] { return std::optional(home.path()); };
  install_keeper();
  // The blanks around the phone id are trimmed. The name loses its bell character, the control
  // character U+0085 and its outer blanks.
  EXPECT_EQ(ask({{"phone", " phone-123 "}, {"op", "enroll"}, {"pub", "cHVi"}, {"name", " My\x07 iPhone \xc2\x85 "}}),
            R"(200 {"ok":true})");
  // "My iPhone" on one line shows that the name arrives as a single argument, blank included.
  EXPECT_EQ(args(), "phone\nadd\nphone-123\n--name\nMy iPhone\n--pub\ncHVi\n");
  EXPECT_EQ(ask({{"phone", "refused-phone"}, {"op", "enroll"}, {"pub", "cHVi"}}),
            R"(403 {"error":"Not turned on: it wasn't approved on the computer."})");
  const Json fill = {{"phone", "phone-123"}, {"op", "fill"}, {"h", "login-1"}, {"url", "https://a.example/x"},
                     {"request", "abc+/="}, {"sig", "c2ln"}};
  EXPECT_EQ(ask(fill), R"(200 {"ct":"sealed","n":1})");
  // For a fill the login takes the third place and the phone moves behind its own option.
  EXPECT_EQ(args(), "phone\nfill\nlogin-1\n--url\nhttps://a.example/x\n--phone\nphone-123\n--request\nabc+/=\n--sig\nc2ln\n");
  Json bad = fill;
  bad["h"] = "bad";
  // The keeper ended without an error here but printed no JSON, which gives 502 and not 403.
  EXPECT_EQ(ask(bad), R"(502 {"error":"tessmoor's answer wasn't readable"})");
  bad["h"] = "locked";
  // On a failed fill the keeper's own sentence reaches the phone without its "error: " prefix,
  // while a failed enroll gets a fixed sentence.
  EXPECT_EQ(ask(bad), R"(403 {"error":"the keeper is locked"})");
  EXPECT_EQ(ask({{"phone", "phone-123"}, {"op", "forget"}}), R"(200 {"ok":true})");
  EXPECT_EQ(args(), "phone\nrm\nphone-123\n");
}

TEST(PhoneTessmoorName, Cleaned) {
  EXPECT_EQ(tessmoor_phone_name("   "), "phone");
  EXPECT_EQ(tessmoor_phone_name("\x01\x02"), "phone");
  EXPECT_EQ(tessmoor_phone_name(std::string(70, 'n')), std::string(60, 'n'));
  // The cut to 60 leaves 59 letters and a blank, and the blank goes too, so trimming has to follow
  // the cut.
  EXPECT_EQ(tessmoor_phone_name(std::string(59, 'n') + " x"), std::string(59, 'n'));
  EXPECT_EQ(tessmoor_phone_name("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace tamlix::phone
