// The start-up failure report and the search path with the tool folders first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guards/startup.hpp"

using tamlix::guards::path_entries_without;
using tamlix::guards::path_with_tool_folders;

TEST(Startup, PathEntriesWithout) {
  struct Case {
    std::string path;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"/a::/b:/a", {"/b"}},
      {"", {}},
      {":::", {}},
      {"/c", {}},
      {"/a/:/b:/c/:/usr/bin", {"/a/", "/b", "/c/", "/usr/bin"}},  // only exact matches go
      {"/usr/bin:/b:/usr/bin", {"/usr/bin", "/b", "/usr/bin"}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_entries_without(c.path, "/a", "/c"), c.want) << c.path;
}

TEST(Startup, ToolFoldersStandFirstAndOnce) {
  EXPECT_EQ(path_with_tool_folders("/usr/bin:/tools/one:/bin::/tools/two", "/tools/one", "/tools/two"),
            "/tools/one:/tools/two:/usr/bin:/bin");
  EXPECT_EQ(path_with_tool_folders("", "/x", "/y"), "/x:/y");
}

TEST(Startup, FailureReportEndsWithStatusFive) {
  EXPECT_EXIT(tamlix::guards::startup_failed("the window layer is missing"), testing::ExitedWithCode(5),
              "TAMLIX_DEBUG could not open the app: the window layer is missing\n"
              "TAMLIX_DEBUG crash note: Tamlix could not open: Something went wrong while Tamlix was starting\\. "
              "Your work is safe\\. Try opening it again; if this keeps happening, restart your computer\\.\n");
}
