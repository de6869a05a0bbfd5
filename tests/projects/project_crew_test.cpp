/*
 * Checks how session logs of two command-line assistants are turned into the list of models that
 * worked on a project. list_session_logs finds the files, read_session_logs reads them into an
 * Index of sessions with turns, edits and tool servers per model, and crew_for picks out what
 * belongs to one project folder. The index is kept between passes and stored as JSON, and each
 * session's byte offset tells the next pass where to go on. Most tests write log lines with the
 * helpers below into a temporary home; others feed single lines to interpret_log_line or build
 * sessions by hand.
 */
#include "projects/project_crew.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

// Sessions are built with only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using namespace tamlix::projects;
using tamlix::test::read_all;
using tamlix::test::set_mtime;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace {

// Gives a pass a limit it should not reach. The clock is steady, so a change of the system time
// cannot end the pass early.
auto later() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// Adds to a log the way a running session does, leaving earlier bytes in place so that a stored
// offset stays valid. The stream closes on return, so the text is in the file before the next
// pass. Binary mode keeps byte counts exact.
void append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// Lines as Viviro Code writes them in ~/.viviro/projects/<folder>/<session>.jsonl.
std::string viviro_user(const std::string& cwd) {
  // Carries the session folder but no model, so it sets cwd and adds no turn.
  return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":")" + cwd +
         R"(","sessionId":"5f1c","version":"2.0.14","type":"user","message":{"role":"user","content":"make the jump higher"},"uuid":"a1","timestamp":"2026-12-01T10:00:00.000Z"})"
         "\n";
}
// The input is pasted in as raw JSON, so callers pass a whole object and not a quoted string. Each
// such line counts as one turn of its model.
std::string viviro_edit(const std::string& cwd, const std::string& model, const std::string& tool,
                        const std::string& input) {
  return R"({"parentUuid":"a1","isSidechain":false,"cwd":")" + cwd +
         R"(","sessionId":"5f1c","type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant","model":")" +
         model + R"(","content":[{"type":"text","text":"On it."},{"type":"tool_use","id":"toolu_01","name":")" + tool +
         R"(","input":)" + input + R"(}],"stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":4}},"uuid":"a2","timestamp":"2026-12-01T10:00:02.000Z"})"
         "\n";
}

// Lines as Codex writes them in ~/.codex/sessions/YYYY/MM/DD/rollout-*.jsonl.
std::string codex_meta(const std::string& cwd) {
  // Here the folder sits inside payload, not at the top level as in the lines above.
  return R"({"timestamp":"2026-12-01T10:00:00.000Z","type":"session_meta","payload":{"id":"0199","timestamp":"2026-12-01T10:00:00.000Z","cwd":")" +
         cwd + R"(","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null}})"
               "\n";
}
std::string codex_turn(const std::string& cwd, const std::string& model) {
  // The only Codex line here that names a model. The patch and tool lines that follow have none
  // and are counted for the model set last.
  return R"({"timestamp":"2026-12-01T10:00:01.000Z","type":"turn_context","payload":{"cwd":")" + cwd +
         R"(","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write"},"model":")" + model +
         R"(","effort":"medium","summary":"auto"}})"
         "\n";
}
std::string codex_patch() {
  // In this raw literal \n stays two characters, a JSON escape, so the whole patch remains on one
  // log line. The update and the added file count as edits, the deletion does not.
  return R"({"timestamp":"2026-12-01T10:00:03.000Z","type":"response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"call_7","name":"apply_patch","input":"*** Begin Patch\n*** Update File: src/main.rs\n@@\n-let jump = 1;\n+let jump = 2;\n*** Add File: docs/jump.md\n+# Jump\n*** Delete File: old.rs\n*** End Patch\n"}})"
         "\n";
}
std::string codex_patch_event() {
  // Names a file that the patch itself lacks, so counting this event by mistake would show up as
  // an extra path.
  return R"({"timestamp":"2026-12-01T10:00:04.000Z","type":"event_msg","payload":{"type":"patch_apply_begin","call_id":"call_7","auto_approved":true,"changes":{"apply_patch":"*** Update File: src/other.rs\n"}}})"
         "\n";
}
// The server has a field of its own here, while the other log format puts it in the tool name, as
// in mcp__blender__get_scene.
std::string codex_mcp(const std::string& server) {
  return R"({"timestamp":"2026-12-01T10:00:05.000Z","type":"response_item","payload":{"type":"McpToolCall","server":")" +
         server + R"(","tool":"get_scene","arguments":{}}})"
                  "\n";
}

