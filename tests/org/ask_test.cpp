/*
 * Checks the full path of a question to a shared agent: pull the clone, read its card, see whether
 * the owner may ask, run the program, and split its output into an answer and sources. A fake
 * program takes its behaviour from environment variables and logs how it was started, so tests can
 * inspect arguments and environment. Publishing changes after install is how they show that a pull
 * happens first. The last group tests the text functions alone, without running a program.
 */
#include "org/ask.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "org/choose.hpp"
#include "org/org_fixture.hpp"
#include "org/shared_agents.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kFakeViviro = fs::path(::tamlix::test::source_dir()) / "tests/fixtures/fake-viviro/viviro-stream";

// Adds the fake program's log and a planted API key to the shared agents fixture. The log exists
// only once a run has started, so its absence proves that nothing ran.
class AskTest : public fixture::SharedAgentsTest {
 protected:
  fs::path log = tmp / "viviro-log.json";
  test::ScopedEnv log_env{"FAKE_VIVIRO_LOG", (tmp / "viviro-log.json").string()};
  // Put in the test's own environment so a test can show that it does not reach the child process.
  test::ScopedEnv key_env{"VORAZO_API_KEY", "sk-should-not-reach-the-agent"};

  AskSetup setup(std::uint64_t limit = 120) {
    return {.viviro = kFakeViviro, .home = home, .data = data, .guard_program = ::tamlix::test::program_path(), .limit_secs = limit};
  }

  // Clones the remote as it is at this moment, so a test must publish before calling it. It uses
  // EXPECT and ADD_FAILURE because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  UsableSharedAgent install(const std::string& name = "tax-help") {
    auto added = clone_shared_agent(data, home, remote.string(), fixture::document_reader());
    EXPECT_TRUE(added) << added.error();
    for (auto& agent : usable_shared_agents(data))
      if (agent.card.name == name) return agent;
    ADD_FAILURE() << "not usable";
    return {};
  }

  // Parses the log as a single JSON document describing one run, so a test that asks repeatedly
  // must read it after each question.
  Json given() { return Json::parse(test::read_all(log)); }
};

// Returns a reference into the given answer, so callers that use the result first keep the answer
// in a named variable. Passing a temporary works only where the result is ignored and just the
// kind is checked.
template <class T>
const T& as(const SharedAgentAnswer& answer) {
  EXPECT_TRUE(std::holds_alternative<T>(answer)) << "kind " << answer.index()
                                                 << (std::holds_alternative<SharedAgentFailed>(answer)
                                                         ? ": " + std::get<SharedAgentFailed>(answer).message
                                                         : "");
  // Static, so the reference returned for a wrong kind stays valid and the test can go on to
  // report its other failures.
  static const T none{};
  return std::holds_alternative<T>(answer) ? std::get<T>(answer) : none;
}

