#include "dispatch/origin_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamlix::dispatch {
namespace {

const std::vector<std::string> kGateOrigins = own_origins_for("tamlix-ui");

struct GateCase {
  const char* what;
  std::string label;
  std::optional<std::string> origin;
  bool top_frame;
  std::optional<std::string> url;
  GateVerdict verdict;
};

TEST(OriginGate, DecidesEachCallerAndFailsClosed) {
  const std::string ours = "tamlix-ui://localhost";
  const std::optional<std::string> page = "tamlix-ui://localhost/index.html";
  const GateCase cases[] = {
      {"our main page", "main", ours, true, page, GateVerdict::pass},
      {"the web form of our host name means nothing here", "popup", "https://tamlix-ui.localhost", true, page,
       GateVerdict::foreign_origin},
      {"plain http web form", "main", "http://tamlix-ui.localhost", true, page, GateVerdict::foreign_origin},
      {"spaces around our origin", "main", "  tamlix-ui://localhost\t", true, page, GateVerdict::pass},
      {"our origin in other letter case", "main", "Tamlix-UI://localhost", true, page, GateVerdict::foreign_origin},
      {"another site", "main", "https://example.com", true, page, GateVerdict::foreign_origin},
      {"our scheme on another host", "main", "tamlix-ui://evil", true, page, GateVerdict::foreign_origin},
      {"no Origin header", "main", std::nullopt, true, page, GateVerdict::foreign_origin},
      {"Origin with a control byte", "main", "tamlix-ui://localhost\x01", true, page, GateVerdict::foreign_origin},
      {"Origin with a non-ASCII byte", "main", "tamlix-ui://localhost\xc3\xa9", true, page, GateVerdict::foreign_origin},
      {"a frame inside our page", "main", ours, false, page, GateVerdict::foreign_origin},
      {"an app's card frame in our page", "main", "zorvapp://notes", false, page, GateVerdict::foreign_origin},
      {"a sandboxed card frame's opaque origin", "main", "null", false, page, GateVerdict::foreign_origin},
      {"the label vapp- itself", "vapp-", ours, true, page, GateVerdict::installed_app},
      {"an app's window", "vapp-notes", ours, true, page, GateVerdict::installed_app},
      {"an app's background page", "vappbg-notes", ours, true, page, GateVerdict::installed_app},
      {"an app view", "appview-1", ours, true, page, GateVerdict::installed_app},
      {"a checkout page", "checkout-42", ours, true, page, GateVerdict::installed_app},
      {"vapp without the dash", "vapp", ours, true, page, GateVerdict::pass},
      {"vappbg without the dash", "vappbg", ours, true, page, GateVerdict::pass},
      {"appview without the dash", "appview", ours, true, page, GateVerdict::pass},
      {"checkout alone", "checkout", ours, true, page, GateVerdict::pass},
      {"an app label beats a missing Origin", "vapp-x", std::nullopt, false, std::nullopt, GateVerdict::installed_app},
      {"a view showing an app's page", "drawer-3", ours, true, "zorvapp://notes/index.html", GateVerdict::installed_app},
      {"an app page by path", "drawer-3", ours, true, "zorvapp://localhost/notes/x", GateVerdict::installed_app},
      {"zorvapp with an invalid id", "main", ours, true, "zorvapp://Not_An_Id/", GateVerdict::pass},
      {"unknown address still checks the Origin", "main", "https://example.com", true, std::nullopt, GateVerdict::foreign_origin},
  };
  for (const auto& c : cases) {
    CallOrigin call{c.label, std::nullopt, c.top_frame, std::nullopt};
    if (c.origin) call.origin = *c.origin;
    if (c.url) call.current_url = *c.url;
    EXPECT_EQ(judge_call_origin(call, kGateOrigins), c.verdict) << c.what;
  }
}

TEST(OriginGate, NoOwnOriginsRefusesEverything) {
  CallOrigin call{"main", std::string_view("tamlix-ui://localhost"), true, std::nullopt};
  EXPECT_EQ(judge_call_origin(call, {}), GateVerdict::foreign_origin);
}

TEST(OriginGate, AppAddresses) {
  EXPECT_EQ(app_url("zorvapp://notes/index.html"), "notes");
  EXPECT_EQ(app_url("zorvapp://app.localhost/notes/index.html"), "notes");
  EXPECT_EQ(app_url("zorvapp:///my-app/x"), "my-app");
  EXPECT_EQ(app_url("zorvapp://-bad/"), std::nullopt);
  EXPECT_EQ(app_url("https://notes/index.html"), std::nullopt);
  EXPECT_EQ(app_url("not an address"), std::nullopt);
  EXPECT_TRUE(is_valid_app_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_app_id(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_app_id("a-"));
  EXPECT_FALSE(is_valid_app_id(""));
}

}  // namespace
}  // namespace tamlix::dispatch