// Both variables are given no value, so the logs are looked for in their default folders under
// home(). tmp is declared first, and the paths are worked out from it on each call.
struct Homes {
  TempDir tmp;
  ScopedEnv viviro{"VIVIRO_CONFIG_DIR", std::nullopt};
  ScopedEnv codex{"CODEX_HOME", std::nullopt};
  fs::path home() const { return tmp / "home"; }
  fs::path project() const { return tmp / "home/work/game"; }
  fs::path viviro_log(const std::string& name = "5f1c.jsonl") const {
    return home() / ".viviro/projects/-home-work-game" / name;
  }
  fs::path codex_log() const { return home() / ".codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-0199.jsonl"; }
};

// Lists logs within the crew window and expects the pass to reach its end. A test that needs a
// second pass keeps the returned index and calls read_session_logs itself.
Index read_all_logs(const fs::path& home) {
  Index index;
  EXPECT_TRUE(read_session_logs(index, list_session_logs(home, tamlix::core::unix_now_secs() - kCrewWindowSecs), later()));
  return index;
}

}  // namespace

TEST(ProjectCrew, RealLogsOfBothBrainsBecomeSessionsAndACrew) {
  Homes h;
  const std::string cwd = h.project().string();
  write_file(h.viviro_log(),
             viviro_user(cwd) +
                 viviro_edit(cwd, "viviro-opus-4-1", "Edit", R"({"file_path":")" + cwd + R"(/src/jump.rs","old_string":"1","new_string":"2"})") +
                 viviro_edit(cwd, "viviro-opus-4-1", "Write", R"({"file_path":"assets/audio/jump.wav","content":"x"})") +
                 viviro_edit(cwd, "viviro-opus-4-1", "mcp__blender__get_scene", "{}"));
  // The output line in the middle quotes a patch for src/x.rs. Only the call itself may count, so
  // that path must not appear among the edits.
  write_file(h.codex_log(), codex_meta(cwd) + codex_turn(cwd, "gpt-5-codex") + codex_patch() + codex_patch_event() +
                                R"({"timestamp":"x","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"call_7","output":"apply_patch *** Update File: src/x.rs"}})"
                                "\n" +
                                codex_mcp("unity-mcp"));
  // Times are set before the pass because the sessions take them over. Both logs are well inside
  // the window, with Codex the more recent.
  set_mtime(h.viviro_log(), tamlix::core::unix_now_secs() - 100);
  set_mtime(h.codex_log(), tamlix::core::unix_now_secs() - 50);
  Index index = read_all_logs(h.home());
  ASSERT_EQ(index.sessions.size(), 2u);

  const Session& v = index.sessions.at(h.viviro_log().string());
  EXPECT_EQ(v.tool, "viviro");
  // An offset equal to the file size means that every line was taken in.
  EXPECT_EQ(v.offset, fs::file_size(h.viviro_log()));
  EXPECT_EQ(v.cwd, cwd);
  EXPECT_EQ(v.model, "viviro-opus-4-1");
  // The Edit, the Write and the blender call are three assistant lines, so three turns, although
  // only two of them change a file.
  EXPECT_EQ(v.turns.at("viviro-opus-4-1"), 3u);
  EXPECT_EQ(v.edits.at("viviro-opus-4-1").at(cwd + "/src/jump.rs"), 1u);
  // The log gave only assets/audio/jump.wav; the session folder was put in front.
  EXPECT_EQ(v.edits.at("viviro-opus-4-1").at(cwd + "/assets/audio/jump.wav"), 1u);
  EXPECT_EQ(v.mcp.at("viviro-opus-4-1").at("blender"), 1u);

  const Session& c = index.sessions.at(h.codex_log().string());
  EXPECT_EQ(c.tool, "codex");
  EXPECT_EQ(c.cwd, cwd);
  EXPECT_EQ(c.turns.at("gpt-5-codex"), 1u);
  // The event and the call's output repeat the patch; neither counts, nor does a deletion.
  EXPECT_EQ(c.edits.at("gpt-5-codex"),
            (std::map<std::string, std::uint32_t>{{cwd + "/docs/jump.md", 1}, {cwd + "/src/main.rs", 1}}));
  EXPECT_EQ(c.mcp.at("gpt-5-codex").at("unity-mcp"), 1u);

  // Kept compact, and read back as written.
  write_project_crew(h.tmp / "data", index);
  const std::string text = read_all(h.tmp / "data/project-crew.json");
  EXPECT_TRUE(text.starts_with(R"({"version":1,"sessions":{")")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Writing the loaded index again must give the same text, which compares all stored fields at
  // once.
  EXPECT_EQ(tamlix::core::json::write_compact(read_project_crew(h.tmp / "data")), text);

  // The slash at the end of the project folder must make no difference. The false says that the
  // project is not a game, which only matters for how areas are named.
  const Crew crew = crew_for(h.home(), cwd + "/", index, false, tamlix::core::unix_now_secs());
  ASSERT_EQ(crew.entries.size(), 2u);
  EXPECT_EQ(crew.entries[0].name, "GPT-5 Codex");
  // The maker follows from which tool wrote the log, not from the model's name.
  EXPECT_EQ(crew.entries[0].maker, "Codex");
  EXPECT_EQ(crew.entries[1].name, "Opus");
  EXPECT_EQ(crew.entries[1].maker, "Viviro Code");
  EXPECT_EQ(crew.mcp_tools, (std::vector<std::string>{"Unity", "Blender"}));
}

