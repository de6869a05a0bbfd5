/*
 * Checks the mail helpers one by one: reading addresses, turning HTML into text, writing the JMAP
 * calls, picking a sending identity, wording the preview and reading the send result. The tests
 * call the functions directly on literal values and share nothing, so their order doesn't matter.
 * Many are tables run by one loop, which prints the input when a case fails. Error and preview
 * sentences are compared whole, so a change of wording in the mail code has to be made here too.
 */
#include "mail/app_mail.hpp"

#include <gtest/gtest.h>

#include "mail/jmap.hpp"
#include "mail/mail_send.hpp"

using namespace tamlix;
using namespace tamlix::mail;
using Json = nlohmann::ordered_json;

// An empty `error` in a case means the address must be read and its parts compared; otherwise only
// the error sentence is compared.
TEST(AppMailAddress, ReadsTheStringAndObjectFormsAndSaysWhatIsWrong) {
  struct Case {
    Json value;
    std::string name, email, error;
  };
  // 120 characters is the longest name taken: the cases below accept this one and refuse it with
  // one more "n".
  const std::string long_name(120, 'n');
  // The object form trims the name, so " Bo " gives "Bo", and an email that isn't a string is
  // reported as empty text. A tab inside a name gets the same refusal as a name that is too long.
  // Null, a number and an array are neither form and get the type sentence.
  const std::vector<Case> cases = {
      {"\"Ann Lee\" <ann@example.com>", "Ann Lee", "ann@example.com", ""},
      {"  ann@example.com ", "", "ann@example.com", ""},
      // A space after the ">" makes it a bare address, which is no address.
      {"\"Ann Lee\" <ann@example.com> ", "", "", "\"\"Ann Lee\" <ann@example.com>\" isn't an email address"},
      {Json{{"name", " Bo "}, {"email", "bo@example.org"}}, "Bo", "bo@example.org", ""},
      {Json{{"name", "Bo"}, {"email", 7}}, "", "", "\"\" isn't an email address"},
      {Json{{"name", long_name}, {"email", "a@b.co"}}, long_name, "a@b.co", ""},
      {Json{{"name", long_name + "n"}, {"email", "a@b.co"}}, "", "", "a name in an address is one short line"},
      {Json{{"name", "Bo\tLee"}, {"email", "a@b.co"}}, "", "", "a name in an address is one short line"},
      {Json(nullptr), "", "", std::string(address_type_sentence)},
      {Json(12), "", "", std::string(address_type_sentence)},
      {Json::array({"a@b.co"}), "", "", std::string(address_type_sentence)},
  };
  for (const Case& c : cases) {
    auto got = check_address(c.value);
    if (c.error.empty()) {
      // This has to be an ASSERT, because the next lines read through `got`, which holds no
      // address after an error. It also ends the test, so the cases after a failed one don't run.
      ASSERT_TRUE(got) << c.value.dump() << ": " << got.error();
      EXPECT_EQ(got->name, c.name) << c.value.dump();
      EXPECT_EQ(got->email, c.email) << c.value.dump();
    } else {
      ASSERT_FALSE(got) << c.value.dump();
      EXPECT_EQ(got.error(), c.error) << c.value.dump();
    }
  }
  // The sentence quotes at most 80 characters of the input, so a long wrong value can't swell the
  // message: 100 go in and 80 come back.
  EXPECT_EQ(check_address(Json(std::string(100, 'x'))).error(), "\"" + std::string(80, 'x') + "\" isn't an email address");
}

