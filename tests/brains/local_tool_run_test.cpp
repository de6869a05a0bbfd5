// The endpoint brains' file tools carried out on real files in a temporary
// folder, with the owner's home and data folder pointed there too.
#include "brains/local_tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brains/local_tools.hpp"
#include "guards/secret_guard.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

class LocalToolRun : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path home = root / "home";
  fs::path data = root / "share/com.tamlix.app";
  fs::path work = root / "work";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", (root / "share").string()};
  ScopedEnv config_env{"TAMLIX_CONFIG_DIR", data.string()};
  LocalToolSecrets secrets{data, home};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(work);
  }

  // The result, or "error: " and the error text, as the model reads it.
  std::string run(const std::string& tool, const Json& args, const fs::path& path) {
    auto r = run_local_tool(tool, args, path, secrets);
    return r ? *r : "error: " + r.error();
  }
};

TEST_F(LocalToolRun, ListsFoldersCaseInsensitively) {
  write_file(work / "b", "");
  write_file(work / "A", "");
  fs::create_directory(work / "c");
  fs::create_directory_symlink(work / "c", work / "d");
  EXPECT_EQ(run("list_dir", Json::object(), work), work.string() + " (4 entries)\nA\nb\nc/\nd");

  fs::create_directory(work / "many");
  for (int i = 0; i < 501; ++i) write_file(work / "many" / fmt::format("f{:03}", i), "");
  const std::string many = run("list_dir", Json::object(), work / "many");
  EXPECT_TRUE(many.starts_with((work / "many").string() + " (501 entries)\nf000\n")) << many.substr(0, 80);
  EXPECT_TRUE(many.ends_with("\nf499\n…"));
  fs::remove(work / "many/f500");
  EXPECT_TRUE(run("list_dir", Json::object(), work / "many").ends_with("\nf499"));
  EXPECT_TRUE(run("list_dir", Json::object(), work / "none").starts_with("error: " + (work / "none").string() + ": "));
}

TEST_F(LocalToolRun, PagesAFile) {
  std::string text;
  for (int i = 1; i <= 5000; ++i) text += fmt::format("line {}\n", i);
  write_file(work / "big.txt", text);
  write_file(work / "empty.txt", "");
  const fs::path big = work / "big.txt";
  struct Case {
    Json args;
    int first, last;
    std::string note;
  };
  const std::vector<Case> cases = {
      {Json::object(), 1, 2000, "… 5000 lines in all; pass offset 2001 to read on\n"},
      {{{"offset", 4001}}, 4001, 5000, ""},
      {{{"limit", 10000}}, 1, 4000, "… 5000 lines in all; pass offset 4001 to read on\n"},
      {{{"offset", 0}, {"limit", 0}}, 1, 1, "… 5000 lines in all; pass offset 2 to read on\n"},
      {{{"offset", -3}, {"limit", "9"}}, 1, 2000, "… 5000 lines in all; pass offset 2001 to read on\n"},
      {{{"offset", 4999}, {"limit", 2}}, 4999, 5000, ""},
      {{{"offset", 6000}}, 0, -1, ""},
  };
  for (const Case& c : cases) {
    std::string want;
    for (int n = c.first; n <= c.last; ++n) want += fmt::format("{:>5}\tline {}\n", n, n);
    EXPECT_EQ(run("read_file", c.args, big), want + c.note) << c.args.dump();
  }
  EXPECT_EQ(run("read_file", {{"offset", 7}, {"limit", 1}}, big), "    7\tline 7\n… 5000 lines in all; pass offset 8 to read on\n");
  EXPECT_EQ(run("read_file", Json::object(), work / "empty.txt"), (work / "empty.txt").string() + " is empty");
  EXPECT_EQ(run("read_file", Json::object(), work), "error: " + work.string() + " is a folder; use list_dir");
}

