/*
 * Calls the send_text tool through the browser tool dispatcher and checks that it fails with a
 * fixed sentence. The confirm and guard hooks would both say yes, but they count their calls, so
 * the test also shows that neither is reached.
 */
#include <gtest/gtest.h>

#include "browser_tools/dispatcher.hpp"
#include "text_send/text_send.hpp"

namespace tamlix::text_send {
namespace {

TEST(SendText, SaysTextingIsNotAvailableAndAsksNobody) {
  browser_tools::DrawerOps ops = browser_tools::surface_without_drawer();
  int asked = 0;
  ops.confirm_step = [&](const browser_tools::ConfirmRequest&) {
    ++asked;
    return browser_tools::ConfirmAnswer::allowed;
  };
  ops.guard_for_turn = [&](const guards::OutwardAction&) -> Result<guards::GuardAnswer> {
    ++asked;
    return guards::GuardAnswer{guards::Verdict::allow, "", "model"};
  };
  // Captures `ops` by reference, so it must outlive the call.
  ops.send_text_call = [&ops](const core::json::Json& args) { return send_text_tool(ops, args); };
  const auto answer = browser_tools::call_browser_tool(
      "send_text", *core::json::parse_text(R"({"to":"+49 30 1234567","message":"hi"})"), ops);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "texting isn't available here");
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace tamlix::text_send