TEST(AppMailAddress, TheSyntaxRule) {
  // Letters outside ASCII pass on both sides of the "@", and one letter on each side of the dot is
  // enough.
  for (const char* ok : {"a@b.co", "first.last+tag@mail.example.com", "x@y.z", "\u00e9l\u00e8ve@\u00e9cole.fr"})
    EXPECT_TRUE(is_email_address(ok)) << ok;
  // The domain needs a dot with something on both sides of it. U+00A0 and U+0085 take two bytes
  // each in UTF-8, so a check of single ASCII bytes for spaces and control characters would let
  // them through.
  for (const char* bad : {"", "ab.co", "@b.co", "a@bco", "a@.b.co", "a@b.co.", "a b@c.de", "a@b.co\x7f", "<a@b.co>",
                          "a,b@c.de", "a;b@c.de", "a\"b@c.de", "a(b@c.de", "a[b]@c.de", "a\\b@c.de", "a@b\u00a0.co",
                          "a\u0085@b.co"})
    EXPECT_FALSE(is_email_address(bad)) << bad;
  // "@b.co.uk" is 8 bytes, so 246 + 8 = 254 is the longest address taken, and 247 + 8 = 255 is
  // refused.
  EXPECT_TRUE(is_email_address(std::string(246, 'a') + "@b.co.uk"));  // 254 bytes
  EXPECT_FALSE(is_email_address(std::string(247, 'a') + "@b.co.uk"));
  // An empty name is written as null, not as an empty string.
  EXPECT_EQ(address_json({"", "a@b.co"}), Json::parse(R"({"name":null,"email":"a@b.co"})"));
  EXPECT_EQ(address_json({"Ann", "a@b.co"}), Json::parse(R"({"name":"Ann","email":"a@b.co"})"));
}

// No HTML stays nullopt and empty HTML stays an empty string, so a caller can still tell the two
// apart.
TEST(AppMailText, HtmlBecomesPlainLines) {
  // "&amp;lt;" ends as "<" while "&amp;amp;" ends as "&amp;": the ampersand is decoded in a single
  // pass, ahead of the angle brackets. An entity that isn't known, such as "&copy;", stays as
  // written. A tag or script that is never closed takes the rest of the text with it, and three
  // breaks in a row leave one blank line, not two.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"<p>One  para</p><p>Two</p><br><script>alert('x')</script>", "One para\nTwo"},
      {"<HTML><HEAD><title>t</title></HEAD><body>Hi&nbsp;there &amp;lt;you&amp;gt; &amp;amp;</body>", "Hi there <you> &amp;"},
      {"before <b unclosed and the rest", "before"},
      {"keep<style>p{}</style> this", "keep this"},
      {"<script>never closed", ""},
      {"a<br>b<br><br><br>c", "a\nb\n\nc"},
      {"<div>x</div>\n\n<div>y</div>", "x\ny"},
      {"&lt;tag&gt; &quot;q&quot; &#39;s&#39; &middot; &rarr; &copy;", "<tag> \"q\" 's' \u00b7 \u2192 &copy;"},
      {"<ul><li>one</li><li>two</li></ul><h1>Head</h1>end", "one\ntwo\nHead\nend"},
  };
  // A case without HTML has no text to print, so a failure shows "(none)" for it.
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html.value_or("(none)");
}

