// Brain failure words: sign-in and overload, refused paths, usage limits.
#include "brains/failure_texts.hpp"

#include <gtest/gtest.h>

using namespace tamlix::brains;

// Runs tables of status codes and program output through three classifiers and compares each
// answer with the row's expected value. Sign-in and overload failures come back as the strings
// "401" and "529", refused file operations as a list of paths, and usage limits as a yes or no.
// The tests share no state, and every mismatch prints the text that caused it.
TEST(FailureTexts, SignInAndOverload) {
  struct Case {
    std::uint16_t status;
    std::string text;
    std::optional<std::string> want;
  };
  // Sign-in wording outranks the status: 503 with "you are not logged in" gives "401", while a
  // bare 503 gives "529". A plain 500 is no overload until its text says so, and status 0 leaves
  // the text alone to decide.
  const Case cases[] = {
      {403, "", "401"},
      {401, "whatever", "401"},
      {429, "rate limited", "529"},
      {500, "Server overloaded", "529"},
      {0, "Invalid API Key", "401"},
      {0, "Please provide a valid API key", "401"},
      {0, "API_KEY_INVALID", "401"},
      {503, "you are not logged in", "401"},
      {529, "", "529"},
      {503, "", "529"},
      {500, "internal error", std::nullopt},
      {0, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_brain_auth_error(c.status, c.text), c.want) << c.status << " " << c.text;
}

TEST(FailureTexts, RefusedPaths) {
  using Paths = std::vector<std::string>;
  struct Case {
    std::string output;
    Paths want;
  };
  // Paths come back in order of appearance and without repeats. "/c/Work/a.txt" turns into
  // "C:\Work\a.txt", and doubled backslashes are halved. A bare root such as "C:\" or "/" is
  // dropped, as is the path in cat's refusal.
  const Case cases[] = {
      {"Access to the path 'C:\\Users\\me\\secret.txt' is denied.", {"C:\\Users\\me\\secret.txt"}},
      {"rm: cannot remove /c/Work/a.txt: Permission denied", {"C:\\Work\\a.txt"}},
      {"touch: /etc/hosts: Operation not permitted", {"/etc/hosts"}},
      {"cp: cannot create regular file '/usr/bin/x': Read-only file system", {"/usr/bin/x"}},
      {"touch: /etc/hosts: Operation not permitted\r\nrm: /etc/hosts: Operation not permitted", {"/etc/hosts"}},
      {"Access is denied: C:\\a", {"C:\\a"}},
      {"Access is denied: C:\\", {}},
      {"cat: /etc/passwd: Permission denied", {}},
      {"Access is denied to \"C:\\\\Program Files\\\\App\\\\x.dll\"", {"C:\\Program Files\\App\\x.dll"}},
      {"Access is denied: D:/data/a.txt; and (E:\\b.txt).", {"D:/data/a.txt", "E:\\b.txt"}},
      {"cp a/b/c: Operation not permitted", {}},
      {"mv: //server/share and /tmp/x: Operation not permitted", {"/tmp/x"}},
      {"rm: / : Operation not permitted", {}},
      {"Operation not permitted\nAccess is denied: C:\\x\\y", {"C:\\x\\y"}},
      {"no refusal here /etc/hosts C:\\a\\b", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(permission_denied_paths(c.output), c.want) << c.output;
}

TEST(FailureTexts, UsageLimits) {
  struct Case {
    std::string lower;
    bool want;
  };
  // The caller must lower-case the text first, as the "Usage Limit Reached" row shows. A context
  // or token limit does not count, but it does not end the search either: a daily limit later in
  // the same text still matches.
  const Case cases[] = {
      {"viviro ai usage limit reached|1700000000", true},
      {"5-hour limit reached \u2219 resets 3pm", true},
      {"you've hit your limit \u00b7 resets 11pm", true},
      {"you have reached your monthly limit", true},
      {"error: resource_exhausted", true},
      {"you exceeded your current quota, please check your plan", true},
      {"you've hit your context window limit", false},
      {"you have reached your token limit", false},
      {"you have reached your plan. limit", false},
      {"you have reached your\nlimit", false},
      {"you reached your goal. the limit is far.", false},
      {"you have reached your twelve-hour-long-rolling-window limit", false},
      {"reached your context limit, then reached your daily limit", true},
      {"Usage Limit Reached", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_usage_limit_failure(c.lower), c.want) << c.lower;
}