TEST_F(LocalToolRun, WritesAndEdits) {
  const fs::path f = work / "new/deeper/notes.md";
  EXPECT_EQ(run("write_file", {{"content", "a\nb\n"}}, f), "created " + f.string() + " (2 lines)");
  EXPECT_EQ(read_all(f), "a\nb\n");
  EXPECT_EQ(run("write_file", {{"content", "x\r\ny"}}, f), "replaced " + f.string() + " (2 lines)");
  EXPECT_EQ(run("edit_file", {{"old_text", "y"}, {"new_text", "z"}}, f), "edited " + f.string());
  EXPECT_EQ(read_all(f), "x\r\nz");

  struct Case {
    std::string tool;
    Json args;
    fs::path path;
    std::string want;
  };
  fs::create_symlink(f, work / "link.md");
  const std::vector<Case> cases = {
      {"write_file", Json::object(), f, "error: content is required"},
      {"write_file", {{"content", 5}}, f, "error: content is required"},
      {"write_file", {{"content", std::string(read_file_max_bytes + 1, 'a')}}, f,
       "error: that is too much to write in one file here"},
      {"write_file", {{"content", "x"}}, work, "error: " + work.string() + " is a folder"},
      {"write_file", {{"content", "x"}}, work / "link.md",
       "error: " + (work / "link.md").string() + " is a link; not written through"},
      {"edit_file", {{"new_text", "a"}}, f, "error: old_text is required"},
      {"edit_file", {{"old_text", "a"}}, f, "error: new_text is required"},
      {"edit_file", {{"old_text", "q"}, {"new_text", "a"}}, f,
       "error: old_text is not in " + f.string() + "; read_file it and copy the text exactly"},
      {"frob", Json::object(), f,
       "error: there is no tool frob; the tools are read_file, list_dir, find_files, search_files, write_file, "
       "edit_file"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.tool, c.args, c.path), c.want) << c.tool << " " << c.args.dump().substr(0, 60);
  EXPECT_EQ(read_all(f), "x\r\nz");

  const fs::path exact = work / "exact.txt";
  EXPECT_EQ(run("write_file", {{"content", std::string(read_file_max_bytes, 'a')}}, exact),
            "created " + exact.string() + " (1 lines)");
  EXPECT_EQ(fs::file_size(exact), read_file_max_bytes);
}

TEST_F(LocalToolRun, FindsFilesWithoutEnteringSkippedFolders) {
  write_file(work / "README.md", "");
  write_file(work / "docs/b.md", "");
  write_file(work / "docs/a.md", "");
  write_file(work / "docs/z/c.md", "");
  write_file(work / "alpha/d.md", "");
  write_file(work / ".git/e.md", "");
  write_file(work / "node_modules/f.md", "");
  write_file(work / ".hidden/g.md", "");
  write_file(work / "build/h.md", "");
  write_file(work / "notes.txt", "");
  fs::create_symlink(work / "README.md", work / "link.md");
  const auto p = [&](const char* rel) { return (work / rel).string(); };
  EXPECT_EQ(run("find_files", {{"name", " *.MD "}}, work),
            fmt::format("{}\n{}\n{}\n{}\n{}", p("README.md"), p("alpha/d.md"), p("docs/b.md"), p("docs/a.md"),
                        p("docs/z/c.md")));
  EXPECT_EQ(run("find_files", {{"name", "*.pdf"}}, work), "no file named like *.pdf under " + work.string());
  EXPECT_EQ(run("find_files", {{"name", "  "}}, work), "error: name is required");
  EXPECT_EQ(run("find_files", {{"name", "x"}}, work / "notes.txt"), "error: " + p("notes.txt") + " is not a folder");

  for (int i = 0; i < 250; ++i) write_file(work / "lots" / fmt::format("m{:03}.log", i), "");
  const std::string lots = run("find_files", {{"name", ".log"}}, work / "lots");
  EXPECT_EQ(std::count(lots.begin(), lots.end(), '\n'), 199);
  EXPECT_TRUE(lots.starts_with((work / "lots/m249.log").string()));
}

TEST_F(LocalToolRun, SearchesFilesAndFolders) {
  write_file(work / "a.md", "One TODO here\nnothing\n");
  write_file(work / "b.txt", "todo in text\n");
  write_file(work / "sub/c.md", "later: todo\n");
  EXPECT_EQ(run("search_files", {{"text", " TODO "}, {"glob", "*.md"}}, work),
            fmt::format("{}:1: One TODO here\n{}:1: later: todo", (work / "a.md").string(),
                        (work / "sub/c.md").string()));
  EXPECT_EQ(run("search_files", {{"text", "todo"}}, work / "b.txt"), (work / "b.txt").string() + ":1: todo in text");
  EXPECT_EQ(run("search_files", {{"text", "Gone"}}, work / "b.txt"), "no match for Gone in " + (work / "b.txt").string());
  EXPECT_EQ(run("search_files", {{"text", "Gone"}}, work), "no match for Gone under " + work.string());
  EXPECT_EQ(run("search_files", {{"text", " \t"}}, work), "error: text is required");
  EXPECT_EQ(run("search_files", {{"text", "x"}}, work / "none"), "error: " + (work / "none").string() + " is not a folder");

  std::string many;
  for (int i = 0; i < 150; ++i) many += "hit\n";
  write_file(work / "many/x1.txt", many);
  write_file(work / "many/x2.txt", many);
  const std::string hits = run("search_files", {{"text", "hit"}}, work / "many");
  EXPECT_EQ(std::count(hits.begin(), hits.end(), '\n'), 199);
}