TEST(AppMailText, SizesNamesIdsAndFromNames) {
  // The unit is chosen by the byte count before rounding. That is why 1048575 bytes, just under a
  // megabyte, reads "1024 KB" and not "1.0 MB". Kilobytes round to whole numbers (1536 / 1024 =
  // 1.5 gives 2), while megabytes keep one decimal.
  EXPECT_EQ(mail_size_text(0), "0 B");
  EXPECT_EQ(mail_size_text(1023), "1023 B");
  EXPECT_EQ(mail_size_text(1024), "1 KB");
  EXPECT_EQ(mail_size_text(1536), "2 KB");
  EXPECT_EQ(mail_size_text(1048575), "1024 KB");
  EXPECT_EQ(mail_size_text(1048576), "1.0 MB");
  EXPECT_EQ(mail_size_text(5 * 1048576 + 524288), "5.5 MB");

  // A size counts only if it is a whole number of zero or more. 12.5 and -4 both read as 0, but
  // 4096.0 is taken although JSON holds it as a float.
  auto blank = attachment_summary(Json{{"name", "   "}, {"size", 12.5}});
  EXPECT_EQ(blank.name, "(a file with no name)");
  EXPECT_EQ(blank.size, 0u);
  // The carriage return and the line feed each become a space, which leaves two in the middle;
  // only the outer spaces are trimmed.
  auto named = attachment_summary(Json{{"name", " report\r\n.pdf "}, {"size", 2048}});
  EXPECT_EQ(named.name, "report  .pdf");
  EXPECT_EQ(named.size, 2048u);
  EXPECT_EQ(attachment_summary(Json{{"name", 3}, {"size", -4}}).size, 0u);
  EXPECT_EQ(attachment_summary(Json{{"size", 4096.0}}).size, 4096u);

  // Doubled angle brackets come off together with the outer spaces. Text with spaces inside and no
  // "@" is no id and gives nullopt.
  EXPECT_EQ(clean_message_id(" <<abc@mail.example.com>> "), "abc@mail.example.com");
  EXPECT_EQ(clean_message_id("<not an id>"), std::nullopt);
  // Nullopt means no name was given and stays so, while a blank name becomes an empty string. A
  // name of 130 characters is cut to 120 here, whereas check_address refuses one that is too long.
  EXPECT_EQ(clean_from_name(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_from_name(" Ann\r\nLee "), "Ann  Lee");
  EXPECT_EQ(clean_from_name(std::string(130, 'z')), std::string(120, 'z'));
  EXPECT_EQ(clean_from_name("  "), "");
  // Without a requested address the error speaks of the account; with one it quotes the address as
  // typed, capitals included.
  EXPECT_EQ(identity_or_error(std::nullopt, std::nullopt).error(), "this Fastmail account has no sending address");
  EXPECT_EQ(identity_or_error(std::nullopt, "Me@Example.com").error(),
            "Me@Example.com isn't one of this Fastmail account's sending addresses");
}

TEST(AppMailJmap, TheEmailAndItsTwoCallsAreWrittenInOrder) {
  AppMailMessage m;
  m.to = {{"Ann", "ann@example.com"}};
  m.cc = {{"", "cc@example.com"}};
  m.subject = "Hello";
  m.text = "Hi Ann";
  m.html = "<p>Hi Ann</p>";
  m.inReplyTo = {"r1@x.com", "r2@x.com"};
  m.references = {"r0@x.com", "r1@x.com"};
  // "#draft" in the second call points to the email created under the key "draft" in the first, so
  // Email/set has to come first. The patch applies once the submission succeeds: it takes the
  // email out of Drafts, puts it in Sent and clears the draft keyword, null meaning removal.
  const Json calls = build_jmap_email("acc1", "id1", {"Me", "me@example.com"}, m, "mbDrafts", "mbSent");
  // Comparing the dumped text checks the order of keys as well, since ordered_json writes them in
  // the order they were added.
  EXPECT_EQ(calls.dump(), Json::parse(R"([
    ["Email/set", {"accountId": "acc1", "create": {"draft": {
      "mailboxIds": {"mbDrafts": true}, "keywords": {"$draft": true, "$seen": true},
      "from": [{"name": "Me", "email": "me@example.com"}], "to": [{"name": "Ann", "email": "ann@example.com"}],
      "subject": "Hello", "bodyValues": {"t": {"value": "Hi Ann"}, "h": {"value": "<p>Hi Ann</p>"}},
      "textBody": [{"partId": "t", "type": "text/plain"}], "htmlBody": [{"partId": "h", "type": "text/html"}],
      "cc": [{"name": null, "email": "cc@example.com"}], "inReplyTo": ["r1@x.com", "r2@x.com"],
      "references": ["r0@x.com", "r1@x.com", "r2@x.com"]}}}, "e"],
    ["EmailSubmission/set", {"accountId": "acc1", "create": {"send": {"emailId": "#draft", "identityId": "id1"}},
      "onSuccessUpdateEmail": {"#send": {"mailboxIds/mbDrafts": null, "mailboxIds/mbSent": true, "keywords/$draft": null}}},
     "s"]])").dump());

  AppMailMessage plain;
  plain.subject = "s";
  plain.text = "t";
  // Without a Sent mailbox the patch only clears the draft keyword. Taking the email out of Drafts
  // as well would leave it in no mailbox, which JMAP doesn't allow.
  const Json bare = build_jmap_email("a", "i", {"", "me@example.com"}, plain, "d", std::nullopt);
  // `bare` is const, so [] can't add a key here: each step must name one that exists. The
  // reference points into `bare`.
  const Json& email = bare[0][1]["create"]["draft"];
  // Optional fields with no value are left out altogether, not written as null or an empty list.
  // `to` is different: it is there even when empty.
  for (const char* absent : {"htmlBody", "cc", "bcc", "inReplyTo", "references"}) EXPECT_FALSE(email.contains(absent)) << absent;
  EXPECT_EQ(email["to"], Json::array());
  EXPECT_EQ(bare[1][1]["onSuccessUpdateEmail"]["#send"], Json::parse(R"({"keywords/$draft": null})"));
  // The move needs both mailbox ids; with only the Sent one given, the patch again just clears the
  // keyword.
  EXPECT_EQ(sent_patch(std::nullopt, "s"), Json::parse(R"({"keywords/$draft": null})"));
}

TEST(AppMailJmap, OnlyHttpsOnTheProvidersHostIsAJmapAddress) {
  // A longer host must end in the provider's name at a dot: "eu.api.fastmail.com" passes, while
  // "evilapi.fastmail.com" has the same ending without the dot and fails. Port 443 is the https
  // default, so writing it out changes nothing. A user name in front of the host is refused with
  // or without a password.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.fastmail.com/jmap/api/", true},
      {"https://API.FASTMAIL.COM/jmap/api/", true},
      {"https://api.fastmail.com:443/jmap/api/", true},
      {"https://eu.api.fastmail.com/jmap/", true},
      {"https://api.fastmail.com:8443/jmap/api/", false},
      {"https://me@api.fastmail.com/jmap/api/", false},
      {"https://me:pw@api.fastmail.com/jmap/api/", false},
      {"https://evilapi.fastmail.com/jmap/", false},
      {"https://api.fastmail.com.evil.net/jmap/", false},
      {"http://api.fastmail.com/jmap/api/", false},
      {"not a url", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(fastmail_url_ok(address), ok) << address;
  // Answers are found by the call id in third place, compared whole: "m" must skip the "mm" entry,
  // though both are Mailbox/get. The last entry has no id at all and must be passed over without
  // error. An id nobody used gives null.
  const Json responses = Json::parse(R"([["Identity/get", {"list": []}, "i"], ["Mailbox/get", {"list": 1}, "mm"],
                                         ["Mailbox/get", {"x": 2}, "m"], ["Email/get"]])");
  EXPECT_EQ(find_response(responses, "m"), Json::parse(R"({"x": 2})"));
  EXPECT_EQ(find_response(responses, "i"), Json::parse(R"({"list": []})"));
  EXPECT_EQ(find_response(responses, "d"), nullptr);
}

TEST(AppMailSend, IdentitiesAddressesAndIdsAreChosenAndRead) {
  // Addresses match whatever their case, and "*@" stands for any name on that domain, but there
  // has to be a name: "@team.example.com" matches nothing. A requested address that fits no
  // identity gives nullopt and doesn't fall back. Only when the request is blank or absent is the
  // third argument tried, and after it the first identity in the list.
  const std::vector<MailIdentity> ids = {{"i1", "Owner@Example.com", "Owner"}, {"i2", "*@team.example.com", "Team"},
                                         {"i3", "other@example.com", ""}};
  EXPECT_EQ(pick_identity(ids, "owner@example.COM", "")->id, "i1");
  EXPECT_EQ(pick_identity(ids, "sales@Team.example.com", "")->id, "i2");
  EXPECT_EQ(pick_identity(ids, "@team.example.com", ""), std::nullopt);
  EXPECT_EQ(pick_identity(ids, "x@elsewhere.com", ""), std::nullopt);
  EXPECT_EQ(pick_identity(ids, "  ", "other@example.com")->id, "i3");
  EXPECT_EQ(pick_identity(ids, std::nullopt, "nobody@example.com")->id, "i1");
  EXPECT_EQ(pick_identity({}, std::nullopt, "nobody@example.com"), std::nullopt);

  // U+2003 is a wide space and separates ids like a plain one. "junk" has no "@" and is dropped.
  EXPECT_EQ(message_ids(Json("<a@x.com> <b@x.com>\u2003c@x.com junk")),
            (std::vector<std::string>{"a@x.com", "b@x.com", "c@x.com"}));
  // The limit of 50 counts the ids kept, not the entries read: the number and "bad" use up no
  // place, so the list runs from id0 to id49.
  Json many = Json::array({1, "bad"});
  for (int i = 0; i < 60; ++i) many.push_back(fmt::format("id{}@x.com", i));
  const auto taken = message_ids(many);
  ASSERT_EQ(taken.size(), 50u);
  EXPECT_EQ(taken.front(), "id0@x.com");
  EXPECT_EQ(taken.back(), "id49@x.com");
  EXPECT_TRUE(message_ids(Json(3)).empty());

  EXPECT_TRUE(parse_address_list(Json()).value().empty());
  // The refusal names "oops", the first wrong entry, not the number after it.
  EXPECT_EQ(parse_address_list(Json::array({"a@b.co", "oops", 4})).error(), "\"oops\" isn't an email address");
  // For a draft one wrong entry empties the whole list and raises no error; the good address
  // before it isn't kept.
  EXPECT_TRUE(draft_addresses(Json::array({"a@b.co", "oops"})).empty());
  EXPECT_EQ(format_addresses({{"Ann", "a@b.co"}, {"", "c@d.co"}}), "Ann <a@b.co>, c@d.co");
  EXPECT_EQ(mailbox_by_role(Json::parse(R"({"list":[{"id":"1","role":null},{"id":"2","role":"drafts"}]})"), "drafts"), "2");
  // The first mailbox with the role decides. Its id is a number and not a string, so the result is
  // nullopt even though a later "sent" entry has a usable id.
  EXPECT_EQ(mailbox_by_role(Json::parse(R"({"list":[{"id":5,"role":"sent"},{"id":"6","role":"sent"}]})"), "sent"),
            std::nullopt);
}

TEST(AppMailSend, ThePreviewShowsWhatGoesOut) {
  std::vector<AttachmentSummary> files;
  // Thirteen files of 1024 bytes pass the limit of 12 listed files by one. The first name has 90
  // characters, to show that names are cut to 80.
  for (int i = 0; i < 13; ++i) files.push_back({i == 0 ? std::string(90, 'f') : fmt::format("file{}.txt", i), 1024});
  const MailPreview p = mail_preview_text("Zorv Mail", {"Me", "me@example.com"}, {{"", "a@b.co"}}, {}, {{"Bo", "bo@b.co"}},
                                          "", std::string(401, 'x'), false, files);
  EXPECT_EQ(p.title, "Zorv Mail wants to send an email");
  std::string want = "From: Me <me@example.com>\nTo: a@b.co\nBcc: Bo <bo@b.co>\nSubject: (no subject)\n"
                     "Attached (13 files, 13 KB):\n\u2022 " + std::string(80, 'f') + " (1 KB)\n";
  // File 0 is already in the text above, so 1 to 11 complete the twelve lines and the thirteenth
  // is only counted. The body has 401 characters, one too many, so 400 and an ellipsis remain.
  for (int i = 1; i < 12; ++i) want += fmt::format("\u2022 file{}.txt (1 KB)\n", i);
  want += "\u2022 and 1 more\n\n" + std::string(400, 'x') + "\u2026";
  EXPECT_EQ(p.detail, want);
  // A single file gets no total size, the body is trimmed, and the `true` adds the closing line
  // about the HTML version.
  const MailPreview one = mail_preview_text("A", {"", "me@example.com"}, {{"", "a@b.co"}}, {}, {}, "Hi", "  body  ", true,
                                            {{"x.pdf", 10}});
  EXPECT_EQ(one.detail,
            "From: me@example.com\nTo: a@b.co\nSubject: Hi\nAttached (1 file):\n\u2022 x.pdf (10 B)\n\nbody\n\n"
            "(Sent formatted, with its HTML version.)");
}

TEST(AppMailSend, TheSendResultNamesWhatFastmailRefused) {
  // The reason in brackets is the description if there is one, then the type, then the word
  // "refused". An email that was created but has no submission answer is neither sent nor refused
  // for certain, so that sentence sends the user to look.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([["Email/set",{"notCreated":{"draft":{"type":"invalidProperties","description":"bad to"}}},"e"]])",
       "Fastmail didn't take the email (bad to)"},
      {R"([["Email/set",{"notCreated":{"draft":{}}},"e"]])", "Fastmail didn't take the email (refused)"},
      {R"([["Email/set",{"created":{"draft":{"id":"M1"}}},"e"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenFrom"}}},"s"]])",
       "Fastmail didn't send it (forbiddenFrom)"},
      {R"([["Email/set",{"created":{"draft":{"id":"M1"}}},"e"]])", "Fastmail didn't confirm the send: check Drafts and Sent"},
  };
  for (const auto& [answer, sentence] : cases) EXPECT_EQ(check_send_result(Json::parse(answer)).error(), sentence) << answer;
  // The submission's own answer is enough for success, and its id is what comes back.
  EXPECT_EQ(check_send_result(Json::parse(R"([["EmailSubmission/set",{"created":{"send":{"id":"S9"}}},"s"]])")).value(), "S9");
}
