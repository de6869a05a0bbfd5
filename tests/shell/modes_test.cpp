// Mode selection and the modes' own sentences, through the real program.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// One run of the program: extra is laid over the clean environment, and the two parts are pieces
// of text to find in its output. An empty out_part asks for an empty standard output, as err_part
// does for standard error.
struct Case {
  std::vector<std::string> args;
  Env extra;
  int status;
  std::string err_part;  // "" when standard error must stay empty
  std::string out_part;
};

}  // namespace

TEST(Modes, StatusesAndSentences) {
  TempDir tmp;
  write_all(tmp / "plain.md", "# not a report name\n");
  const fs::path report = tmp / "20261230-0900-WebSite-landing.md";
  // The name fits date, time, team and slug, which plain.md does not. The row that gives only this
  // path expects the Reply section's sentence in the notice.
  write_all(report, "# Landing page\n\n## Reply\n\nThe landing page is live on the staging site.\n\n"
                    "NEEDS OWNER: pick the headline colour\n");
  const std::string refusal_start = "Tamlix: refused to ";
  // Status 3 is the refusal inside an agent. The phone link is refused there with VIVIROCODE
  // alone, yet answers with status 0 once TAMLIX_CONFIG_DIR names a settings folder. The row that
  // switches the link on has a folder of its own, phone-settings, so the later row, which uses the
  // test's folder itself, still finds it off.
  const Case cases[] = {
      {{"--brain-adapter", "viviro"}, {}, 2, "", R"("result":"no adapter for viviro")"},
      {{"--pack-app"}, {}, 2,
       "usage: tamlix --pack-app <app folder>\n(the folder with manifest.json; --app-guide prints the guide)\n", ""},
      {{"--pack-app", "folder"}, {}, 1, "make_app refused: ", "✗ the app wasn't made: "},
      {{"--app-guide"}, {}, 0, "guides/VAPP-GUIDE.md.)\n", "# Building a Tamlix app (.vapp): the standard\n"},
      {{"--report-notice"}, {}, 2, "usage: tamlix --report-notice <report.md>", ""},
      {{"--report-notice", (tmp / "missing.md").string()}, {}, 1, "can't read " + (tmp / "missing.md").string() + "\n", ""},
      {{"--report-notice", (tmp / "plain.md").string()}, {}, 1,
       "not a report name: it must be YYYYMMDD-HHMM-<team>-<slug>.md\n", ""},
      // Worded as for where the report will land: the landing path names it.
      {{"--report-notice", (tmp / "plain.md").string(), "/hq/Log/Reports/20261230-0905-WebSite-landing.md"}, {}, 0, "",
       "Web Site"},
      {{"--report-notice", report.string(), "/hq/Log/Reports/landing.md"}, {}, 1, "not a report name", ""},
      {{"--report-notice", report.string()}, {}, 0, "", "The landing page is live"},
      {{"--demo", "--no-tour"}, {{"HOME", ""}}, 1, "no config folder\n", ""},
      {{"--demo-agent", "hq"}, {}, 2, "usage: tamlix --demo-agent <demo hq> <job>\n", ""},
      {{"--demo-agent", (tmp / "Tamlix-Demo").string(), "wedding-flyer"}, {}, 2,
       "the demo team runs in the demo's own HQ only\n", ""},
      {{"--setup-mcp", "maya"}, {}, 2, "usage: tamlix --setup-mcp <blender|unity|unreal> [--project <folder>]\n", ""},
      {{"--setup-mcp", "--project", "x", "unity"}, {}, 2, "usage: tamlix --setup-mcp <blender|unity|unreal> [--project <folder>]\n", ""},
      {{"--phone-link", "--on"}, {{"TAMLIX_CONFIG_DIR", (tmp / "phone-settings").string()}}, 0, "",
       "The phone link is on. Tamlix serves it from its next start (quit and open it again).\n\n"},
      {{"--phone-link"}, {{"VIVIROCODE", "1"}}, 3, refusal_start + "print or switch on the phone link", ""},
      {{"--phone-link"}, {{"VIVIROCODE", "1"}, {"TAMLIX_CONFIG_DIR", tmp.path().string()}}, 0, "",
       "The phone link is off on this computer.\n"},
      {{"--unstick-dock"}, {}, 0, "", "Nothing done.\n"},
      {{"x", "--safari-cookies", "host"}, {}, 2, "", ""},
      {{"--backstage"}, {}, 2, "usage:\n  tamlix --backstage -- <program> [args]", ""},
      {{"--backstage", "--"}, {}, 2, "usage:", ""},
      {{"--backstage", "--idle", "-5", "--", "x"}, {}, 2, "usage:", ""},
      {{"--backstage", "--what", "--", "x"}, {}, 2, "usage:", ""},
      {{"--backstage", "--desktop", "--idle"}, {}, 2, "usage:", ""},
      // Inside an agent the owner's window is refused, naming the first marker
      // set; an empty marker counts as absent. A hook switch that is not the
      // first argument is no hook run.
      {{}, {{"VIVIROCODE", ""}, {"CODEX_THREAD_ID", "t"}}, 3, refusal_start + "start the app on his own Tamlix folder "
                                                              "(com.tamlix.app) from inside an agent (CODEX_THREAD_ID is set).", ""},
      {{"x", "--guard-hook"}, {{"VIVIROCODE", "1"}}, 3, "(VIVIROCODE is set)", ""},
  };
  // The environment is new for each row but the folder is shared, so what one row writes is there
  // for the rows after it.
  for (const Case& c : cases) {
    Env env = clean_env(tmp.path());
    // Replaces a value already there. An empty value stays set to empty and is not removed, which
    // the rows with an empty HOME and an empty VIVIROCODE need.
    for (const auto& [k, v] : c.extra) env[k] = v;
    const ChildResult r = run_tamlix(c.args, env);
    // One row passes no arguments, and front() on an empty list is undefined.
    const std::string label = c.args.empty() ? "(no arguments)" : c.args.front();
    EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
    // The empty case needs its own check: searching for "" succeeds in any text, so a find alone
    // would let unexpected output through.
    if (c.err_part.empty()) EXPECT_EQ(r.err, "") << label;
    else EXPECT_NE(r.err.find(c.err_part), std::string::npos) << label << ": " << r.err;
    // A row with both parts empty, such as the one with "x" before --safari-cookies, therefore
    // asks for its status and complete silence.
    if (c.out_part.empty()) EXPECT_EQ(r.out, "") << label;
    else EXPECT_NE(r.out.find(c.out_part), std::string::npos) << label << ": " << r.out;
  }
}

