// The endpoint brains' file tools: definitions, paths, stream names and the
// shared file primitives, on real files in a temporary folder.
#include "brains/local_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::read_all;
using test::TempDir;
using test::write_file;

TEST(LocalTools, SixDefinitionsInOrderInTheToolsShape) {
  const Json& tools = local_file_tools();
  ASSERT_EQ(tools.size(), 6u);
  std::vector<std::string> names;
  for (const Json& t : tools) names.push_back(t["function"]["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "list_dir", "find_files", "search_files", "write_file",
                                             "edit_file"}));
  EXPECT_EQ(tools[1].dump(),
            R"({"type":"function","function":{"name":"list_dir","description":"List a folder: its files and folders )"
            R"((folders end in /).","parameters":{"type":"object","properties":{"path":{"type":"string",)"
            R"("description":"default: your working folder"}}}}})");
  EXPECT_EQ(tools[5]["function"]["parameters"].dump(),
            R"({"type":"object","properties":{"path":{"type":"string"},"old_text":{"type":"string"},)"
            R"("new_text":{"type":"string"}},"required":["path","old_text","new_text"]})");
  EXPECT_EQ(tools[0]["function"]["parameters"]["properties"]["offset"].dump(), R"({"type":"integer"})");
}

TEST(LocalTools, PromptNamesTheOtherFoldersOnly) {
  const std::string with = local_tools_prompt("/w/proj", {"/w/proj/", "/w/docs", "/w/more"});
  EXPECT_TRUE(with.starts_with("\n\n---\n\nYou can act on files on his computer with these tools: read_file, "));
  EXPECT_NE(with.find("Your working folder is /w/proj (you may also use /w/docs, /w/more). Use the tools"),
            std::string::npos);
  const std::string alone = local_tools_prompt("/w/proj", {"/w/proj"});
  EXPECT_NE(alone.find("Your working folder is /w/proj. Use the tools"), std::string::npos);
  EXPECT_TRUE(alone.ends_with("cannot run commands or dispatch teams on this brain."));
}

TEST(LocalTools, Kinds) {
  EXPECT_EQ(tool_kind("read_file"), ToolKind::read);
  EXPECT_EQ(tool_kind("search_files"), ToolKind::read);
  EXPECT_EQ(tool_kind("edit_file"), ToolKind::write);
  EXPECT_EQ(tool_kind("Write_file"), ToolKind::unknown);
  EXPECT_EQ(tool_kind("browser_open"), ToolKind::unknown);
}

TEST(LocalTools, ResolvesPaths) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path work = root / "w/proj";
  const fs::path home = root / "home";
  fs::create_directories(work);
  fs::create_directories(home);
  fs::create_directories(root / "real/inner");
  fs::create_directory_symlink(root / "real", work / "link");

  struct Case {
    std::string tool;
    Json args;
    std::string want;  // "!" then the error, or the path
  };
  const std::vector<Case> cases = {
      {"list_dir", Json::object(), work.string()},
      {"find_files", {{"path", "  "}}, work.string()},
      {"read_file", Json::object(), "!path is required"},
      {"write_file", {{"path", 7}}, "!path is required"},
      {"read_file", {{"path", std::string("a\0b", 3)}}, "!that is not a path"},
      {"read_file", {{"path", "~"}}, home.string()},
      {"read_file", {{"path", "~/notes.md"}}, (home / "notes.md").string()},
      {"read_file", {{"path", "~notes"}}, (work / "~notes").string()},
      {"read_file", {{"path", "file://" + (root / "real").string()}}, (root / "real").string()},
      {"read_file", {{"path", "../x.txt"}}, (root / "w/x.txt").string()},
      {"read_file", {{"path", "/../../../etc/../x"}}, "/x"},
      {"read_file", {{"path", "./a/./b/../c"}}, (work / "a/c").string()},
      {"write_file", {{"path", "link/inner/new/f.txt"}}, (root / "real/inner/new/f.txt").string()},
  };
  const ToolPlaces places{work, home};
  for (const Case& c : cases) {
    auto got = resolve_tool_path(c.tool, c.args, places);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got) << c.args.dump();
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got && *got) << c.args.dump();
      EXPECT_EQ(**got, fs::path(c.want)) << c.args.dump();
    }
  }
  auto unknown = resolve_tool_path("shell", Json{{"path", "/x"}}, places);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST(LocalTools, StreamViews) {
  const fs::path p = "/w/a.md";
  EXPECT_EQ(local_tool_args("list_dir", Json::object(), p).input.dump(), R"({"path":"/w/a.md"})");
  auto edit = local_tool_args("edit_file", Json{{"path", "a.md"}, {"old_text", "x"}, {"new_text", 3}}, p);
  EXPECT_EQ(edit.name, "Edit");
  EXPECT_EQ(edit.input.dump(), R"({"file_path":"/w/a.md","old_string":"x","new_string":""})");
  auto write = local_tool_args("write_file", Json{{"content", "hi"}}, std::nullopt);
  EXPECT_EQ(write.name, "Write");
  EXPECT_EQ(write.input.dump(), R"({"file_path":"","content":"hi"})");
  EXPECT_EQ(local_tool_args("find_files", Json{{"name", "*.md"}}, p).input.dump(),
            R"({"path":"/w/a.md","pattern":"*.md"})");
  auto grep = local_tool_args("search_files", Json{{"text", "todo"}}, p);
  EXPECT_EQ(grep.name, "Grep");
  EXPECT_EQ(grep.input.dump(), R"({"path":"/w/a.md","pattern":"todo"})");
  EXPECT_EQ(local_tool_args("read_file", Json::object(), p).name, "Read");
  auto other = local_tool_args("frobnicate", Json{{"z", 1}}, std::nullopt);
  EXPECT_EQ(other.name, "Unknown");
  EXPECT_EQ(other.input.dump(), R"({"z":1})");
}