TEST(ProjectCrew, UnfinishedLinesWaitAndRewrittenLogsStartOver) {
  Homes h;
  const std::string cwd = h.project().string();
  const std::string edit = viviro_edit(cwd, "viviro-sonnet-4-5", "Edit", R"({"file_path":"src/a.rs"})");
  // The file ends 40 bytes into the edit, without a line break, as when a session is caught in the
  // middle of writing.
  write_file(h.viviro_log(), viviro_user(cwd) + edit.substr(0, 40));
  Index index = read_all_logs(h.home());
  const std::string key = h.viviro_log().string();
  // The offset stops after the last complete line. Had it moved to the end of the file, the rest
  // of the edit would later be read without its beginning.
  EXPECT_EQ(index.sessions.at(key).offset, viviro_user(cwd).size());
  EXPECT_TRUE(index.sessions.at(key).turns.empty());

  append(h.viviro_log(), edit.substr(40));
  ASSERT_TRUE(read_session_logs(index, list_session_logs(h.home(), 0), later()));
  // The second pass finds nothing new. The counts of 1 below would be 2 if it read the edit again.
  ASSERT_TRUE(read_session_logs(index, list_session_logs(h.home(), 0), later()));
  EXPECT_EQ(index.sessions.at(key).turns.at("viviro-sonnet-4-5"), 1u);
  EXPECT_EQ(index.sessions.at(key).edits.at("viviro-sonnet-4-5").at(cwd + "/src/a.rs"), 1u);

  // Rewritten shorter: every count starts again from the new text.
  write_file(h.viviro_log(), viviro_user("/elsewhere"));
  ASSERT_TRUE(read_session_logs(index, list_session_logs(h.home(), 0), later()));
  const Session& again = index.sessions.at(key);
  EXPECT_EQ(again.cwd, "/elsewhere");
  EXPECT_TRUE(again.turns.empty());
  EXPECT_TRUE(again.edits.empty());
}

