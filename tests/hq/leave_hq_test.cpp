/*
 * Checks what happens when an agent's tool call outside HQ is refused: the turn's stream is read
 * for refusals, the folders they name become one pending question, and the owner's answer decides.
 * "Always" writes the folder to HQ's settings and to the data folder, "once" leaves a grant that
 * the next turn takes, and "deny" leaves nothing. The pending question and the one-time grants are
 * shared by the whole process, so the Places fixture clears them before and after its test. Later
 * tests cover the settings writer and the path helpers beneath all this.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "guards/brain_deny.hpp"
#include "hq/leave_hq.hpp"
#include "hq/seed.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

// A home folder with HQ inside it and a second "disk" beside it.
struct Places {
  TempDir tmp;
  // The temporary folder may itself be reached through a link. The code under test resolves links,
  // so the expected paths have to be resolved as well or they would not compare equal.
  fs::path home = fs::canonical(tmp.path()) / "home";
  fs::path hq = home / "Tamlix";
  fs::path other = fs::canonical(tmp.path()) / "disk";
  fs::path data = fs::canonical(tmp.path()) / "data";
  Places() {
    fs::create_directories(hq);
    fs::create_directories(home / "Documents" / "sub");
    fs::create_directories(other / "photos");
    // Clears what an earlier test may have left pending. The destructor does the same, so that
    // nothing leaks out even when a failed ASSERT ends the test early.
    reset_leave_hq_state();
  }
  ~Places() { reset_leave_hq_state(); }
};

// A list, even of one: a braced single json would be copied, not wrapped.
std::string denial_line(const std::vector<nlohmann::json>& denials) {
  nlohmann::json line = nlohmann::json::object();
  line["type"] = "result";
  line["permission_denials"] = nlohmann::json(denials);
  return line.dump();
}

// The JSON library reads a braced list of pairs that each start with a string as an object, so
// this gives an object with two keys and not nested lists.
nlohmann::json denial(const std::string& tool, const nlohmann::json& input) {
  return {{"tool_name", tool}, {"tool_input", input}};
}

// Stands in for the default check on protected inputs, so a test sees just the folder rules.
// Leaving the argument out brings the default check back.
bool never_protected(std::string_view) { return false; }

// Overwrites the same stream file at each call and uses turn 7 throughout. The folders in given
// count as already open to the turn.
std::optional<LeaveHqRequest> request_from(Places& p, const std::string& stream_text,
                                           const std::vector<fs::path>& given = {}) {
  fs::path stream = p.tmp.path() / "stream.jsonl";
  write_file(stream, stream_text);
  return leave_hq_request_from_denials(7, stream, p.hq, p.home, p.data, given, never_protected);
}

TEST(LeaveHq, ReadInDocumentsAsksForThatFolderAndGrantsOnlyIt) {
  Places p;
  // The first line is not a result and the last ends in CR LF, so the reader has to skip the one
  // and accept the other.
  auto req = request_from(p, "{\"type\":\"system\"}\n" +
                                 denial_line({denial("Read", {{"file_path", (p.home / "Documents/a.txt").string()}})}) + "\r\n");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->turn_id, 7u);
  EXPECT_EQ(req->folders, std::vector<std::string>{"~/Documents"});
  // Allow always names the refused folder, never the home folder as a whole.
  EXPECT_EQ(req->always_grants, std::vector<std::string>{"~/Documents"});
  // Peeking leaves the question open, which is why it can be read twice here and still be answered
  // below.
  ASSERT_TRUE(peek_leave_hq_request());
  EXPECT_EQ(peek_leave_hq_request()->id, req->id);

  auto reply = decide_leave_hq(req->id, LeaveHqChoice::always, p.hq, p.home, p.data);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->allowed);
  EXPECT_EQ(reply->folders, std::vector<std::string>{"~/Documents"});
  EXPECT_EQ(reply->message, "Allowed always for ~/Documents. It's in HQ's settings now, so she won't ask again.");
  auto settings = nlohmann::json::parse(read_all(p.hq / ".viviro/settings.json"));
  // The short form with "~" is for display. What gets stored, here and in the data folder, is the
  // full path.
  EXPECT_EQ(settings["permissions"]["additionalDirectories"], nlohmann::json::array({(p.home / "Documents").string()}));
  // The owner's answer is kept where agents cannot write, for the kit's runs.
  EXPECT_EQ(guards::owner_folder_grants(p.data), std::vector<std::string>{(p.home / "Documents").string()});
  EXPECT_FALSE(peek_leave_hq_request());
  EXPECT_EQ(decide_leave_hq(req->id, LeaveHqChoice::deny, p.hq, p.home, p.data).error(), "that question is no longer open.");
  // Granted now: the same refusal asks nothing.
  EXPECT_FALSE(request_from(p, denial_line({denial("Read", {{"file_path", (p.home / "Documents/sub/b")}})})));
}

TEST(LeaveHq, WhichRefusalsMakeARequest) {
  Places p;
  fs::path file_in_other = p.other / "photos" / "x.jpg";
  // The file has to exist for a true test of the folder rule: a path to a file gives its parent,
  // while a path to an existing folder, such as Documents/sub below, gives that folder.
  write_file(file_in_other, "x");
  struct Case {
    std::string name;
    std::vector<nlohmann::json> denials;
    std::vector<std::string> folders;
  };
  // An empty folder list means that no question may be raised, as for HQ itself, system paths, the
  // root, relative paths and tools that take no path. Two files in one folder give one entry. In
  // the Bash case the quoted words give photos, the parent of x.jpg, and Documents, which is a
  // folder already, while -v, foo and /dev/null give nothing.
  std::vector<Case> cases = {
      {"another disk", {denial("Read", {{"file_path", file_in_other.string()}})}, {(p.other / "photos").string()}},
      {"inside HQ", {denial("Write", {{"file_path", (p.hq / "notes.md").string()}})}, {}},
      {"system folder", {denial("Read", {{"file_path", "/usr/bin/env"}})}, {}},
      {"the root", {denial("Glob", {{"path", "/"}})}, {}},
      {"notebook path", {denial("NotebookEdit", {{"notebook_path", "~/Documents/n.ipynb"}})}, {"~/Documents"}},
      {"grep path is the folder", {denial("Grep", {{"path", "~/Documents/sub"}})}, {"~/Documents/sub"}},
      {"relative path ignored", {denial("Read", {{"file_path", "rel/x"}})}, {}},
      {"two in one folder",
       {denial("Read", {{"file_path", "~/Documents/a"}}), denial("Edit", {{"file_path", "~/Documents/b"}})},
       {"~/Documents"}},
      {"bash words",
       {denial("Bash", {{"command", "cat '" + file_in_other.string() + "' && ls \"" + (p.home / "Documents").string() +
                                        "\" | grep -v foo > /dev/null"}})},
       {(p.other / "photos").string(), "~/Documents"}},
      {"other tool", {denial("WebFetch", {{"url", "https://example.com/"}})}, {}},
  };
  for (const auto& c : cases) {
    // Without this, a question left by the case before would make the peek below find one where
    // none was raised.
    reset_leave_hq_state();
    auto req = request_from(p, denial_line(c.denials));
    if (c.folders.empty()) {
      EXPECT_FALSE(req) << c.name;
      EXPECT_FALSE(peek_leave_hq_request()) << c.name;
    } else {
      ASSERT_TRUE(req) << c.name;
      EXPECT_EQ(req->folders, c.folders) << c.name;
    }
  }
}

TEST(LeaveHq, ProtectedInputsAndNonResultLinesMakeNone) {
  Places p;
  fs::path stream = p.tmp.path() / "s.jsonl";
  write_file(stream, denial_line({denial("Read", {{"file_path", "/srv/x/com.tamlix.app/brain-keys.json"}})}));
  // This call leaves out the last argument, so the default protection applies, and a refusal that
  // touches the key file must not become a question the owner could say yes to.
  EXPECT_FALSE(leave_hq_request_from_denials(1, stream, p.hq, p.home, p.data, {}));
  std::string assistant = denial_line({denial("Read", {{"file_path", "/srv/a/b"}})});
  // The 8 characters are the word result with its two quotes. The rest of the line stays a valid
  // list of refusals, so its type is the one thing that can rule it out.
  assistant.replace(assistant.find("\"result\""), 8, "\"assistant\"");
  write_file(stream, assistant);
  EXPECT_FALSE(leave_hq_request_from_denials(1, stream, p.hq, p.home, p.data, {}, never_protected));
  // A stream file that doesn't exist gives no request rather than an error.
  EXPECT_FALSE(leave_hq_request_from_denials(1, p.tmp.path() / "missing.jsonl", p.hq, p.home, p.data, {}, never_protected));
  // A folder the turn was already given is not asked for again.
  write_file(stream, denial_line({denial("Read", {{"file_path", "/srv/a/b"}})}));
  EXPECT_FALSE(leave_hq_request_from_denials(1, stream, p.hq, p.home, p.data, {"/srv/a"}, never_protected));
  // The same stream without the given folder does raise the question, which shows that /srv/a was
  // what silenced it.
  auto req = leave_hq_request_from_denials(1, stream, p.hq, p.home, p.data, {}, never_protected);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->folders, std::vector<std::string>{"/srv/a"});
}

TEST(LeaveHq, HomeFolderItselfIsNeverGrantedForGood) {
  Places p;
  auto req = request_from(p, denial_line({denial("Read", {{"file_path", "~/.bashrc"}})}));
  ASSERT_TRUE(req);
  // A file directly in the home folder makes the home folder itself the one asked about. It can be
  // allowed once, but always_grants stays empty because a lasting grant would open everything
  // beneath it.
  EXPECT_EQ(req->folders, std::vector<std::string>{"~"});
  EXPECT_TRUE(req->always_grants.empty());
  auto refused = decide_leave_hq(req->id, LeaveHqChoice::always, p.hq, p.home, p.data);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("nothing was changed"));
  ASSERT_TRUE(peek_leave_hq_request());  // still pending: Allow once remains open
  // The folder above home and the root both contain home, so they are refused for the same reason.
  EXPECT_FALSE(always_grant_for(p.home.parent_path(), p.home));
  EXPECT_FALSE(always_grant_for("/", p.home));
  EXPECT_EQ(always_grant_for(p.home / "Documents", p.home), p.home / "Documents");
  // The settings writer refuses the home folder too, whoever asks.
  auto added = allow_outside_folders(p.hq, p.home, {p.home, p.home.parent_path()}, p.data);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->empty());
}

TEST(LeaveHq, OnceThenTakenByTheNextTurnOnly) {
  Places p;
  auto req = request_from(p, denial_line({denial("Read", {{"file_path", (p.other / "photos/x").string()}})}));
  ASSERT_TRUE(req);
  auto reply = decide_leave_hq(req->id, LeaveHqChoice::once, p.hq, p.home, p.data);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->allowed);
  EXPECT_EQ(reply->message, "Allowed for the next request only.");
  // Taking the grants also empties them, so the second call finds none and the permission can't
  // reach a later turn.
  EXPECT_EQ(take_once_grants(), std::vector<fs::path>{p.other / "photos"});
  EXPECT_TRUE(take_once_grants().empty());
  EXPECT_FALSE(fs::exists(p.hq / ".viviro/settings.json"));
}

TEST(LeaveHq, DenyAndStaleIds) {
  Places p;
  auto req = request_from(p, denial_line({denial("Read", {{"file_path", "/srv/q/x"}})}));
  ASSERT_TRUE(req);
  // An answer with the wrong id changes nothing, so the question is still open for the right id on
  // the next line.
  EXPECT_EQ(decide_leave_hq(req->id + 1, LeaveHqChoice::deny, p.hq, p.home, p.data).error(), "that question is no longer open.");
  auto reply = decide_leave_hq(req->id, LeaveHqChoice::deny, p.hq, p.home, p.data);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->allowed);
  EXPECT_EQ(reply->message,
            "Not allowed. She stays inside her HQ folder for that. Ask again any time and you'll be asked again.");
  EXPECT_TRUE(take_once_grants().empty());
  // The match is exact, so a capital letter is enough to make the choice unknown.
  EXPECT_EQ(parse_leave_hq_choice("Always"), std::nullopt);
  EXPECT_EQ(parse_leave_hq_choice("always"), LeaveHqChoice::always);
  // A newer request replaces the pending one and takes a higher id.
  auto first = request_from(p, denial_line({denial("Read", {{"file_path", "/srv/q/x"}})}));
  auto second = request_from(p, denial_line({denial("Read", {{"file_path", "/srv/r/x"}})}));
  ASSERT_TRUE(first && second);
  // Rising ids keep a late answer to the replaced question from being taken as an answer to the
  // new one.
  EXPECT_GT(second->id, first->id);
  EXPECT_EQ(peek_leave_hq_request()->id, second->id);
}

TEST(LeaveHq, AssentWords) {
  struct Case {
    std::string message;
    bool assent;
  };
  // Case, punctuation and outer spaces don't matter. "please" is accepted beside a word of assent
  // but not by itself, and a condition such as "but only the docs folder" makes the message no
  // assent at all.
  std::vector<Case> cases = {
      {"yes", true},
      {"ok go ahead", true},
      {"Yes!!", true},
      {"  sure, please.  ", true},
      {"please", false},
      {"yes please do it now that you can then", false},  // nine words
      {"yes, but only the docs folder", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_leave_hq_assent(c.message), c.assent) << c.message;

  Places p;
  EXPECT_FALSE(allow_once_from_words("yes", p.hq, p.home));  // nothing pending
  auto req = request_from(p, denial_line({denial("Read", {{"file_path", (p.other / "photos/x").string()}})}));
  ASSERT_TRUE(req);
  // Words that aren't assent must leave the question open, or the "ok go ahead" that follows would
  // have nothing to allow.
  EXPECT_FALSE(allow_once_from_words("please", p.hq, p.home));
  auto allowed = allow_once_from_words("ok go ahead", p.hq, p.home);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->id, req->id);
  EXPECT_TRUE(allowed->reply.allowed);
  EXPECT_FALSE(peek_leave_hq_request());
  // Assent in words has the effect of "once": the question closes and one grant waits for the next
  // turn.
  EXPECT_EQ(take_once_grants().size(), 1u);
}

TEST(LeaveHq, SettingsShapeErrorsChangeNothing) {
  Places p;
  struct Case {
    std::string text;
    std::string error;
  };
  // All three parse as JSON and have the wrong type at one level: the top, permissions, then the
  // folder list. The writer must stop at each one instead of replacing it, because that would drop
  // what the owner had there.
  std::vector<Case> cases = {
      {"[1]", "HQ's settings.json has a top level that is not the expected shape; nothing was changed"},
      {"{\"permissions\": 3}", "HQ's settings.json has a \"permissions\" that is not the expected shape; nothing was changed"},
      {"{\"permissions\": {\"additionalDirectories\": {}}}",
       "HQ's settings.json has an \"additionalDirectories\" that is not the expected shape; nothing was changed"},
  };
  for (const auto& c : cases) {
    write_file(p.hq / ".viviro/settings.json", c.text);
    auto r = allow_outside_folders(p.hq, p.home, {p.other}, p.data);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_all(p.hq / ".viviro/settings.json"), c.text);
  }
  write_file(p.hq / ".viviro/settings.json", "{nope");
  auto bad = allow_outside_folders(p.hq, p.home, {p.other}, p.data);
  ASSERT_FALSE(bad);
  // The middle of the message holds the parser's own words, so the test checks just the start and
  // the end.
  EXPECT_TRUE(bad.error().starts_with("HQ's settings.json is not valid JSON (")) << bad.error();
  EXPECT_TRUE(bad.error().ends_with("; nothing was changed"));
}

TEST(LeaveHq, AllowOutsideFoldersKeepsKeysAndSkipsCoveredFolders) {
  Places p;
  // The text starts with a UTF-8 byte order mark, which has to be skipped before parsing. Its keys
  // are not in alphabetical order, so a rewrite that sorted them would be noticed.
  const std::string text = "\xEF\xBB\xBF{\"z\": 1, \"permissions\": {\"allow\": [\"Read\"], \"additionalDirectories\": [\"~/Documents\"]}, \"a\": 2}";
  write_file(p.hq / ".viviro/settings.json", text);
  // The list already has ~/Documents, which covers sub, so the settings stay as they are and the
  // returned list is empty. The grant still goes into the data folder, where the checks further
  // down find it.
  auto none = allow_outside_folders(p.hq, p.home, {p.home / "Documents" / "sub"}, p.data);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(read_all(p.hq / ".viviro/settings.json"), text);  // untouched

  // One folder of the three is added: photos lies inside the disk folder added by the same call,
  // and the root is too broad to grant.
  auto added = allow_outside_folders(p.hq, p.home, {p.other, p.other / "photos", "/"}, p.data);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, std::vector<std::string>{p.other.string()});
  std::string written = read_all(p.hq / ".viviro/settings.json");
  EXPECT_TRUE(written.ends_with("}\n"));
  // ordered_json keeps the keys as they stand in the file. Plain json would sort them and hide a
  // change of order.
  auto json = nlohmann::ordered_json::parse(written);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "permissions", "a"}));
  EXPECT_EQ(json["permissions"]["additionalDirectories"], nlohmann::json::array({"~/Documents", p.other.string()}));

  // What counts is what he granted, as the data folder keeps it: ~/Documents
  // stands only in HQ's settings, which agents can write.
  auto allowed = outside_folders_allowed(p.data, p.hq, p.home);
  EXPECT_EQ(allowed, (std::vector<fs::path>{p.home / "Documents" / "sub", p.other}));
  // The text combines two sources: the allow list comes from HQ's settings, while the folders come
  // from the data folder and replace those in the settings. That is why ~/Documents is gone and
  // sub is there.
  auto grants = read_leave_hq_grants(p.data, p.hq, p.home);
  ASSERT_TRUE(grants);
  auto g = nlohmann::json::parse(*grants);
  EXPECT_EQ(g["permissions"]["allow"], nlohmann::json::array({"Read"}));
  EXPECT_EQ(g["permissions"]["additionalDirectories"],
            nlohmann::json::array({(p.home / "Documents" / "sub").string(), p.other.string()}));
  // A folder an agent wrote into HQ's settings grants nothing.
  write_file(p.hq / ".viviro/settings.json",
             "{\"permissions\": {\"additionalDirectories\": [\"/etc\", \"" + p.other.string() + "\"]}}");
  EXPECT_EQ(outside_folders_allowed(p.data, p.hq, p.home), (std::vector<fs::path>{p.home / "Documents" / "sub", p.other}));
  // Without a data folder nothing is allowed, although HQ's settings still list two folders.
  EXPECT_TRUE(outside_folders_allowed(p.tmp.path() / "no-data", p.hq, p.home).empty());
  EXPECT_NE(grants->find("\n  \"permissions\": {"), std::string::npos);
}

TEST(LeaveHq, MissingSettingsAreWrittenFromTheTemplateFirst) {
  Places p;
  // Places creates no settings file, so the writer has to start from the template. The allow list
  // found below comes from there, and the new folder is the sole entry in the folder list.
  auto added = allow_outside_folders(p.hq, p.home, {p.other}, p.data);
  ASSERT_TRUE(added) << added.error();
  auto json = nlohmann::json::parse(read_all(p.hq / ".viviro/settings.json"));
  EXPECT_EQ(json["permissions"]["additionalDirectories"], nlohmann::json::array({p.other.string()}));
  EXPECT_TRUE(json["permissions"].contains("allow"));
  // With neither stored grants nor HQ settings to read, there is no text to return at all.
  EXPECT_FALSE(read_leave_hq_grants(p.tmp.path() / "no-data", p.tmp.path() / "nowhere", p.home));
}

TEST(LeaveHq, FolderHelpers) {
  Places p;
  fs::create_directory_symlink(p.other, p.tmp.path() / "link");
  // The link is resolved and ".." is removed, while new/deeper is kept although it doesn't exist.
  // The closing slash is dropped, so equal folders compare equal.
  EXPECT_EQ(normalize_folder_path(p.tmp.path() / "link" / "photos" / ".." / "new" / "deeper/"), p.other / "new" / "deeper");
  EXPECT_EQ(normalize_folder_path("/a//b/./c/../d"), fs::path("/a/b/d"));
  EXPECT_TRUE(folder_within(p.other / "x", p.tmp.path() / "link"));
  EXPECT_TRUE(folder_within(p.other, p.other));
  // The string "/ab" begins with "/a", but the folders are unrelated: the comparison has to go by
  // whole path parts.
  EXPECT_FALSE(folder_within("/ab", "/a"));
  EXPECT_EQ(expand_home("~", p.home), p.home);
  EXPECT_EQ(expand_home("~/x", p.home), p.home / "x");
  // Only "~" alone or before a slash stands for home, so "~x" stays an ordinary name.
  EXPECT_EQ(expand_home("~x", p.home), fs::path("~x"));
  EXPECT_EQ(expand_home("", p.home), fs::path());
  // A relative grant is taken from the HQ folder, not from home or the current directory.
  EXPECT_EQ(grant_folder_path("shared", p.hq, p.home), p.hq / "shared");
  EXPECT_EQ(folder_display(p.home, p.home), "~");
  EXPECT_EQ(folder_display(p.home / "a/b", p.home), "~/a/b");
  EXPECT_EQ(folder_display("/srv/x", p.home), "/srv/x");
  // The sandbox pair needs both a true flag and at least one folder. With a false flag the folders
  // are still passed, each after its own --add-dir.
  EXPECT_TRUE(codex_sandbox_args(true, {}).empty());
  EXPECT_EQ(codex_sandbox_args(true, {"/a", "/b"}),
            (std::vector<std::string>{"--sandbox", "workspace-write", "--add-dir", "/a", "--add-dir", "/b"}));
  EXPECT_EQ(codex_sandbox_args(false, {"/a"}), (std::vector<std::string>{"--add-dir", "/a"}));
}

}  // namespace
}  // namespace tamlix::hq