TEST(LocalTools, ReadsTextUpToTwoMebibytes) {
  TempDir tmp;
  write_file(tmp / "exact", std::string(read_file_max_bytes, 'a'));
  write_file(tmp / "over", std::string(read_file_max_bytes + 1, 'a'));
  write_file(tmp / "nul", std::string("ab\0cd", 5));
  write_file(tmp / "bad", "caf\xe9!");
  auto exact = read_file_text(tmp / "exact");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), read_file_max_bytes);
  EXPECT_EQ(read_file_text(tmp / "over").error(), (tmp / "over").string() + " is 2097153 bytes, too big to read here");
  EXPECT_EQ(read_file_text(tmp / "nul").error(), (tmp / "nul").string() + " is not a text file");
  EXPECT_EQ(read_file_text(tmp / "bad").value(), "caf\xef\xbf\xbd!");
  EXPECT_EQ(read_file_text(tmp.path()).error(), tmp.path().string() + " is a folder; use list_dir");
  const auto missing = read_file_text(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((tmp / "none").string() + ": No such file")) << missing.error();
}

TEST(LocalTools, EditsExactlyOnePlace) {
  TempDir tmp;
  struct Case {
    std::string before, old_text, new_text;
    std::string want;  // the answer
    std::string after;
  };
  const fs::path f = tmp / "f.txt";
  const std::string p = f.string();
  const std::vector<Case> cases = {
      {"one two one", "one", "1", "old_text appears 2 times in " + p + "; include more around it so it is one",
       "one two one"},
      {"aaa", "aa", "b", "edited " + p, "ba"},
      {"hello world", "world", "", "edited " + p, "hello "},
      {"hello", "bye", "x", "old_text is not in " + p + "; read_file it and copy the text exactly", "hello"},
      {"hello", "", "x", "old_text is empty; use write_file to make a new file", "hello"},
      {std::string("a\0b", 3), "a", "x", p + " is not a text file", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    test::write_all(f, c.before);
    auto got = edit_once(f, c.old_text, c.new_text);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.before;
    EXPECT_EQ(read_all(f), c.after) << c.before;
  }
  fs::create_symlink(f, tmp / "link.txt");
  test::write_all(f, "hello");
  EXPECT_EQ(edit_once(tmp / "link.txt", "hello", "x").error(), (tmp / "link.txt").string() +
                                                                   " is a link; not written through");
  EXPECT_EQ(read_all(f), "hello");
  EXPECT_TRUE(refuse_link(tmp / "missing"));
}

TEST(LocalTools, SearchesTheLinesOfOneFile) {
  TempDir tmp;
  const std::string long_line = "  needle " + std::string(491, 'x') + "  ";
  write_file(tmp / "a.txt", "First LINE\r\nthe Beta and ALPHA\nalpha only\n" + long_line + "\n");
  write_file(tmp / "bin", std::string("needle\0", 7));
  write_file(tmp / "bad", "needle caf\xe9\n");
  const std::string a = (tmp / "a.txt").string();

  std::vector<std::string> lines;
  search_file_lines(tmp / "a.txt", "alpha beta", lines);
  EXPECT_EQ(lines, std::vector<std::string>{a + ":2: the Beta and ALPHA"});
  lines.clear();
  search_file_lines(tmp / "a.txt", "gamma", lines);
  search_file_lines(tmp / "a.txt", "line", lines);
  EXPECT_EQ(lines, std::vector<std::string>{a + ":1: First LINE"});
  lines.clear();
  search_file_lines(tmp / "a.txt", "needle", lines);
  search_file_lines(tmp / "bin", "needle", lines);
  search_file_lines(tmp / "bad", "caf", lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], a + ":4: needle " + std::string(240 - 7, 'x'));
  EXPECT_EQ(lines[1], (tmp / "bad").string() + ":1: needle caf\xef\xbf\xbd");

  std::string many;
  for (int i = 0; i < 300; ++i) many += "hit\n";
  write_file(tmp / "many", many);
  lines.assign(5, "x");
  search_file_lines(tmp / "many", "hit", lines);
  EXPECT_EQ(lines.size(), search_max_lines);
}

TEST(LocalTools, NamePatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"*.md", "README.MD", true}, {"*.md", "README.MD.bak", false}, {"read", "xREADme", true},
      {"a*b*c", "axbyc", true},    {"a*b*c", "axcyb", false},        {"*", "anything", true},
      {"a**c", "abc", true},       {"ab*", "xab", false},            {"*b*", "abc", true},
      {"ab*ba", "aba", false},     {"Ä*", "äx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(name_matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(LocalTools, SubFoldersAndFolderTest) {
  TempDir tmp;
  fs::create_directories(tmp / "d1");
  fs::create_directories(tmp / "d2");
  write_file(tmp / "f", "x");
  fs::create_directory_symlink(tmp / "d1", tmp / "l");
  fs::create_symlink(tmp / "f", tmp / "lf");
  fs::directory_iterator listing(tmp.path());
  std::vector<std::string> found;
  while (auto d = next_sub_folder(listing)) found.push_back(d->filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"d1", "d2", "l"}));
  EXPECT_TRUE(is_dir_path(tmp / "l"));
  EXPECT_FALSE(is_dir_path(tmp / "lf"));
  EXPECT_FALSE(is_dir_path(tmp / "none"));
  EXPECT_EQ(canonical_or_same(tmp / "none/x"), tmp / "none/x");
}

}  // namespace
}  // namespace tamlix::brains
