#include "brain_setup/brain_cli.hpp"
#include "brain_setup/sign_out.hpp"

#include <signal.h>

#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brain_setup/auth_fixture.hpp"
#include "brains/sign_in_probe.hpp"
#include "core/brain_path.hpp"
#include "core/paths.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "guards/brain_cli.hpp"

namespace tamlix::brain_setup {
namespace {

namespace fs = std::filesystem;
using test_auth::AuthTest;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class BrainCli : public AuthTest {};

TEST_F(BrainCli, EachToolsOwnWordsBecomeASignInProbe) {
  struct Case {
    core::Brain brain;
    const char* file;
    const char* mode;
    ProbeState state;
    std::optional<std::string> method;
    std::optional<std::string> label;
    std::optional<std::string> detail;
  } cases[] = {
      {core::Brain::viviro, "viviro-status", "in", ProbeState::signed_in, "vorazo.vi", "Viviro Pro (personal plan)", std::nullopt},
      {core::Brain::viviro, "viviro-status", "out", ProbeState::signed_out, std::nullopt, std::nullopt,
       "viviro says it is not logged in"},
      {core::Brain::viviro, "viviro-status", "string", ProbeState::unknown, std::nullopt, std::nullopt,
       "viviro auth status printed JSON with no loggedIn field"},
      {core::Brain::viviro, "viviro-status", "unreadable", ProbeState::unknown, std::nullopt, std::nullopt,
       "viviro auth status exited 1 without the JSON it prints when it works"},
      {core::Brain::codex, "codex-status", "in", ProbeState::signed_in, "ChatGPT", std::nullopt, std::nullopt},
      {core::Brain::codex, "codex-status", "out", ProbeState::signed_out, std::nullopt, std::nullopt,
       "codex says it is not logged in"},
      {core::Brain::codex, "codex-status", "in-exit1", ProbeState::signed_out, std::nullopt, std::nullopt,
       "codex says it is not logged in"},
      {core::Brain::gemini, "agy-status", "in", ProbeState::signed_in, "Google account", std::nullopt, std::nullopt},
      {core::Brain::gemini, "agy-status", "out", ProbeState::signed_out, std::nullopt, std::nullopt,
       "Antigravity says it is not signed in to Google"},
      {core::Brain::gemini, "agy-status", "empty", ProbeState::unknown, std::nullopt, std::nullopt,
       "agy models exited 0 without its model list (no network?)"},
  };
  for (const Case& c : cases) {
    mode(c.file, c.mode);
    // The time is handed in rather than read from the clock, so checked_at can be compared exactly
    // below.
    auto probe = probe_brain_sign_in(c.brain, home, {}, 1234);
    // No value means the program was not found, so this has to hold before the fields are read.
    ASSERT_TRUE(probe) << c.file << " " << c.mode;
    EXPECT_EQ(probe->state, c.state) << c.mode;
    EXPECT_EQ(probe->method, c.method) << c.mode;
    EXPECT_EQ(probe->label, c.label) << c.mode;
    EXPECT_EQ(probe->detail, c.detail) << c.mode;
    EXPECT_EQ(probe->checked_at, 1234);
  }
  // The last viviro row left the mode at "unreadable", so it is set back before the account's
  // details are read.
  mode("viviro-status", "in");
  auto probe = probe_brain_sign_in(core::Brain::viviro, home, {}, 1);
  EXPECT_EQ(probe->kind, "personal");
  EXPECT_EQ(probe->email, "owner@example.com");
  EXPECT_EQ(probe->org, "Owner's Org");
}

TEST_F(BrainCli, AStatusThatNeverEndsIsStoppedRunOnceMoreAndLeavesNothingRunning) {
  struct Case {
    core::Brain brain;
    const char* file;
    const char* detail;
    // Filled in by the row's own thread and read only after the join, so it needs no lock.
    std::optional<brains::SignInProbe> probe;
  } cases[] = {
      {core::Brain::viviro, "viviro-status", "viviro auth status did not finish", {}},
      {core::Brain::gemini, "agy-status", "agy models did not finish", {}},
      {core::Brain::codex, "codex-status", "codex login status said something this app does not recognise", {}},
  };
  // Each stand-in notes itself once it runs, so the limit must outlast its
  // start on a busy machine (a Python start took over 400 ms there); the
  // three run side by side to keep the test short.
  const auto limit = std::chrono::seconds(3);
  std::vector<std::thread> probes;
  for (Case& c : cases) {
    mode(c.file, "hang");
    probes.emplace_back([&] { c.probe = probe_brain_sign_in(c.brain, home, {}, 1, limit); });
  }
  for (std::thread& t : probes) t.join();
  for (const Case& c : cases) {
    const std::string program(program_name(c.brain));
    ASSERT_TRUE(c.probe) << program;
    EXPECT_EQ(c.probe->state, ProbeState::unknown) << program;
    // Codex words this differently from the other two: a run that was stopped is reported as an
    // answer the app does not recognise.
    EXPECT_EQ(c.probe->detail, c.detail);
    const std::string pids = seen("hung-" + program);
    const auto lines = core::split_lines(pids);
    // One line for each start: the first run that was stopped, and the single repeat. One line
    // would mean no second try, three would mean it kept trying.
    EXPECT_EQ(lines.size(), 2u) << program << ": it runs once more after the first is stopped; the runs that noted "
                                << "themselves within " << limit.count() << " s: [" << pids << "]";
  }
  // Each ran in a sandbox of its own (its pid there is its namespace's): no
  // process of theirs is left anywhere, the sandbox's own included.
  const std::string mark = "FAKE_AUTH_DIR=" + fake.string() + std::string(1, '\0');
  // Looks through the running processes for ones that inherited this test's own fake folder, which
  // no other test shares, and passes over the test process itself.
  auto left = [&] {
    std::vector<pid_t> out;
    for (const auto& [pid, parent] : core::process_parents())
      if (pid != ::getpid() && tamlix::test::read_all(fmt::format("/proc/{}/environ", pid)).find(mark) != std::string::npos)
        out.push_back(pid);
    return out;
  };
  // Stopped processes may take a moment to disappear, so the search is repeated for up to ten
  // seconds before it counts as a failure.
  EXPECT_TRUE(tamlix::test::eventually([&] { return left().empty(); }, std::chrono::seconds(10)))
      << "still running: " << fmt::format("{}", fmt::join(left(), " "));
}

// The program's own runs of the brains' programs (their sign-in probes, a
// sign-out) start inside a sandbox, never in this process's namespace.
TEST_F(BrainCli, EveryRunOfTheirProgramsIsInASandbox) {
  mode("viviro-status", "in");
  mode("codex-status", "in");
  mode("agy-status", "in");
  for (core::Brain brain : CLI_BRAINS) ASSERT_TRUE(probe_brain_sign_in(brain, home, {}, 1)) << core::brain_name(brain);
  // Gemini is left out here, so the least number of runs is three probes and two sign-outs.
  for (const char* provider : {"viviro", "codex"})
    (void)auth_sign_out_command(AuthSignOutArgs{.provider = provider});
  const std::string outer = fs::read_symlink("/proc/self/ns/pid").string();
  std::size_t runs = 0;
  for (const char* program : {"viviro", "codex", "agy"}) {
    const std::string noted = seen(std::string("ns-") + program);
    for (std::string_view line : core::split_lines(noted)) {
      if (core::trim_text(line).empty()) continue;
      ++runs;
      EXPECT_FALSE(line.starts_with(outer)) << program << " ran outside any sandbox: " << line;
    }
  }
  // Without this the loop above would pass on empty notes, having compared nothing.
  EXPECT_GE(runs, 5u) << "the stand-ins did not note their runs";
}

TEST_F(BrainCli, AToolThatIsNotThereIsNotInstalledAndRunsNothing) {
  test::ScopedEnv path{"PATH", "/nowhere"};
  for (core::Brain b : CLI_BRAINS) EXPECT_FALSE(probe_brain_sign_in(b, home, {}, 1)) << core::brain_name(b);
  // The local brain has no program of this kind to ask, so it gives no probe either.
  EXPECT_FALSE(probe_brain_sign_in(core::Brain::local, home, {}, 1));
  const std::string detail = not_installed_detail(core::Brain::gemini, home);
  // The message names the program that was looked for, agy, rather than the brain, and lists the
  // folders searched after PATH, the one in his home first.
  EXPECT_TRUE(detail.starts_with("no agy on PATH or in " + (home / ".local/bin").string() + ", ")) << detail;
  // Pins the number of known folders, so adding or dropping one has to be matched here.
  EXPECT_EQ(core::brain_bin_dirs(home).size(), 10u);
}

TEST_F(BrainCli, AConfiguredProgramIsUsedOnlyWhenItIsAnAbsolutePathToAFile) {
  test::ScopedEnv path{"PATH", "/nowhere"};
  const fs::path own = tmp.path() / "bin" / "viviro";
  test::write_file(own, "#!/bin/sh\n");
  // Blanks and a pair of quotes around the configured path are taken off before it is used.
  EXPECT_EQ(guards::find_brain_cli(core::Brain::viviro, home, {{"viviro", "  \"" + own.string() + "\" "}}), own);
  // A relative path is refused, and so is the folder in the next line. With PATH leading nowhere
  // there is nothing to fall back on, so both come out empty.
  EXPECT_FALSE(guards::find_brain_cli(core::Brain::viviro, home, {{"viviro", "bin/viviro"}}));
  EXPECT_FALSE(guards::find_brain_cli(core::Brain::viviro, home, {{"viviro", (tmp.path() / "bin").string()}}));
  // A brain installed into a known folder is found without PATH.
  test::write_file(home / ".local/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(guards::find_brain_cli(core::Brain::codex, home, {}), home / ".local/bin/codex");
}

TEST(BrainCliWords, LabelsOfTheViviroAccountsAndTheSignInCommands) {
  // Each row is an answer as viviro prints it. The label follows the way of signing in first and
  // the plan second; a plan not known by name still gets a label from its own word, as "edu" gives
  // "Viviro Edu", but its kind is "other".
  struct Case {
    const char* json;
    std::optional<std::string> label;
    std::string kind;
  } cases[] = {
      {R"({"loggedIn":true,"authMethod":"api_key","apiKeySource":" /login managed key "})", "Vorazo Console (API billing)", "console"},
      {R"({"loggedIn":true,"authMethod":"api_key","apiKeySource":"VORAZO_API_KEY"})", "Vorazo API key", "console"},
      {R"({"loggedIn":true,"authMethod":"oauth_token"})", "Viviro long-lived token", "other"},
      {R"({"loggedIn":true,"authMethod":"vorazo.vi"})", "Viviro account", "other"},
      {R"({"loggedIn":true,"authMethod":"vorazo.vi","subscriptionType":"max"})", "Viviro Max (personal plan)", "personal"},
      {R"({"loggedIn":true,"authMethod":"vorazo.vi","subscriptionType":"team"})", "Viviro Team", "team"},
      {R"({"loggedIn":true,"authMethod":"vorazo.vi","subscriptionType":"enterprise"})", "Viviro (company plan)", "enterprise"},
      {R"({"loggedIn":true,"authMethod":"vorazo.vi","subscriptionType":"edu"})", "Viviro Edu", "other"},
      {R"({"loggedIn":true,"authMethod":"something"})", std::nullopt, "other"},
  };
  for (const Case& c : cases) {
    const brains::SignInProbe p = parse_sign_in_probe(core::Brain::viviro, {c.json, 0, ""});
    EXPECT_EQ(p.state, ProbeState::signed_in) << c.json;
    EXPECT_EQ(p.label, c.label) << c.json;
    // A row without a label leaves its kind unchecked.
    if (c.label) {
      EXPECT_EQ(p.kind, c.kind) << c.json;
    }
    EXPECT_FALSE(p.email) << "no e-mail without one in the answer";
  }
  // Codex answers in the last text rather than the first, and what follows the dash, the masked
  // key, is kept out of the method.
  EXPECT_EQ(parse_sign_in_probe(core::Brain::codex, {"", 0, "Logged in using an API key - sk-proj-***"}).method, "an API key");

  EXPECT_EQ(sign_in_command(core::Brain::viviro, sign_in_kind_of(" vorazo ")), "viviro auth login --vorazo");
  // Blanks are trimmed but case counts, so the capitals are not recognised and the plain login
  // without a flag is used.
  EXPECT_EQ(sign_in_command(core::Brain::viviro, sign_in_kind_of("VORAZO")), "viviro auth login");
  EXPECT_EQ(sign_in_command(core::Brain::viviro, sign_in_kind_of("api")), "viviro auth login --console");
  // A team account signs in the same way as a personal one, so both give the same flag.
  EXPECT_EQ(sign_in_command(core::Brain::viviro, sign_in_kind_of("team")), "viviro auth login --vorazo");
  EXPECT_EQ(sign_in_command(core::Brain::codex, sign_in_kind_of("terminal")), "codex login");
  EXPECT_EQ(sign_in_command(core::Brain::gemini, sign_in_kind_of("window")), "agy");
  EXPECT_FALSE(sign_in_command(core::Brain::local, SignInKind::standard));
  EXPECT_EQ(sign_in_kind_of("google-cloud"), SignInKind::cloud);
  // A single quote can't be escaped inside single quotes, so the text is closed, an escaped quote
  // added, and the text opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");

  // Provider names are read more loosely than sign-in kinds: here capitals are accepted as well as
  // blanks.
  EXPECT_EQ(parse_cli_provider(" Viviro ").value(), core::Brain::viviro);
  EXPECT_EQ(parse_cli_provider("local").error(), "not a provider: local (viviro, codex or gemini)");
  // Control characters and outer blanks go. When nothing is left, as in the next line, the result
  // is no text at all rather than an empty one.
  EXPECT_EQ(brains::short_text(" \x01 a\x7f b "), "a b");
  EXPECT_FALSE(brains::short_text(" \n "));
}

// What Codex 0.177 prints: "Not logged in" (exit 1) for a provider of its
// own, "API key configured - ***" after `codex login --with-api-key`; a
// provider whose key is set runs without any login.
TEST(BrainCliWords, CodexOfTodayAndItsOwnProvidersAreReadAsTheyAre) {
  EXPECT_EQ(parse_sign_in_probe(core::Brain::codex, {"", 0, "API key configured - ***\nAuthentication is checked when you send a request.\n"})
                .state,
            ProbeState::signed_in);
  EXPECT_EQ(parse_sign_in_probe(core::Brain::codex, {"", 1, "Not logged in\n"}).state, ProbeState::signed_out);

  const std::map<std::string, std::string> set = {{"STANDIN_KEY", "k"}};
  const auto env = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = set.find(name);
    return it == set.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // A provider with its own table is signed in when its key is set or when it asks for none.
  // Ollama needs no table. A provider named without a table, the plain openai one, or none at all
  // gives no probe.
  struct Case {
    std::string toml;
    std::optional<ProbeState> state;  // none: Codex's own login decides
    std::optional<std::string> key_variable = std::nullopt;  // the variable its sign-in is
  } cases[] = {
      {"model_provider = \"standin\"\n[model_providers.standin]\nbase_url = \"http://127.0.0.1:1/v1\"\nenv_key = \"STANDIN_KEY\"\n",
       ProbeState::signed_in, "STANDIN_KEY"},
      {"model_provider = \"other\" # a comment\n[model_providers.other]\nenv_key = \"MISSING_KEY\"\n", ProbeState::signed_out,
       "MISSING_KEY"},
      {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"http://127.0.0.1:11434/v1\"\n", ProbeState::signed_in},
      {"model_provider = \"ollama\"\n", ProbeState::signed_in},
      {"model_provider = \"nowhere\"\n", std::nullopt},
      {"model = \"gpt-6\"\n", std::nullopt},
      {"model_provider = \"openai\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto probe = brains::codex_provider_sign_in(c.toml, env);
    // Turns "no probe" into an empty state so that one comparison serves both kinds of row.
    EXPECT_EQ(probe ? std::optional<ProbeState>(probe->state) : std::nullopt, c.state) << c.toml;
    // The variable is named even when it is not set, which is when the user needs to be told about
    // it.
    EXPECT_EQ(probe ? probe->key_variable : std::nullopt, c.key_variable) << c.toml;
  }
}

// The Gemini CLI's key is read where the CLI itself reads it, in its order
// (watched with the real 0.72 CLI: the nearest plain .env up from the run's
// folder, then the home's, for the key alone; then the nearest .gemini/.env
// or .env the same way, then the home's .gemini/.env and .env), but never
// from a folder agents write.
TEST(BrainCliWords, TheGeminiCliSignInIsReadWhereTheCliReadsIt) {
  test::TempDir tmp;
  // Home and up lie side by side, so walking up from hq passes through up but never through home.
  // The home's files are therefore found only by the separate look into the home.
  const fs::path home = tmp / "home", up = tmp / "up", hq = up / "hq";
  const std::map<std::string, fs::path> where = {
      {"hq/.env", hq / ".env"},           {"hq/.gemini/.env", hq / ".gemini/.env"},
      {"up/.env", up / ".env"},           {"up/.gemini/.env", up / ".gemini/.env"},
      {"~/.env", home / ".env"},          {"~/.gemini/.env", home / ".gemini/.env"}};
  struct Case {
    std::vector<std::string> files;  // each holds GEMINI_API_KEY=key-<its name>
    std::optional<std::string> key;  // the one the CLI gets
    bool hq_written_by_agents = false;
  };
  // For example, with hq/.gemini/.env and up/.env the first pass looks for a plain .env, finds
  // none in hq and takes the one in up; the nearer .gemini/.env is never reached.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"~/.env"}, "key-/.env"},  // a plain .env's key as the CLI sanitizes it
      {{"~/.gemini/.env"}, "key-~/.gemini/.env"},
      {{"up/.env"}, "key-up/.env"},
      {{"up/.gemini/.env"}, "key-up/.gemini/.env"},
      {{"hq/.env"}, "key-hq/.env"},
      {{"hq/.gemini/.env"}, "key-hq/.gemini/.env"},
      // A plain .env anywhere up the way, the home's too, before any .gemini/.env.
      {{"~/.gemini/.env", "~/.env"}, "key-/.env"},
      {{"up/.gemini/.env", "up/.env", "~/.gemini/.env", "~/.env"}, "key-up/.env"},
      {{"hq/.gemini/.env", "up/.env"}, "key-up/.env"},
      {{"hq/.gemini/.env", "~/.gemini/.env"}, "key-hq/.gemini/.env"},
      {{"hq/.env", "hq/.gemini/.env", "up/.env", "~/.env"}, "key-hq/.env"},
      // HQ written by agents: what they may have left there is not his key.
      {{"hq/.env", "hq/.gemini/.env", "~/.gemini/.env"}, "key-~/.gemini/.env", true},
      {{"hq/.env"}, std::nullopt, true},
  };
  // An environment with nothing set, so that only the files can supply a key.
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  for (const Case& c : cases) {
    // Both trees are cleared for each row, or a file from an earlier one could supply the key.
    fs::remove_all(tmp / "home");
    fs::remove_all(up);
    fs::create_directories(hq);
    fs::create_directories(home);
    for (const std::string& name : c.files)
      test::write_file(where.at(name), "# his keys\nexport GEMINI_API_KEY=key-" + name + "\nOTHER_SECRET=s3\n");
    // With no agents_write function given, no folder is ruled out as written by agents.
    brains::GeminiSignInPlaces places{home, hq, nullptr};
    // Agents write HQ, and the temporary folder the whole home lies in.
    if (c.hq_written_by_agents)
      places.agents_write = [&](const fs::path& dir) { return dir == hq || core::is_within(dir, tmp.path()); };
    const auto env = brains::gemini_sign_in_env(places, none);
    std::optional<std::string> key;
    // The file also holds a secret that has nothing to do with signing in, and only the key may be
    // passed on to the run.
    for (const auto& [name, value] : env) {
      EXPECT_NE(name, "OTHER_SECRET") << "the rest of an .env file reached the run";
      if (name == "GEMINI_API_KEY") key = value;
    }
    EXPECT_EQ(key, c.key) << fmt::format("{}", fmt::join(c.files, ", "));
    // The verdict must agree with the key found above, or he would be shown as signed in for a run
    // that gets no key.
    EXPECT_EQ(brains::gemini_cli_sign_in(places, none).state, c.key ? ProbeState::signed_in : ProbeState::signed_out)
        << fmt::format("{}", fmt::join(c.files, ", "));
  }
  // The environment first; a Google account before any key.
  brains::GeminiSignInPlaces places{home, hq, nullptr};
  const auto key = [](const std::string& name) -> std::optional<std::string> {
    return name == "GEMINI_API_KEY" ? std::optional<std::string>("k") : std::nullopt;
  };
  // The last row's hq/.env is still on disk and would be read here, as these places rule out no
  // folder, so the "k" below shows that the environment comes before the files.
  EXPECT_EQ(brains::gemini_cli_sign_in(places, key).method, "Gemini API key");
  EXPECT_EQ(brains::gemini_sign_in_env(places, key).front(), (std::pair<std::string, std::string>{"GEMINI_API_KEY", "k"}));
  test::write_file(home / ".gemini/oauth_creds.json", "{}");
  // The environment is empty this time, but hq/.env still holds a key, and the account is named
  // all the same.
  EXPECT_EQ(brains::gemini_cli_sign_in(places, none).method, "Google account");
}

}  // namespace
}  // namespace tamlix::brain_setup
