/*
 * Checks which operations each window may call, and how the opener, the shell commands and file
 * reads narrow what a grant allows. A call is looked up by operation and window name first; the
 * scoped command and path checks then judge the arguments themselves. Refusals are compared as
 * whole texts, so rewording a message breaks these tests.
 */
#include "frontend/permissions.hpp"

#include <gtest/gtest.h>

using namespace tamlix::frontend;

namespace {

// Asks about each operation in the table as a page of the app's own (the last argument is true),
// so the result is how many of them the window holds.
std::size_t granted_to(std::string_view window) {
  std::size_t n = 0;
  for (const auto& [op, grants] : permission_authority().grants)
    if (check_service_call(permission_authority(), op, window, true)) ++n;
  return n;
}

}  // namespace

TEST(Permissions, EachWindowHoldsItsOwnOperations) {
  EXPECT_EQ(permission_authority().grants.size(), 103u);
  EXPECT_EQ(granted_to("main"), 102u);
  EXPECT_EQ(granted_to("popup"), 95u);
  EXPECT_EQ(granted_to("purchase-sheet-7"), 93u);
  // A sheet is known by the start of its name, dash included: nothing after the dash still gives
  // 93, while "purchase-sheet" gives 0.
  EXPECT_EQ(granted_to("purchase-sheet-"), 93u);
  for (const char* none : {"purchase-sheet", "main2", "popup-x", "drawer-1", ""}) EXPECT_EQ(granted_to(none), 0u) << none;

  const auto& a = permission_authority();
  // An outside page inside the main window holds nothing.
  EXPECT_EQ(check_service_call(a, "app|version", "main", false).error(), "Command app|version not allowed by ACL");
  EXPECT_EQ(check_service_call(a, "window|close", "main", true).error(), "Command window|close not allowed by ACL");
  EXPECT_TRUE(check_service_call(a, "window|close", "purchase-sheet-1", true));
  EXPECT_FALSE(check_service_call(a, "fs|read_text_file", "popup", true));
  EXPECT_FALSE(check_service_call(a, "fs|write_text_file", "main", true));
  EXPECT_FALSE(check_service_call(a, "opener|open_url", "purchase-sheet-1", true));
  auto shell = check_service_call(a, "shell|execute", "main", true);
  ASSERT_TRUE(shell);
  EXPECT_TRUE(shell->front().command_scope);
}

TEST(Permissions, TheOpenerOpensAddressesOfFourSchemesAndNoPath) {
  for (const char* ok : {"https://example.com/x", "http://a", "mailto:a@b.c", "tel:+1234"}) EXPECT_TRUE(check_open_url(ok)) << ok;
  EXPECT_EQ(check_open_url("file:///etc/passwd").error(), "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(check_open_url("javascript:alert(1)", "firefox").error(),
            "Not allowed to open url javascript:alert(1) with firefox");
  EXPECT_EQ(check_open_path("/home/o/Dovrin/HQ").error(), "Not allowed to open path /home/o/Dovrin/HQ");
}

TEST(Permissions, OnlyTheAllowListsGitRunsAndItsArgumentsAreChecked) {
  // Arguments are matched by position. Positions 0, 2 and 3 are fixed words, so the empty strings
  // there come out as -C, log and --date=iso-strict; 1, 4 and 5 are the caller's and are checked.
  auto log = scoped_command("git-log", {"", "/home/o/p", "", "", "--format=%H", "--since=2026-01-01"});
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(*log, (std::vector<std::string>{"git", "-C", "/home/o/p", "log", "--date=iso-strict", "--format=%H",
                                            "--since=2026-01-01"}));
  EXPECT_EQ(*scoped_command("git-version", {}), (std::vector<std::string>{"git", "--version"}));
  EXPECT_EQ(scoped_command("rm", {}).error(), "Scoped command rm not found");
  EXPECT_EQ(scoped_command("git-log", {"", "relative", "", "", "--format=%H", "--since=x"}).error(),
            "Scoped command argument at position 1 was found, but failed regex validation ^/[^\\x00]+$");
  // Position 5 is missing here too, but the empty format at position 4 is reported first.
  EXPECT_EQ(scoped_command("git-log", {"", "/p", "", "", "--format="}).error(),
            "Scoped command argument at position 4 was found, but failed regex validation ^--format=[^\\x00]+$");
  EXPECT_EQ(scoped_command("git-log", {"", "/p", "", "", "--format=%H"}).error(),
            "Scoped command argument at position 5 must match regex validation ^--since=[^\\x00]+$ but it was not "
            "found");
}

TEST(Permissions, FileReadsStayInTheirScope) {
  PathScope files = file_scope("/home/o");
  EXPECT_TRUE(check_file_path(files, "/home/o/Dovrin/notes.md"));
  EXPECT_EQ(check_file_path(files, "/home/o/Tamlix/x/.env").error(), "forbidden path: /home/o/Tamlix/x/.env");
  EXPECT_FALSE(check_file_path(files, "/srv/HQ/notes.md"));
  // Granting a folder changes this scope object at once, so the path refused above now passes.
  files.allow_folder("/srv/HQ");
  EXPECT_TRUE(check_file_path(files, "/srv/HQ/notes.md"));
}