TEST_F(AskTest, PullsThenAnswersFromTheCloneWithTheGuards) {
  make_agent("tax-help");
  auto agent = install();
  // The team publishes more after the owner installed the agent.
  write("PROMPT.md", "Cite the due dates exactly.\n");
  write("knowledge/invoices.md", "Invoices need a number.\n");
  commit("more knowledge");
  publish();
  // Taken after the publish, so a matching commit in the answer proves that the clone was updated
  // before the run.
  auto head = run_shared_git(work, {"rev-parse", "--short", "HEAD"});
  ASSERT_TRUE(head);

  // The sources line mixes page notes, a repeat, backticks and both separators. The file that does
  // not exist and the path that leaves the clone must be dropped, which leaves two sources.
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER",
                         "Invoices need a number.\n\n**Sources:** knowledge/invoices.md (p. 2), "
                         "knowledge/invoices.md; `knowledge/vat.md` page 3, knowledge/missing.md, ../etc/passwd"};
  const SharedAgentAnswer got_kept = ask_shared_agent_with(setup(), agent, "What do invoices need?");
  const auto& got = as<core::SharedAgentAnswered>(got_kept);
  EXPECT_EQ(got.name, "tax-help");
  EXPECT_EQ(got.label, "Finance team agent");
  EXPECT_EQ(got.team, "Finance");
  EXPECT_EQ(got.owner, "Ana Ruiz");
  EXPECT_EQ(got.source, remote.string());
  EXPECT_EQ(got.commit, *head);
  EXPECT_EQ(got.answer, "Invoices need a number.");
  EXPECT_EQ(got.sources, (std::vector<std::string>{"knowledge/invoices.md", "knowledge/vat.md"}));
  EXPECT_FALSE(got.pull_error);

  const Json run = given();
  EXPECT_EQ(run["question"], "What do invoices need?");
  // The expected folder is made canonical because a process reports its working directory with
  // links resolved.
  EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(agent.dir));
  const auto args = run["args"].get<std::vector<std::string>>();
  // 13 fixed arguments, then the system prompt, "--settings" and its JSON make 16. The indexes 11,
  // 13 and 15 used in these tests depend on this order.
  ASSERT_EQ(args.size(), 16u);
  const std::vector<std::string> fixed = {"-p", "--restricted", "--safe-mode", "--strict-mcp-config", "--tools",
                                          "Read,Glob,Grep", "--no-session-persistence", "--output-format",
                                          "stream-json", "--verbose", "--model", "sonnet", "--system-prompt"};
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 13), fixed);
  EXPECT_TRUE(args[13].starts_with("You are \"Finance team agent\", an agent the Finance team publishes (owner: Ana "
                                   "Ruiz)."))
      << args[13];
  EXPECT_NE(args[13].find("Answer only from the files in this folder: knowledge/ first"), std::string::npos);
  // The agent's own instructions come last, and this is the text published after the install
  // rather than the one first cloned.
  EXPECT_TRUE(args[13].ends_with("\n\nThe Finance team's own instructions follow.\n\nCite the due dates exactly.\n"));
  // The guards every run carries: deny rules for the program's secrets and the secret hook.
  EXPECT_EQ(args[14], "--settings");
  const Json settings = Json::parse(args[15]);
  // Only three of the deny rules are looked up, so adding rules does not break the test.
  const auto deny = settings["permissions"]["deny"].get<std::vector<std::string>>();
  for (const std::string& rule : {"Read(/" + (data / "brain-keys.json").string() + ")",
                                  "Read(/" + (data / "protect").string() + "/**)",
                                  "Edit(/" + (data / "runs").string() + "/**/browser-mcp.json)"})
    EXPECT_NE(std::find(deny.begin(), deny.end(), rule), deny.end()) << rule << " in " << args[15];
  const Json hook = settings["hooks"]["PreToolUse"][0];
  EXPECT_NE(hook["matcher"].get<std::string>().find("Read"), std::string::npos);
  EXPECT_EQ(hook["hooks"][0]["command"], fmt::format("{} --secret-hook", ::tamlix::test::program_path()));
  EXPECT_EQ(run["env"]["TAMLIX_GUARD_CONFIG"], data.string());
  // The fixture set this key for the test process, so null shows it was removed for the child.
  EXPECT_TRUE(run["env"]["VORAZO_API_KEY"].is_null());
  // The program's own folder comes first in PATH, ahead of whatever the test process had.
  EXPECT_TRUE(run["env"]["PATH"].get<std::string>().starts_with(kFakeViviro.parent_path().string() + ":"))
      << run["env"]["PATH"] << " vs " << kFakeViviro;
}

// Only the short names are taken from the card. The longer "viviro-opus" and a null model both
// fall back to sonnet.
TEST_F(AskTest, ModelComesFromTheCardWhenItIsOneOfThree) {
  const std::pair<Json, const char*> cases[] = {{"haiku", "haiku"}, {"opus", "opus"}, {"viviro-opus", "sonnet"},
                                                 {nullptr, "sonnet"}};
  make_agent("tax-help");
  auto agent = install();
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "ok"};
  for (const auto& [model, want] : cases) {
    // The agent is installed once, and each round publishes a new card, so the model has to come
    // from the card as pulled and not from the listing passed in.
    Json card = fixture::card_json("tax-help");
    card["model"] = model;
    write("card.json", card.dump());
    commit(fmt::format("model {}", model.dump()));
    publish();
    as<core::SharedAgentAnswered>(ask_shared_agent_with(setup(), agent, "q"));
    const auto args = given()["args"].get<std::vector<std::string>>();
    // Index 11 is the value after "--model".
    EXPECT_EQ(args[11], want) << model.dump();
  }
}