TEST_F(LocalToolRun, SecretFilesAndPrivateKeysAreRefused) {
  write_file(data / "brain-keys.json", "{\"openai\":\"sk-secret\"}");
  write_file(home / ".ssh/id_ed25519", "PRIVATE KEY");
  write_file(home / "keys/id_rsa", "PRIVATE KEY");
  write_file(work / "ok.txt", "sk-secret mentioned\n");
  fs::create_symlink(data / "brain-keys.json", work / "innocent.txt");
  const std::string secret = "error: " + std::string(guards::secret_message);
  struct Case {
    std::string tool;
    Json args;
    fs::path path;
    std::string want_start;
  };
  const std::vector<Case> cases = {
      {"read_file", Json::object(), data / "brain-keys.json", secret},
      {"read_file", Json::object(), work / "innocent.txt", secret},
      {"edit_file", {{"old_text", "a"}, {"new_text", "b"}}, data / "brain-keys.json", secret},
      {"read_file", Json::object(), home / ".ssh/id_ed25519", "error: " + (home / ".ssh/id_ed25519").string() +
                                                                  " is one of his private keys"},
      {"list_dir", Json::object(), home / ".ssh", "error: " + (home / ".ssh").string() + " is one of his private keys"},
      {"write_file", {{"content", "x"}}, home / "keys/id_rsa", "error: " + (home / "keys/id_rsa").string()},
      // Not a secret file, but inside the running program's data folder.
      {"write_file", {{"content", "{}"}}, data / "settings.json", "error: Tamlix"},
  };
  for (const Case& c : cases) {
    const std::string got = run(c.tool, c.args, c.path);
    EXPECT_TRUE(got.starts_with(c.want_start)) << c.tool << " " << c.path << ": " << got;
  }
  EXPECT_EQ(read_all(data / "brain-keys.json"), "{\"openai\":\"sk-secret\"}");
  EXPECT_EQ(read_all(home / "keys/id_rsa"), "PRIVATE KEY");
  EXPECT_FALSE(fs::exists(data / "settings.json"));

  // A search over the folders that hold them never shows their text.
  EXPECT_EQ(run("search_files", {{"text", "sk-secret"}}, data), "no match for sk-secret under " + data.string());
  EXPECT_EQ(run("search_files", {{"text", "private key"}}, home), "no match for private key under " + home.string());
  EXPECT_EQ(run("find_files", {{"name", "id_"}}, home), "no file named like id_ under " + home.string());
  EXPECT_EQ(run("search_files", {{"text", "sk-secret"}}, work), (work / "ok.txt").string() + ":1: sk-secret mentioned");
}

TEST_F(LocalToolRun, FailsClosedWhenTheCheckCannotBeMade) {
  write_file(work / "ok.txt", "fine\n");
  for (const LocalToolSecrets& unknown : {LocalToolSecrets{std::nullopt, home}, LocalToolSecrets{data, std::nullopt},
                                          LocalToolSecrets{fs::path(), home}}) {
    auto r = run_local_tool("read_file", Json::object(), work / "ok.txt", unknown);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Tamlix cannot tell here which files are secret")) << r.error();
    EXPECT_FALSE(run_local_tool("write_file", {{"content", "x"}}, work / "w.txt", unknown));
  }
  EXPECT_FALSE(fs::exists(work / "w.txt"));
  EXPECT_EQ(run("read_file", Json::object(), work / "ok.txt"), "    1\tfine\n");

  const LocalToolSecrets from_env = local_tool_secrets_from_env();
  EXPECT_EQ(from_env.data, data);
  EXPECT_EQ(from_env.home, home);
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_config("TAMLIX_CONFIG_DIR", std::nullopt);
  const LocalToolSecrets none = local_tool_secrets_from_env();
  EXPECT_FALSE(none.home);
  auto r = run_local_tool("read_file", Json::object(), work / "ok.txt", none);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Tamlix cannot tell here which files are secret")) << r.error();
}

}  // namespace
}  // namespace tamlix::brains
