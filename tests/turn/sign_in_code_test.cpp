#include <gtest/gtest.h>

#include "brain_setup/auth_fixture.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {
namespace {

using std::chrono::seconds;

class WaitingSignIn : public brain_setup::test_auth::AuthTest {};

// While Viviro's sign-in waits for the code from its page, a message that is
// that code alone is neither sent to her nor held.
TEST_F(WaitingSignIn, AMessageShapedLikeTheAwaitedCodeIsRefused) {
  EXPECT_TRUE(refuse_sign_in_code("Xk3pQ9zLm2Tq").has_value()) << "no sign-in waits yet";
  order(R"(["viviro"])");
  ASSERT_EQ(brain_setup::auth_sign_in_command({"viviro", std::nullopt}).value()["kind"], "browser");
  ASSERT_TRUE(test::eventually([] {
    auto v = brain_setup::cli_sign_in_view(core::Brain::viviro);
    return v && v->stage == core::SignInStage::waiting_for_code;
  }, seconds(10)));
  EXPECT_EQ(refuse_sign_in_code(" Xk3pQ9zLm2Tq ").error(), sign_in_code_sentence);
  EXPECT_TRUE(refuse_sign_in_code("thanks, done").has_value());
  EXPECT_TRUE(refuse_sign_in_code("hi").has_value());
}

}  // namespace
}  // namespace tamlix::turn
