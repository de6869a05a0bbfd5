/*
 * Checks that page_script has text for eight known names and none for an unknown one, and how
 * sign_in_host combines its flag, the URL and a caller's host test.
 */
#include <gtest/gtest.h>

#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"

namespace tamlix::browser_tools {
namespace {

TEST(PageRead, TheScriptsAndTheSignInTest) {
  for (const char* name : {"snapshot", "find", "pip", "notify", "new-tab", "passkey", "health", "first-frame"})
    EXPECT_FALSE(page_script(name).empty()) << name;
  EXPECT_TRUE(page_script("nothing").empty());
  auto never = [](std::string_view) { return false; };
  EXPECT_TRUE(sign_in_host(true, "https://example.com/", never));
  EXPECT_TRUE(sign_in_host(false, "https://x.accounts.google.com/y", never));
  EXPECT_FALSE(sign_in_host(false, "https://example.com/", never));
  // The callback is handed the bare host, without scheme or slash. A file URL has no host, so even
  // a callback that accepts everything leaves the result false.
  EXPECT_TRUE(sign_in_host(false, "http://bank.example/", [](std::string_view h) { return h == "bank.example"; }));
  EXPECT_FALSE(sign_in_host(false, "file:///x", [](std::string_view) { return true; }));
}

}  // namespace
}  // namespace tamlix::browser_tools