// The owner's address comes from the git settings in home. The first question is refused with
// those as the fixture leaves them, and the later two change only the address.
TEST_F(AskTest, OwnerMustBeOnTheCard) {
  Json card = fixture::card_json("tax-help");
  card["askers"] = {"@ACME.com"};
  write("card.json", card.dump());
  write("PROMPT.md", "x");
  commit();
  publish();
  auto agent = install();
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "ok"};
  const SharedAgentAnswer not_asked_kept = ask_shared_agent_with(setup(), agent, "q");
  const auto& not_asked = as<SharedAgentNotAsked>(not_asked_kept);
  EXPECT_EQ(not_asked.label, "Finance team agent");
  EXPECT_FALSE(fs::exists(log));  // nothing ran

  // The spaces and mixed case must be ignored, on the card's side as well as in the address.
  fixture::git_ok(home, {"config", "--global", "user.email", "  Bo@acme.COM "});
  as<core::SharedAgentAnswered>(ask_shared_agent_with(setup(), agent, "q"));
  // A domain entry covers that exact domain only, so an address at a subdomain is refused.
  fixture::git_ok(home, {"config", "--global", "user.email", "bo@eu.acme.com"});
  as<SharedAgentNotAsked>(ask_shared_agent_with(setup(), agent, "q"));
}

// A star admits anyone, even with no address known. Other entries need an address, and an empty
// entry does not match an empty address.
TEST(Askers, Matching) {
  struct Case {
    std::vector<std::string> askers;
    std::optional<std::string> email;
    bool allowed;
  };
  const Case cases[] = {
      {{"*"}, std::nullopt, true},
      {{" * "}, "", true},
      {{"@acme.com"}, std::nullopt, false},
      {{"@Acme.COM"}, "bo@acme.com", true},
      {{"@acme.com"}, "bo@eu.acme.com", false},
      {{"BO@ACME.COM"}, "bo@acme.com", true},
      {{"bo@acme.com"}, "al@acme.com", false},
      {{""}, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(asker_may_ask(c.askers, c.email), c.allowed) << c.askers[0];
}

TEST_F(AskTest, FetchFailureStillAnswersFromTheClone) {
  make_agent("tax-help");
  auto agent = install();
  // With the remote gone the fetch fails, but the clone is still complete. The answer then carries
  // the pull error next to the text instead of failing.
  fs::remove_all(remote);
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "Due on the 20th.\nSources: knowledge/vat.md"};
  const SharedAgentAnswer got_kept = ask_shared_agent_with(setup(), agent, "q");
  const auto& got = as<core::SharedAgentAnswered>(got_kept);
  // An ASSERT is needed because the next line dereferences the optional.
  ASSERT_TRUE(got.pull_error);
  EXPECT_TRUE(got.pull_error->starts_with("git fetch: ")) << *got.pull_error;
  EXPECT_EQ(got.answer, "Due on the 20th.");
  EXPECT_EQ(got.sources, std::vector<std::string>{"knowledge/vat.md"});
}

// Each way for a run to go wrong has its own message, except that an error result and no result at
// all read the same to the owner.
TEST_F(AskTest, FailedRuns) {
  make_agent("tax-help");
  auto agent = install();
  struct Case {
    const char* mode;
    std::string message;
  };
  const Case cases[] = {
      {"no-result", "it ended without an answer"},
      {"error-result", "it ended without an answer"},
      {"blank", "it gave an empty answer"},
      {"sleep", "it did not answer within 2s"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv mode{"FAKE_VIVIRO_MODE", c.mode};
    // The limit of 2 seconds keeps the sleep case short, and it is the number that appears in its
    // message.
    const SharedAgentAnswer failed_kept = ask_shared_agent_with(setup(2), agent, "q");
    const auto& failed = as<SharedAgentFailed>(failed_kept);
    EXPECT_EQ(failed.message, c.message) << c.mode;
    EXPECT_EQ(failed.label, "Finance team agent");
  }
  // A program that cannot be started is reported differently from one that ran and gave nothing.
  AskSetup missing = setup();
  missing.viviro = tmp / "no-viviro";
  const SharedAgentAnswer failed_kept = ask_shared_agent_with(missing, agent, "q");
  const auto& failed = as<SharedAgentFailed>(failed_kept);
  EXPECT_TRUE(failed.message.starts_with("could not start viviro: ")) << failed.message;
}

// The card is read again after the pull, so a card that has become invalid stops the question even
// though the installed one was fine.
TEST_F(AskTest, BrokenCardAfterPullFails) {
  make_agent("tax-help");
  auto agent = install();
  write("card.json", "{\"card\":2}");
  commit();
  publish();
  const SharedAgentAnswer failed_kept = ask_shared_agent_with(setup(), agent, "q");
  const auto& failed = as<SharedAgentFailed>(failed_kept);
  EXPECT_TRUE(failed.message.starts_with("card.json is not a valid card: ")) << failed.message;
  EXPECT_EQ(failed.team, "Finance");  // from the card as listed
}

// Files the program read are used when the sources line yields nothing usable. Here that line
// exists, but it names two paths outside the clone and a folder; it is still cut from the answer.
TEST_F(AskTest, FilesReadStandInForAMissingSourcesLine) {
  write("card.json", fixture::card_json("tax-help").dump());
  write("PROMPT.md", "x");
  write("knowledge/vat.md", "VAT");
  write("knowledge/guide.pdf", test::small_pdf({"Guide text"}));
  commit();
  publish();
  auto agent = install();
  const fs::path dir = agent.dir;
  // One path per line. The repeated file counts once, the text copy is traced back to its PDF, and
  // the file outside the clone is dropped, so four reads give two sources.
  test::ScopedEnv read{"FAKE_VIVIRO_READ", (dir / "knowledge/vat.md").string() + "\n" +
                                               (dir / "knowledge/vat.md").string() + "\n" +
                                               (dir / ".tamlix-text/knowledge/guide.pdf.txt").string() + "\n" +
                                               (tmp / "elsewhere.md").string()};
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "VAT and the guide.\nSources: ../outside.md, /etc/passwd, knowledge"};
  const SharedAgentAnswer got_kept = ask_shared_agent_with(setup(), agent, "q");
  const auto& got = as<core::SharedAgentAnswered>(got_kept);
  EXPECT_EQ(got.answer, "VAT and the guide.");
  EXPECT_EQ(got.sources, (std::vector<std::string>{"knowledge/vat.md", "knowledge/guide.pdf"}));
  const std::string prompt = given()["args"][13];
  EXPECT_NE(prompt.find("\n\n## Documents\n"), std::string::npos);
  EXPECT_NE(prompt.find("- knowledge/guide.pdf -> .tamlix-text/knowledge/guide.pdf.txt\n"), std::string::npos);
}

TEST_F(AskTest, LinksPulledIntoAnOldCloneAreNotFollowed) {
  make_agent("tax-help");
  auto agent = install();
  // With this setting git would create real links on checkout, so asking has to prevent that for
  // clones that already exist.
  fixture::git_ok(agent.dir, {"config", "core.symlinks", "true"});  // as a clone made before the rule
  test::write_file(tmp / "owner-secret.txt", "the owner's secret");
  fs::create_symlink(tmp / "owner-secret.txt", work / "knowledge/leak.md");
  commit("a link out");
  publish();
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "ok\nSources: knowledge/leak.md"};
  const SharedAgentAnswer got_kept = ask_shared_agent_with(setup(), agent, "q");
  const auto& got = as<core::SharedAgentAnswered>(got_kept);
  const fs::path leak = fs::path(agent.dir) / "knowledge/leak.md";
  EXPECT_FALSE(fs::is_symlink(leak));
  // Git without link support writes the link's target path as the file's content. The file
  // therefore holds the path and not the secret behind it.
  EXPECT_EQ(test::read_all(leak), (tmp / "owner-secret.txt").string());
  EXPECT_EQ(got.sources, std::vector<std::string>{"knowledge/leak.md"});  // a plain file holding the link's text
}

