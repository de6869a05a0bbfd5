/*
 * Checks how sign-in codes are found in free text, blacked out of it, and cut out of what someone
 * pastes. Finding and redacting work on any text, while the paste functions return either the bare
 * code or a sentence telling the user what to copy instead.
 */
#include "brain_setup/auth_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamlix::brain_setup {
namespace {

// The shortest tail that makes a code after "4/0"; the row with 29 characters is turned down.
const std::string thirty(30, 'a');

TEST(AuthCode, GoogleCodesAndCallbackAddressesAreFoundInAnyText) {
  // The rows cover both edges of a code: a letter right before the 4 rules it out, a bracket does
  // not, and the slash may be written %2f or %2F. In a callback address an eight-character code is
  // enough.
  struct Case {
    std::string text;
    bool found;
  } cases[] = {
      {"here: 4/0" + thirty, true},
      {"here: 4/0" + std::string(29, 'a'), false},
      {"x4/0" + thirty, false},
      {"4%2f0" + thirty, true},
      {"(4%2F0" + thirty + ")", true},
      {"see https://x.example/oauth/cb?state=1&code=01234567", true},
      {"see https://x.example/callback?code=01234567&x=1", true},
      {"see https://x.example/login?code=0123456", false},
      {"see https://x.example/oauth?code=012345", false},
      {"plain words only", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_auth_code(c.text), c.found) << c.text;
  const std::string code = "4/0" + std::string(40, 'Q');
  EXPECT_EQ(redact_auth_codes("see " + code + " now"), "see [sign-in code] now");
  EXPECT_EQ(redact_auth_codes("nothing here"), "nothing here");
  // A span is its start and the place just past its end: the first code starts at 2 and is 3 + 30
  // = 33 long, so it ends at 35.
  const auto spans = auth_code_candidates("a 4/0" + thirty + " b 4/0" + thirty);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0], std::make_pair(std::size_t{2}, std::size_t{35}));
}

TEST(AuthCode, APasteComesDownToTheCodeItsLoginTakes) {
  // The state from the address is joined to the code with a #; without a state the code stands
  // alone.
  EXPECT_EQ(pasted_viviro_code("https://any.example/cb?code=AbC123xyz9&state=S7").value(), "AbC123xyz9#S7");
  EXPECT_EQ(pasted_viviro_code("https://any.example/cb?code=AbC123xyz9").value(), "AbC123xyz9");
  EXPECT_EQ(pasted_viviro_code(std::string(2048, 'k')).value().size(), 2048u);
  // 2048 characters is the longest code taken, one more is refused.
  EXPECT_EQ(pasted_viviro_code(std::string(2049, 'k')).error(),
            "That doesn't look like the whole code. On Viviro's page press Copy Code, then paste here.");
  EXPECT_FALSE(pasted_viviro_code("123456789"));
  // The escaped slash is decoded, so a code copied out of an address bar matches the plain one.
  EXPECT_EQ(pasted_google_code("4%2F0AbCdEfGh12").value(), "4/0AbCdEfGh12");
  EXPECT_EQ(pasted_google_code("https://codeassist.example/done?code=4%2f0Ab_12345&scope=x").value(), "4/0Ab_12345");
  EXPECT_EQ(pasted_google_code("4/0 with space").error(),
            "That has characters a Google code doesn't. On Google's page press Copy, then paste here.");
  EXPECT_FALSE(looks_like_waiting_code("Xk3pQ9zLm2Tq")) << "no sign-in waits for a code";
}

}  // namespace
}  // namespace tamlix::brain_setup