// Packs a small app, checks the package and the Local list, then adds one stray file to the same
// folder and expects the next packing to be refused.
TEST(Modes, PackAppMakesThePackageBesideTheFolderAndListsItInLocal) {
  TempDir tmp;
  const fs::path folder = tmp / "Apps" / "demo";
  // The icon and web entry named here are the two files written next; their paths must stay in
  // step with the manifest.
  write_file(folder / "manifest.json", R"({
    "format": "tamlix.app/1", "id": "demo", "name": "Demo", "version": "1.0.0", "build": 1, "kind": "tool",
    "category": "Utilities", "summary": "A small demo", "description": ["It shows things."],
    "publisher": {"id": "me", "name": "Me"}, "distribution": {"visibility": "public"},
    "price": {"amount": 0, "currency": "USD"}, "ageRating": "4+", "languages": ["en"],
    "icon": "store/icon.png", "screenshots": [], "permissions": [], "privacy": {"collects": [], "tracking": false},
    "web": {"entry": "app/index.html"}})");
  write_file(folder / "app" / "index.html", "<!doctype html><p>hi</p>");
  write_file(folder / "store" / "icon.png", "\x89PNG icon");
  const ChildResult made = run_tamlix({"--pack-app", folder.string()}, clean_env(tmp.path()));
  EXPECT_EQ(made.status, 0) << made.err;
  // The result is the mode's output; standard error keeps only the log.
  EXPECT_EQ(made.err.find("made Demo"), std::string::npos) << made.err;
  EXPECT_EQ(made.err.find("Apps → Local"), std::string::npos) << made.err;
  // The count is the packer's own and is larger than the three files written above, so it can't be
  // worked out from this test's writes alone.
  EXPECT_TRUE(made.out.starts_with("✓ made Demo 1.0.0 (build 1), 6 files, ")) << made.out;
  // The package is named from the manifest's id and version, demo and 1.0.0, and lies beside the
  // app's folder, not in it. The "~" stands for the test's folder, where the same file is read
  // below.
  EXPECT_NE(made.out.find("~/Apps/demo-1.0.0.vapp. Install it below"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("\n  It is in Tamlix → Apps → Local"), std::string::npos) << made.out;
  // A zip archive begins with these two letters.
  EXPECT_EQ(read_all(tmp / "Apps" / "demo-1.0.0.vapp").substr(0, 2), "PK");
  const std::string local = read_all(tmp / "data" / "com.tamlix.app" / "apps" / "local.json");
  EXPECT_NE(local.find("\"how\": \"terminal\""), std::string::npos) << local;

  // Lies beside manifest.json, outside app and store, which is what the refusal names.
  write_file(folder / "notes.txt", "outside");
  const ChildResult refused = run_tamlix({"--pack-app", folder.string()}, clean_env(tmp.path()));
  EXPECT_EQ(refused.status, 1);
  // The refusal too is the mode's result, so its line belongs on standard output and must not
  // appear here.
  EXPECT_EQ(refused.err.find("✗"), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.out.starts_with("✗ the app wasn't made: notes.txt sits outside the folders an app may hold"))
      << refused.out;
}

