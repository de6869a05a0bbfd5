/*
 * Checks the path of an invitation: Sam's call writes Bob into the plan on the hub and answers
 * with a code, and the account server, if it takes the invite, puts the same code in Bob's inbox.
 * A delivery that fails still counts as a success, with the reason beside the code. One long test
 * walks through this in order, since the plan, the sign-in and the server carry over from step to
 * step.
 */
#include "collab/invites.hpp"

#include <gtest/gtest.h>

#include "account/account_client.hpp"
#include "collab/shared_hub.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test_hub::git_out;
using test_hub::SharedHub;

class Invites : public SharedHub {
 protected:
  // Reads the plan from main in the bare hub and not from a clone, so it shows what was really
  // pushed; empty if the plan can't be read.
  std::optional<Plan> hub_plan() {
    auto plan = read_collab_plan(git_out(hub, {"show", fmt::format("main:{}", PLAN_PATH)}));
    if (!plan) return std::nullopt;
    return std::move(*plan);
  }
};

TEST_F(Invites, TheCodeIsAnsweredWhetherOrNotTheServerTakesIt) {
  // Signed out: the plan names Bob and the code comes back all the same.
  auto unsent = collab_invite(home.data, sam, home.tmp.path(), " Bob@Example.com ");
  ASSERT_TRUE(unsent) << unsent.error();
  EXPECT_EQ((*unsent)["sent"], false);
  EXPECT_EQ((*unsent)["why"], "signed out of your Tamlix account");
  auto invite = hub_invite_code((*unsent)["code"].get<std::string>());
  ASSERT_TRUE(invite) << invite.error();
  EXPECT_EQ(invite->hub, hub.string());
  EXPECT_EQ(invite->from.email, "sam@example.com");
  const auto plan = hub_plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->members.back().email, "bob@example.com");
  EXPECT_GT(plan->members.back().invited, 0);
  EXPECT_EQ(collab_invite(home.data, sam, home.tmp.path(), "SAM@example.com").error(), "that's the one who shared it");
  EXPECT_EQ(collab_invite(home.data, sam, home.tmp.path(), "bob@").error(), "that doesn't look like an email address");

  fs::create_directories(tmp / "server");
  test::PortService server{"account-server", {(tmp / "port").string(), (tmp / "log").string(), (tmp / "server").string()}};
  ASSERT_TRUE(server.started());
  test::ScopedEnv url{"TAMLIX_ACCOUNT_URL", server.origin()};
  test::ScopedEnv list{"TAMLIX_LIST_URL", server.origin() + "/list"};
  // The signup also signs Sam in under home.data, which is what lets the next invite from the same
  // data folder be sent.
  ASSERT_TRUE(account::account_signup_request(home.data, "sam@example.com", "correct horse", "Sam", false));
  auto sent = collab_invite(home.data, sam, home.tmp.path(), "bob@example.com");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["sent"], true);
  EXPECT_TRUE((*sent)["why"].is_null());

  // Bob's inbox on his own computer holds it; the broken entry is left out.
  const fs::path bobs_data = tmp / "bob-data";
  ASSERT_TRUE(account::account_signup_request(bobs_data, "bob@example.com", "battery staple", "Bob", false));
  const auto inbox = collab_inbox(bobs_data);
  ASSERT_EQ(inbox.size(), 1u) << inbox.dump();
  EXPECT_EQ(inbox[0]["from"], "Sam");
  EXPECT_EQ(inbox[0]["project"], "Desert Run");
  EXPECT_EQ(inbox[0]["code"], (*sent)["code"]);
  EXPECT_TRUE(delete_invite(bobs_data, inbox[0]["id"].get<std::string>()));

  // A file of this name in the server's folder makes it turn invites away.
  test::write_file(tmp / "server/invites-off", "");
  auto off = collab_invite(home.data, sam, home.tmp.path(), "cy@example.com");
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["why"], "Tamlix's invite inbox isn't switched on yet: send them the code");
  // The log is read last so that it covers the requests above.
  EXPECT_EQ(test::read_all(tmp / "log").find("\"exposed\": true"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::collab
