/*
 * Pins how a markdown reply is flattened to one plain line and then clipped, so that the limits
 * count characters left after the marks are gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "phone_push/preview.hpp"

namespace tamlix::phone_push {
namespace {

TEST(PushPreview, RepliesBecomeOnePlainLine) {
  struct Case {
    std::string reply;
    std::string preview;
  };
  // Only one list marker is taken off a line, so "- * spaced" keeps its star, while lines of bare
  // marks add no stray space.
  for (const Case& c : std::vector<Case>{
           {"## Plan\n- **Ship** it\n```\ncode\n```", "Plan Ship it code"},
           {"first\r\n\r\n  > quoted `x`  \r\nlast", "first quoted x last"},
           {"***\n---\n#\nkept", "kept"},
           {"<dovrin-card id=1>\nafter\n~~~\ntilde\n~~~", "after tilde"},
           {"-> arrow", "arrow"},
           {"- * spaced", "* spaced"},
           {"", ""},
       })
    EXPECT_EQ(push_preview_text(c.reply), c.preview) << c.reply;
  EXPECT_EQ(push_preview_line("  ## title "), "title");
  // A line with nothing to show is nullopt, not an empty string.
  EXPECT_EQ(push_preview_line("```js"), std::nullopt);
  EXPECT_EQ(push_preview_line(" >>  "), std::nullopt);
}

TEST(PushPreview, ClipsCountCharactersNotBytes) {
  // "hé" is two characters but three bytes; a byte count would split the é.
  EXPECT_EQ(clip_then_ellipsis("héllo", 2), "hé…");
  EXPECT_EQ(clip_then_ellipsis("héllo", 5), "héllo");
  EXPECT_EQ(clip_then_ellipsis("", 0), "");
  const std::string long_reply(500, 'a');
  EXPECT_EQ(clip_then_ellipsis(push_preview_text(long_reply), WEB_PUSH_PREVIEW_CHARS), std::string(180, 'a') + "…");
  EXPECT_EQ(push_body_text(long_reply), std::string(240, 'a') + "…");
  // Exactly 240 characters fit, so no ellipsis is added.
  EXPECT_EQ(push_body_text(std::string(240, 'b')), std::string(240, 'b'));
}

}  // namespace
}  // namespace tamlix::phone_push