TEST(ProjectCrew, AHugeLineIsPassedOverWhole) {
  Homes h;
  // The line is 40 MiB long and names a model, yet only the short line after it may count. The
  // offset must still go past it, or each later pass would meet the same line again.
  const std::string huge = R"({"type":"assistant","model":"viviro-opus-4-1","pad":")" + std::string(40u << 20, 'x') + "\"}\n";
  write_file(h.viviro_log(), huge + viviro_edit("/w", "viviro-haiku-4-5", "Edit", R"({"file_path":"a.md"})"));
  Index index = read_all_logs(h.home());
  const Session& s = index.sessions.at(h.viviro_log().string());
  EXPECT_EQ(s.offset, fs::file_size(h.viviro_log()));
  EXPECT_EQ(s.turns, (std::map<std::string, std::uint32_t>{{"viviro-haiku-4-5", 1}}));
}

TEST(ProjectCrew, ListingKeepsRecentRegularLogsNewestFirst) {
  Homes h;
  const std::int64_t now = tamlix::core::unix_now_secs();
  write_file(h.viviro_log("old.jsonl"), viviro_user("/w"));
  write_file(h.viviro_log("new.jsonl"), viviro_user("/w"));
  write_file(h.viviro_log("notes.txt"), "x");
  write_file(h.codex_log(), codex_meta("/w"));
  // Lies directly under the year and not in a day folder, so it is not listed. Its fresh time
  // means that age cannot be the reason.
  write_file(h.home() / ".codex/sessions/2026/stray.jsonl", codex_meta("/w"));
  // 91 days is beyond the crew window, while the other two times are well inside it.
  set_mtime(h.viviro_log("old.jsonl"), now - 91 * 86400);
  set_mtime(h.viviro_log("new.jsonl"), now - 10);
  set_mtime(h.codex_log(), now - 100);
  // The link points to a log that is listed anyway, so following it would make the same session
  // count twice.
  fs::create_symlink(h.codex_log(), h.viviro_log("link.jsonl"));
  fs::create_directories(h.tmp / "elsewhere");
  write_file(h.tmp / "elsewhere/x.jsonl", viviro_user("/w"));
  fs::create_directory_symlink(h.tmp / "elsewhere", h.home() / ".viviro/projects/linked");

  std::vector<std::string> listed;
  for (const auto& log : list_session_logs(h.home(), now - kCrewWindowSecs))
    listed.push_back(log.tool + " " + log.path.filename().string());
  EXPECT_EQ(listed, (std::vector<std::string>{"viviro new.jsonl", "codex " + h.codex_log().filename().string()}));

  // A session whose log fell out of the listing leaves the index.
  Index index;
  index.version = 1;
  // Stands for a session read while its log was still recent. The pass works from a listing
  // without that path and has to remove the entry, which leaves the two listed logs.
  index.sessions[h.viviro_log("old.jsonl").string()] = Session{.tool = "viviro", .offset = 3};
  ASSERT_TRUE(read_session_logs(index, list_session_logs(h.home(), now - kCrewWindowSecs), later()));
  EXPECT_FALSE(index.sessions.contains(h.viviro_log("old.jsonl").string()));
  EXPECT_EQ(index.sessions.size(), 2u);
}

TEST(ProjectCrew, LogRootsFollowTheBrainsOwnVariables) {
  TempDir tmp;
  ScopedEnv viviro("VIVIRO_CONFIG_DIR", (tmp / "vconf").string());
  ScopedEnv codex("CODEX_HOME", (tmp / "chome").string());
  write_file(tmp / "vconf/projects/p/s.jsonl", viviro_user("/w"));
  write_file(tmp / "chome/sessions/2026/01/02/r.jsonl", codex_meta("/w"));
  // With both variables set, the default folder under home is not searched at all.
  write_file(tmp / "home/.viviro/projects/p/ignored.jsonl", viviro_user("/w"));
  std::vector<std::string> names;
  for (const auto& log : list_session_logs(tmp / "home", 0)) names.push_back(log.path.filename().string());
  // The two files are written at nearly the same moment, so their order by time is not something
  // to rely on.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r.jsonl", "s.jsonl"}));
}