TEST(Modes, HookWithEmptyArgumentsNeverStartsTheWindow) {
  TempDir tmp;
  // The call names no tool, so the hook has nothing to judge and answers with silence. A window
  // run in the same clean environment would end with status 5, so status 0 also shows that none
  // was tried.
  const ChildResult r = run_tamlix({"--guard-hook"}, clean_env(tmp.path()), "{}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Modes, SafariImportAnswersInANewPrivateFile) {
  TempDir tmp;
  const fs::path answer = tmp / "answer.json";
  // The switch counts anywhere, even after the phone link's.
  ChildResult r = run_tamlix({"--phone-link", "--safari-cookies", "example.com", answer.string()}, clean_env(tmp.path()));
  // The import itself fails here, yet the status is 0: the outcome is told in the answer file, and
  // the status says only that an answer was written.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_all(answer), R"({"result":"failed","why":"Safari is not available on this system"})");
  struct stat st {};
  ASSERT_EQ(::stat(answer.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits: 0600 lets the owner read and write
  // and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An answer file that already exists is never overwritten.
  r = run_tamlix({"--safari-cookies", "example.com", answer.string()}, clean_env(tmp.path()));
  EXPECT_EQ(r.status, 1);
}

TEST(Modes, SafariImportAnswers) {
  struct Case {
    std::string name;
    // Without a value the variable stays unset. A name other than c.binarycookies gives a path
    // where no file is made.
    std::optional<std::string> cookie_file;  // TAMLIX_PASSKEY_COOKIES
    bool readable;
    bool home;
    std::string answer;
  };
  const Case cases[] = {
      {"no home", std::nullopt, true, false, R"({"result":"failed","why":"no home folder"})"},
      {"no file", "missing.binarycookies", true, true,
       R"({"result":"failed","why":"Safari is not available on this system"})"},
      {"a file he cannot be asked about", "c.binarycookies", true, true, R"({"result":"declined"})"},
      {"a file it may not read", "c.binarycookies", false, true, R"({"result":"no_access"})"},
  };
  for (const Case& c : cases) {
    // Taking the permissions away would not stop root, so the no_access answer could not come
    // about.
    if (!c.readable && ::geteuid() == 0) continue;  // root reads every file
    // A new folder for each case, since an answer.json left by the case before would make the next
    // run fail.
    TempDir tmp;
    Env env = clean_env(tmp.path());
    // Removed altogether, unlike the empty HOME in the table of modes above.
    if (!c.home) env.erase("HOME");
    if (c.cookie_file) {
      env["TAMLIX_PASSKEY_COOKIES"] = (tmp / *c.cookie_file).string();
      if (*c.cookie_file == "c.binarycookies") {
        write_all(tmp / *c.cookie_file, "cook");
        // Done after the write, as the file could not be opened for writing afterwards.
        if (!c.readable) fs::permissions(tmp / *c.cookie_file, fs::perms::none);
      }
    }
    const ChildResult r = run_tamlix({"--safari-cookies", "example.com", (tmp / "answer.json").string()}, env);
    // Declined, no access and failed all end with status 0; only the answer's text tells them
    // apart.
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(read_all(tmp / "answer.json"), c.answer) << c.name;
  }
}

TEST(Modes, AWindowRunThatCannotOpenADisplayEndsWithItsStatus) {
  TempDir tmp;
  // No DISPLAY: the window run cannot start; it says why and ends cleanly.
  const ChildResult r = run_tamlix({}, clean_env(tmp.path()));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("could not open the app: no X11 display could be opened"), std::string::npos) << r.err;
  // The right status and sentence could still come with a crash on the way out, so the log is also
  // searched for an uncaught exception and sanitizer reports.
  for (const char* bad : {"terminate called", "runtime error", "AddressSanitizer", "still running after"})
    EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
}