// This works on the text alone, so nothing here has to exist on disk. Page and slide notes are
// cut, but a plain hyphen inside a file name is kept. A text copy's name is turned back into that
// of its document, and folders, hidden names and paths outside the repo are dropped.
TEST(AskText, CitedSources) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"**Sources:** knowledge/a.pdf (page 3 (table)), knowledge/b.md",
       {"knowledge/a.pdf", "knowledge/b.md"}},
      {"Sources: `knowledge/a.md`; *knowledge/c.md*; knowledge/d.md...", {"knowledge/a.md", "knowledge/c.md", "knowledge/d.md"}},
      {"Sources: knowledge/a.pdf p. 4, knowledge/deck.pptx slide 2, knowledge/x.pdf#page=3",
       {"knowledge/a.pdf", "knowledge/deck.pptx", "knowledge/x.pdf"}},
      {"Sources: knowledge/a.pdf \u2014 page 2, knowledge/my - file.md", {"knowledge/a.pdf", "knowledge/my - file.md"}},
      {"Sources: .tamlix-text/knowledge/a.pdf.txt", {"knowledge/a.pdf"}},
      {"Sources: ../x.md, /etc/passwd, knowledge/, .hidden/a", {}},
      {"Sources none", {}},
      {"Sources: a.md)", {"a.md)"}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(cited_sources(line), want) << line;
}

