// The design tools' prompt answers in design-mcp.json.
#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "guards/design_mcp_state.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using tamlix::core::DesignTool;
using tamlix::guards::read_design_file;
using tamlix::guards::read_design_mcp_state;
using tamlix::guards::write_design_mcp_state;
using State = std::map<std::string, std::string>;

TEST(DesignMcpState, DeclineThenInstall) {
  TempDir tmp;
  const auto folder = tmp / "data";
  EXPECT_TRUE(read_design_mcp_state(folder).empty());
  write_design_mcp_state(folder, DesignTool::unity, "declined");
  EXPECT_EQ(read_design_mcp_state(folder), (State{{"unity", "declined"}}));
  EXPECT_EQ(read_all(folder / "design-mcp.json"), "{\n  \"asked\": {\n    \"unity\": \"declined\"\n  }\n}");
  write_design_mcp_state(folder, DesignTool::blender, "tried");
  write_design_mcp_state(folder, DesignTool::unity, "installed");
  EXPECT_EQ(read_design_mcp_state(folder), (State{{"blender", "tried"}, {"unity", "installed"}}));
  EXPECT_EQ(read_all(folder / "design-mcp.json"),
            "{\n  \"asked\": {\n    \"blender\": \"tried\",\n    \"unity\": \"installed\"\n  }\n}");
}

TEST(DesignMcpState, UnusableFilesReadAsEmptyAndAreOverwritten) {
  const std::string cases[] = {
      "not json",
      "{\"asked\": {\"unity\": \"declined\"}, \"asked\": {}}",
      "{\"asked\": {\"unity\": 3}}",
      "[1, 2]",
      "{\"asked\": {\"unity\": \"declined\"}} trailing",
  };
  for (const std::string& text : cases) {
    TempDir tmp;
    write_all(tmp / "design-mcp.json", text);
    EXPECT_TRUE(read_design_mcp_state(tmp.path()).empty()) << text;
    write_design_mcp_state(tmp.path(), DesignTool::unreal, "declined");
    EXPECT_EQ(read_design_mcp_state(tmp.path()), (State{{"unreal", "declined"}})) << text;
  }
}

TEST(DesignMcpState, OtherKeysAndByteOrderMarks) {
  TempDir tmp;
  write_all(tmp / "design-mcp.json", "\xef\xbb\xbf{\"other\": 1, \"asked\": {\"blender\": \"declined\"}}");
  EXPECT_EQ(read_design_mcp_state(tmp.path()), (State{{"blender", "declined"}}));
}

TEST(DesignMcpState, ReadDesignFile) {
  TempDir tmp;
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain é", "plain é"},
      {"\xef\xbb\xbfwith mark", "with mark"},
      {std::string("\xff\xfeh\0\xe9\0", 6), "h\xc3\xa9"},
      {std::string("\xfe\xff\0h\xd8\x3d\xde\x00", 8), "h\xf0\x9f\x98\x80"},
      {std::string("\xff\xfe\x00\xd8", 4), std::nullopt},  // a lone surrogate
      {std::string("\xff\xfeh", 3), std::nullopt},         // half a code unit
      {"bad \xff", std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    const auto file = tmp / ("f" + std::to_string(i++));
    write_all(file, c.bytes);
    EXPECT_EQ(read_design_file(file), c.text) << i;
  }
  EXPECT_EQ(read_design_file(tmp / "missing"), std::nullopt);
  EXPECT_EQ(read_design_file(tmp.path()), std::nullopt);
  write_all(tmp / "big", std::string(32 * 1024 * 1024 + 1, 'a'));
  EXPECT_EQ(read_design_file(tmp / "big"), std::nullopt);
}

TEST(DesignMcpState, AFailedWriteIsDropped) {
  TempDir tmp;
  write_all(tmp / "file", "x");
  write_design_mcp_state(tmp / "file" / "below", DesignTool::unity, "declined");  // cannot make the folder
  EXPECT_TRUE(read_design_mcp_state(tmp / "file" / "below").empty());
}