TEST(ProjectCrew, TheDeadlineStopsAPassThatALaterOneFinishes) {
  Homes h;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += viviro_edit("/w", "viviro-opus-4-1", "Read", R"({"file_path":"a"})");
  write_file(h.viviro_log(), text);
  Index index;
  // The deadline has already come when the pass starts, so it must report that it did not finish.
  // Whatever it did read stays in the index, and the total of 2000 after the next pass shows that
  // no line was lost or counted twice.
  EXPECT_FALSE(read_session_logs(index, list_session_logs(h.home(), 0), std::chrono::steady_clock::now()));
  EXPECT_TRUE(read_session_logs(index, list_session_logs(h.home(), 0), later()));
  EXPECT_EQ(index.sessions.begin()->second.turns.at("viviro-opus-4-1"), 2000u);
}

// Names are trimmed and lowered, then refused if the family is unknown or a character does not
// fit. The longest accepted here has 64 characters, "viviro-" plus 57; with 58 it is refused. A
// refused name adds no turn either.
TEST(ProjectCrew, ModelsAreTakenOnlyInTheirOwnForm) {
  struct Case {
    std::string model;
    std::string kept;  // "" when refused
  } cases[] = {
      {" Viviro-Opus-4-1 ", "viviro-opus-4-1"},
      {"gpt-5.1-codex-max", "gpt-5.1-codex-max"},
      {"o3", "o3"},
      {"gemini-2.5-pro", "gemini-2.5-pro"},
      {"<synthetic>", ""},
      {"llama-3", ""},
      {"viviro-" + std::string(58, 'a'), ""},
      {"viviro-" + std::string(57, 'a'), "viviro-" + std::string(57, 'a')},
      {"viviro-opus 4", ""},
  };
  for (const auto& c : cases) {
    Session s{.tool = "viviro"};
    interpret_log_line(s, R"({"type":"assistant","message":{"model":")" + c.model + R"("}})");
    EXPECT_EQ(s.model, c.kept) << c.model;
    EXPECT_EQ(s.turns.size(), c.kept.empty() ? 0u : 1u) << c.model;
  }
}

TEST(ProjectCrew, EditedPathsAreMadeWholeFromTheSessionFolder) {
  struct Case {
    std::string cwd;
    // Pasted into JSON inside a C++ literal, so each backslash is escaped twice: four in the
    // source become one in the recorded path.
    std::string path;
    std::string recorded;
  } cases[] = {
      {"/w/game/", "src/a.rs", "/w/game/src/a.rs"},
      {"/w/game/", "././src/a.rs", "/w/game/src/a.rs"},
      {"/w/game", "/abs/a.rs", "/abs/a.rs"},
      {"/w/game", "C:\\\\x\\\\a.rs", "C:\\x\\a.rs"},
      {"", "src/a.rs", "src/a.rs"},
  };
  // A relative path loses its leading "./" parts and gets the session folder in front, with one
  // slash between them however the folder ends. Paths from the root or with a drive letter stay as
  // they are, and without a session folder there is nothing to add.
  for (const auto& c : cases) {
    Session s{.tool = "viviro", .cwd = c.cwd, .model = "viviro-opus-4-1"};
    interpret_log_line(s, R"({"type":"assistant","message":{"model":"viviro-opus-4-1","content":[{"type":"tool_use","name":"Edit","input":{"file_path":")" +
                              c.path + R"("}}]}})");
    ASSERT_EQ(s.edits.size(), 1u) << c.path;
    EXPECT_EQ(s.edits.begin()->second.begin()->first, c.recorded) << c.path;
  }
  // Before any model, an edit counts under "unknown"; a notebook's path counts too.
  Session s{.tool = "viviro"};
  // The folder and the edit come in the same line, so cwd must be taken in before the paths are
  // completed. The name mcp__x has no tool part after the server, so it counts for no server.
  interpret_log_line(s, R"({"cwd":"/w","message":{"content":[{"type":"tool_use","name":"NotebookEdit","input":{"notebook_path":"n.ipynb"}},{"type":"tool_use","name":"mcp__x","input":{}}]}})");
  EXPECT_EQ(s.edits.at("unknown").at("/w/n.ipynb"), 1u);
  EXPECT_TRUE(s.mcp.empty());
}