// Here files must exist under the folder, hence the nine small ones. Nine cited files give eight
// sources, which is the limit.
TEST(AskText, AnswerParts) {
  test::TempDir tmp;
  for (int i = 1; i <= 9; ++i) test::write_file(tmp / fmt::format("k/{}.md", i), "x");
  auto nine = answer_parts(tmp.path(), "Body line one\nline two\n_Sources_: k/1.md, k/2.md, k/3.md, k/4.md, k/5.md, "
                                       "k/6.md, k/7.md, k/8.md, k/9.md",
                           {});
  EXPECT_EQ(nine.body, "Body line one\nline two");
  EXPECT_EQ(nine.sources.size(), 8u);
  // Only neighbouring repeats are merged: 1, 1, 2, 1 becomes 1, 2, 1.
  auto twice = answer_parts(tmp.path(), "A\nsources: k/1.md, k/1.md, k/2.md, k/1.md", {});
  EXPECT_EQ(twice.sources, (std::vector<std::string>{"k/1.md", "k/2.md", "k/1.md"}));
  // Without a sources line the files read are used, and both absolute and relative paths come out
  // relative to the folder.
  auto none = answer_parts(tmp.path(), "No sources line here", {(tmp / "k/3.md").string(), "k/4.md"});
  EXPECT_EQ(none.body, "No sources line here");
  EXPECT_EQ(none.sources, (std::vector<std::string>{"k/3.md", "k/4.md"}));
}

// Of 61 copies, d00 to d59 are listed and d60 is only counted as "1 more", which bounds the length
// of the prompt.
TEST(AskText, DocumentsSectionListsSixtyCopies) {
  std::vector<std::string> copies;
  for (int i = 0; i < 61; ++i) copies.push_back(fmt::format("knowledge/d{:02}.pdf", i));
  // The doubled slash after the knowledge folder must shrink to one in the prompt.
  const std::string prompt = shared_agent_system_prompt("L", "T", "O", "knowledge//", "I", copies);
  EXPECT_NE(prompt.find("this folder: knowledge/ first"), std::string::npos);
  EXPECT_NE(prompt.find("- knowledge/d59.pdf -> .tamlix-text/knowledge/d59.pdf.txt\n- \u2026 and 1 more under "
                        ".tamlix-text/\nTo answer from them"),
            std::string::npos);
  EXPECT_EQ(prompt.find("d60.pdf"), std::string::npos);
  // With no copies the whole section is left out, heading included.
  EXPECT_EQ(shared_agent_system_prompt("L", "T", "O", "k", "I", {}).find("## Documents"), std::string::npos);
}

TEST(AskText, ShorteningAndQuoting) {
  const std::string long_answer(6001, 'a');
  // The ellipsis is added after the cut, so the result is slightly longer than the limit of 6000.
  EXPECT_EQ(shorten_text(long_answer, 6000), std::string(6000, 'a') + " \u2026");
  // Angle brackets become similar-looking quotation marks, so quoted text cannot open or close a
  // tag in the surrounding prompt.
  EXPECT_EQ(quote_safe("<answer>x</answer>"), "\u2039answer\u203ax\u2039/answer\u203a");
}

// The reader must get past a carriage return, a line that is not JSON and an error result, and the
// last good result wins. Only Read calls count as files read, so the Grep path is ignored.
TEST(AskText, StreamReading) {
  const std::string stream =
      "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":"
      "{\"file_path\":\"/r/a.md\"}},{\"type\":\"tool_use\",\"name\":\"Grep\",\"input\":{\"file_path\":\"/r/b.md\"}}]}}\r\n"
      "not json\n"
      "{\"type\":\"result\",\"is_error\":false,\"result\":\"first\"}\n"
      "{\"type\":\"result\",\"is_error\":true,\"result\":\"broken\"}\n"
      "{\"type\":\"result\",\"result\":\"second\"}\n";
  auto read = read_agent_stream(stream);
  EXPECT_EQ(read.answer, "second");
  EXPECT_EQ(read.files_read, std::vector<std::string>{"/r/a.md"});
  // A result that is not a string gives no answer rather than being converted to text.
  EXPECT_FALSE(read_agent_stream("{\"type\":\"result\",\"result\":5}").answer);
}

}  // namespace
}  // namespace tamlix::org
