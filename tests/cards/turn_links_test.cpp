#include "cards/turn_links.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cards/links_shown.hpp"

using namespace tamlix::cards;
using tamlix::core::Turn;
using tamlix::test::shown;
using Json = nlohmann::ordered_json;

namespace {

std::string call(const std::string& id, const std::string& name, Json input) {
  Json line = {{"type", "assistant"},
               {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}};
  return line.dump();
}

std::string result(const std::string& id, Json content, Json is_error = false) {
  Json line = {{"type", "user"},
               {"message",
                {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", is_error}, {"content", content}}})}}}};
  return line.dump();
}

}  // namespace

TEST(TurnToolLinks, FilesWrittenAndEdited) {
  std::vector<tamlix::core::TurnLink> links;
  EXPECT_TRUE(turn_tool_links(links, call("t1", "Write", {{"file_path", "/hq/site/Tour.HTML"}})));
  EXPECT_TRUE(turn_tool_links(links, call("t2", "Edit", {{"file_path", ""}, {"notebook_path", "/hq/a.ipynb"}})));
  EXPECT_TRUE(turn_tool_links(links, call("t3", "MultiEdit", {{"file_path", "/a/x.txt, ~/b/y.txt"}})));
  EXPECT_TRUE(turn_tool_links(links, call("t4", "Edit", {{"file_path", "/a/x.txt, rel/y.txt"}})));
  EXPECT_FALSE(turn_tool_links(links, call("t5", "Write", {{"file_path", "/hq/Log/Briefs/b.md"}})));
  EXPECT_FALSE(turn_tool_links(links, call("t6", "Write", {{"file_path", "Log/Briefs/b.md"}})));
  // The same file again (same kind, target and label) is no new link, whatever its verb.
  EXPECT_FALSE(turn_tool_links(links, call("t7", "Edit", {{"file_path", "/hq/site/Tour.HTML"}})));
  EXPECT_FALSE(turn_tool_links(links, call("t8", "Read", {{"file_path", "/x/y.txt"}})));
  EXPECT_EQ(shown(links),
            "html|Tour.HTML|/hq/site/Tour.HTML|wrote|t1\n"
            "file|a.ipynb|/hq/a.ipynb|edited|t2\n"
            "file|x.txt|/a/x.txt|edited|t3\n"
            "file|y.txt|~/b/y.txt|edited|t3\n"
            "file|y.txt|/a/x.txt, rel/y.txt|edited|t4\n");
}

TEST(TurnToolLinks, FailedCallsTakeTheirLinksAway) {
  std::vector<tamlix::core::TurnLink> links;
  ASSERT_TRUE(turn_tool_links(links, call("t1", "Write", {{"file_path", "/a/one.txt"}})));
  ASSERT_TRUE(turn_tool_links(links, call("t2", "Write", {{"file_path", "/a/two.txt"}})));
  EXPECT_FALSE(turn_tool_links(links, result("t1", "boom", "true")));  // a string is not true
  EXPECT_EQ(links.size(), 2u);
  EXPECT_TRUE(turn_tool_links(links, result("t1", "boom", true)));
  EXPECT_FALSE(turn_tool_links(links, result("t1", "boom", true)));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].target, "/a/two.txt");
}

TEST(TurnToolLinks, AlreadyRunningKeepsOnlyDispatchedProjects) {
  std::vector<tamlix::core::TurnLink> links;
  std::string command =
      "~/HQ/.viviro/scripts/project.sh atlas 'fix the map' && ~/HQ/.viviro/scripts/project.sh pong 'faster' && "
      "queue.sh add 'follow up'";
  ASSERT_TRUE(turn_tool_links(links, call("b1", "Bash", {{"command", command}})));
  ASSERT_EQ(links.size(), 3u);
  Json parts = Json::array({{{"type", "text"}, {"text", "ALREADY RUNNING: pong"}},
                            {{"type", "text"}, {"text", "DISPATCHED | run 7 | team /Users/me/code/Atlas/ | ok"}}});
  EXPECT_TRUE(turn_tool_links(links, result("b1", parts)));
  EXPECT_EQ(shown(links),
            "project|fix the map|atlas||b1\n"
            "queue|follow up|||b1\n");
  EXPECT_EQ(dispatched_teams("x DISPATCHED | team C:\\w\\Pong\\\nDISPATCHED | no team\n"), std::vector<std::string>{"pong"});
}

TEST(TurnToolLinks, LinesThatAreNotToolCalls) {
  std::vector<tamlix::core::TurnLink> links;
  for (const char* line : {"tool_use but no json", R"({"type":"assistant","message":{"content":"tool_use"}})",
                           R"({"type":7,"message":{"content":[]}, "x":"tool_use"})", R"(["tool_use"])",
                           R"({"type":"system","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/a"}}]}})"})
    EXPECT_FALSE(turn_tool_links(links, line)) << line;
  EXPECT_TRUE(links.empty());
}

TEST(TurnToolLinks, TheListHoldsTwelveFromToolCalls) {
  std::string stream;
  for (int i = 0; i < 14; ++i) stream += call("w" + std::to_string(i), "Write", {{"file_path", "/f/" + std::to_string(i) + ".txt"}}) + "\r\n";
  stream += result("w0", "no", true);
  auto links = turn_links_of(stream);
  ASSERT_EQ(links.size(), 11u);  // 12 taken, then the failed first call's removed
  EXPECT_EQ(links.front().target, "/f/1.txt");
}

TEST(TurnLinks, AddTurnLinkDuplicates) {
  std::vector<tamlix::core::TurnLink> links;
  EXPECT_TRUE(tamlix::core::add_turn_link(links, tamlix::core::TurnLink{"file", "a", "/x", "", ""}));
  EXPECT_TRUE(tamlix::core::add_turn_link(links, tamlix::core::TurnLink{"file", "b", "/x", "", ""}));    // empty ids never match
  EXPECT_FALSE(tamlix::core::add_turn_link(links, tamlix::core::TurnLink{"file", "a", "/x", "edited", "t9"}));
  EXPECT_TRUE(tamlix::core::add_turn_link(links, tamlix::core::TurnLink{"file", "c", "/x", "", "t1"}));
  EXPECT_FALSE(tamlix::core::add_turn_link(links, tamlix::core::TurnLink{"file", "d", "/x", "", "t1"}));  // same call, same place
}

TEST(TurnLinks, StorageLink) {
  const std::pair<const char*, const char*> lines[] = {{"dovrin", "Open Settings → Storage to free up space"},
                                                       {"owner", "Open Settings → Storage"},
                                                       {"dovrin", "Settings > Storage"},
                                                       {"dovrin", "SETTINGS → STORAGE"}};
  std::vector<Turn> turns;
  for (const auto& [role, text] : lines) {
    Turn t;
    t.role = role;
    t.text = text;
    turns.push_back(std::move(t));
  }
  storage_link(turns);
  storage_link(turns);
  ASSERT_EQ(turns[0].links.size(), 1u);
  EXPECT_EQ(shown(turns[0].links), "storage|Free up space|||\n");
  EXPECT_TRUE(turns[1].links.empty());
  EXPECT_TRUE(turns[2].links.empty());
  EXPECT_EQ(turns[3].links.size(), 1u);
}

TEST(TurnLinks, PageLink) {
  const struct {
    const char* address;
    const char* want;
  } cases[] = {
      {"https://www.www.example.com/a", "web|example.com|https://www.www.example.com/a|open|\n"},
      {"http://localhost:4321/tour?x=1", "web|localhost:4321|http://localhost:4321/tour?x=1|open|\n"},
      {"https://", ""},
      {"HTTPS://example.com", ""},
      {"file:///Users/me/My%20Site/index.html", "html|index.html|/Users/me/My Site/index.html|open|\n"},
      {"file://server/share/x.html", ""},
      {"mailto:me@example.com", ""},
      {"http:", ""},
  };
  for (const auto& c : cases) {
    auto link = tamlix::core::page_link(c.address);
    EXPECT_EQ(link ? shown({*link}) : "", c.want) << c.address;
  }
}

TEST(TurnLinks, ShellText) {
  const struct {
    tamlix::core::TurnLink link;
    bool want;
  } cases[] = {
      {{"project", "build $SLUG", "atlas", "", ""}, true},
      {{"project", "build", "`pick`", "", ""}, true},
      {{"dispatch", "brief", "$D/b.md", "", ""}, true},
      {{"dispatch", "a ${X}", "b.md", "", ""}, true},
      {{"project", "costs $5", "atlas", "", ""}, false},
      {{"project", "costs $ 5 or $", "atlas", "", ""}, false},
      {{"queue", "$HOME", "", "", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_has_shell_text(c.link), c.want) << c.link.label << " " << c.link.target;
}