// The limit holds for new paths only. f0 to f3999 fill the 4000 places and f4000 is turned away,
// but the second reading still raises f0 to 2.
TEST(ProjectCrew, AModelKeepsCountingItsFirstFourThousandPaths) {
  Session s{.tool = "codex", .cwd = "/w", .model = "gpt-5"};
  std::string line = R"({"type":"response_item","payload":{"name":"apply_patch","input":")";
  for (int i = 0; i < 4001; ++i) line += "*** Add File: f" + std::to_string(i) + ".rs\\n";
  line += R"("}})";
  interpret_log_line(s, line);
  interpret_log_line(s, line);
  const auto& paths = s.edits.at("gpt-5");
  EXPECT_EQ(paths.size(), 4000u);
  EXPECT_EQ(paths.at("/w/f0.rs"), 2u);
  EXPECT_FALSE(paths.contains("/w/f4000.rs"));
}

TEST(ProjectCrew, ForeignOrBrokenIndexFilesReadAsEmpty) {
  TempDir tmp;
  // Only tool, offset and mtime are given, so a session may lack its other fields. One without an
  // offset is not kept, as the fifth case shows.
  const std::string session = R"("/l":{"tool":"viviro","offset":5,"mtime":7})";
  struct Case {
    std::string text;
    std::size_t sessions;
  } cases[] = {
      {R"({"version":1,"sessions":{)" + session + "}}", 1},
      {R"({"version":1,"extra":true,"sessions":{)" + session + "}}", 1},
      {R"({"version":2,"sessions":{)" + session + "}}", 0},
      {R"({"sessions":{)" + session + "}}", 0},
      {R"({"version":1,"sessions":{"/l":{"tool":"viviro","mtime":7}}})", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) {
    write_file(tmp / "project-crew.json", c.text);
    const Index index = read_project_crew(tmp.path());
    EXPECT_EQ(index.version, 1u) << c.text;
    EXPECT_EQ(index.sessions.size(), c.sessions) << c.text;
  }
  EXPECT_EQ(read_project_crew(tmp / "missing").sessions.size(), 0u);
}

// ---- The crew of one project ----

TEST(ProjectCrew, PathsLieInTheProjectOrInItsRunWorktrees) {
  // Both folders are turned into keys once and handed in ready made. Paths are compared without
  // regard to case, and backslashes count as slashes.
  const std::string project = crew_path_key("/Users/me/Game/");
  const std::string worktrees = crew_path_key("/Users/me/.dovrin-worktrees");
  struct Case {
    std::string path;
    // An empty string means the project folder or the worktree itself; nullopt means that the path
    // lies outside.
    std::optional<std::string> where;
  } cases[] = {
      {"/users/me/GAME/", ""},
      {"/Users/me/Game/src/x.rs", "src/x.rs"},
      {"\\Users\\me\\Game\\src\\x.rs", "src/x.rs"},
      {"/Users/me/Gamer/x.rs", std::nullopt},
      {"/Users/me/.dovrin-worktrees/game-412/src/x.rs", "src/x.rs"},
      {"/Users/me/.dovrin-worktrees/game-412", ""},
      {"/Users/me/.dovrin-worktrees/game-x1/src/x.rs", std::nullopt},
      {"/Users/me/.dovrin-worktrees/game-/src/x.rs", std::nullopt},
      {"/Users/me/.dovrin-worktrees/game-dev-3/x.rs", std::nullopt},
  };
  // Gamer begins with Game but is another folder, so a match must end at a slash. A worktree
  // belongs to the project only if its name is the slug, a dash and digits: game-412 fits, game-
  // and game-x1 do not.
  for (const auto& c : cases) EXPECT_EQ(path_in_project(project, worktrees, "game", c.path), c.where) << c.path;
  // The same worktree that was refused for game belongs to game-dev, because here only the digit 3
  // is left after the slug and dash.
  EXPECT_EQ(path_in_project(crew_path_key("/p/game-dev"), worktrees, "game-dev", "/Users/me/.dovrin-worktrees/game-dev-3/x.rs"),
            "x.rs");
}

// The id decides the name, whichever tool reported it. A known family word such as opus or sonnet
// is enough wherever it stands. For GPT ids, codex, mini, max and preview stay behind the version,
// while a last part such as sol or x becomes the whole name.
TEST(ProjectCrew, DisplayNamesOfModels) {
  struct Case {
    std::string tool, id, name;
  } cases[] = {
      {"viviro", "viviro-opus-4-1", "Opus"},
      {"viviro", "viviro-3-7-sonnet", "Sonnet"},
      {"viviro", "viviro-next", "Viviro"},
      {"codex", "gpt-5-codex", "GPT-5 Codex"},
      {"codex", "gpt-4o-mini", "GPT-4o Mini"},
      {"codex", "gpt-5.1-codex-max", "GPT-5.1 Codex Max"},
      {"codex", "gpt-6.2-sol", "Sol"},
      {"codex", "gpt-5-x", "X"},
      {"codex", "gpt-5-2-preview", "GPT-5 2 Preview"},
      {"viviro", "gemini-2.5-pro", "Gemini 2.5 Pro"},
      {"codex", "o3", "o3"},
  };
  for (const auto& c : cases) {
    std::map<std::string, CrewMember> members;
    EXPECT_EQ(brain_display_name(c.tool, c.id, members), c.name) << c.id;
  }
  // One map is shared by the three calls, so they fill the same member. The two Opus ids are
  // collected, the repeated one is not added again, and the maker remains that of the first call.
  std::map<std::string, CrewMember> members;
  brain_display_name("codex", "viviro-opus-4-1", members);
  brain_display_name("viviro", "viviro-opus-4-5", members);
  brain_display_name("viviro", "viviro-opus-4-5", members);
  EXPECT_EQ(members.at("Opus").ids, (std::vector<std::string>{"viviro-opus-4-1", "viviro-opus-4-5"}));
  EXPECT_EQ(members.at("Opus").maker, "Codex");
}

// The cases overlap on purpose to fix which rule goes first. A code extension beats a sound
// folder, a sound or art folder beats a notes extension, and a test folder or file name beats both
// code and notes. Matching ignores case, and folder names are split into words, so
// my_concept-sheets counts as art.
TEST(ProjectCrew, ChangedFilesFallIntoAreas) {
  struct Case {
    std::string path;
    bool game;
    std::string area;
  } cases[] = {
      {"assets/audio/click.cs", true, "Code & gameplay"},
      {"assets/audio/click.cs", false, "Code"},
      {"assets/audio/readme.md", false, "Sound"},
      {"sfx/boom.WAV", false, "Sound"},
      {"art/notes.md", false, "Art"},
      {"my_concept-sheets/a.txt", false, "Art"},
      {"ui/logo.svg", false, "Art"},
      {"Levels/One.unity", false, "Scenes & levels"},
      {"tests/x.md", false, "Tests"},
      {"player_test.go", false, "Tests"},
      {"test_player.py", false, "Tests"},
      {"docs/guide.md", false, "Docs & notes"},
      {"site/style.css", false, "Pages & look"},
      {"Cargo.toml", false, "Setup"},
      {"Makefile", false, "Other files"},
      {"", false, "Other files"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_area(c.path, c.game), c.area) << c.path;
}

TEST(ProjectCrew, CrewOfAProjectFromItsSessions) {
  // A fixed time lets the expected JSON contain exact values, such as 1999999900 for a session 100
  // seconds earlier.
  const std::int64_t now = 2'000'000'000;
  Index index;
  index.version = 1;
  // In the project: Opus changed code, art and setup; Haiku only looked.
  index.sessions["/l/1"] = Session{.tool = "viviro", .mtime = now - 100, .cwd = "/Home/Me/Game/",
      .turns = {{"viviro-opus-4-1", 5}, {"viviro-haiku-4-5", 2}},
      .edits = {{"viviro-opus-4-1", {{"/home/me/game/src/a.rs", 3}, {"/home/me/game/art/a.png", 5}, {"/home/me/game/Cargo.toml", 9}}},
                {"unknown", {{"/home/me/game/src/b.rs", 50}}}},
      .mcp = {{"viviro-opus-4-1", {{"blender-mcp", 12}, {"notion", 40}}}}};
  // Elsewhere, but it changed a project file from a worktree: one session there.
  index.sessions["/l/2"] = Session{.tool = "codex", .mtime = now - 50, .cwd = "/tmp/other",
      .turns = {{"gpt-5-codex", 1}, {"o3", 4}},
      .edits = {{"gpt-5-codex", {{"/home/me/.dovrin-worktrees/game-7/config.json", 2}, {"/tmp/other/x.rs", 9}}}},
      .mcp = {{"gpt-5-codex", {{"unity", 50}}}}};
  // Too old.
  index.sessions["/l/3"] = Session{.tool = "viviro", .mtime = now - kCrewWindowSecs - 1, .cwd = "/home/me/game",
      .turns = {{"viviro-sonnet-4-5", 9}}};
  const Crew crew = crew_for("/home/me", "/home/me/game", index, false, now);
  // Notion is not listed despite its 40 calls, so a high count alone does not put a server here.
  EXPECT_EQ(crew.mcp_tools, (std::vector<std::string>{"Blender"}));
  ASSERT_EQ(crew.entries.size(), 3u);
  // Opus comes first although its session is the older one, so the order does not go by time
  // alone.
  EXPECT_EQ(crew.entries[0].name, "Opus");
  // The nine Cargo.toml edits are left out because Opus has other areas; the next member has
  // nothing else, so its Setup is shown. Art is 8 while a.png has 5, so the figure is not purely a
  // count of file edits.
  EXPECT_EQ(tamlix::core::json::write_compact(crew.entries[0]),
            R"({"name":"Opus","maker":"Viviro Code","ids":["viviro-opus-4-1"],"parts":[{"name":"Art","edits":8},{"name":"Code","edits":3}],"sessions":1,"last":1999999900})");
  EXPECT_EQ(tamlix::core::json::write_compact(crew.entries[1]),
            R"({"name":"GPT-5 Codex","maker":"Codex","ids":["gpt-5-codex"],"parts":[{"name":"Setup","edits":2}],"sessions":1,"last":1999999950})");
  EXPECT_EQ(crew.entries[2].name, "Haiku");
  EXPECT_TRUE(crew.entries[2].parts.empty());
}

TEST(ProjectCrew, AMemberShowsItsFourLargestAreas) {
  Index index;
  index.version = 1;
  // Setup has the highest count, 9, and is still left out beside real areas. Of the other five
  // only four are shown, and with Docs and Pages tied at 3 it is Pages that goes.
  index.sessions["/l"] = Session{.tool = "viviro", .mtime = 1000, .cwd = "/p",
      .edits = {{"viviro-opus-4-1", {{"/p/a.rs", 6}, {"/p/a.png", 5}, {"/p/a.wav", 4}, {"/p/a.md", 3}, {"/p/a.css", 3}, {"/p/a.json", 9}}}}};
  // Passing true marks the project as a game, which turns "Code" into "Code & gameplay".
  const Crew crew = crew_for("/h", "/p", index, true, 2000);
  ASSERT_EQ(crew.entries.size(), 1u);
  std::vector<std::string> parts;
  for (const auto& p : crew.entries[0].parts) parts.push_back(p.name);
  EXPECT_EQ(parts, (std::vector<std::string>{"Code & gameplay", "Art", "Sound", "Docs & notes"}));
}
