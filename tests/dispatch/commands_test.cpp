#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/commands.hpp"
#include "dispatch/commands.hpp"
#include "dispatch/handler.hpp"
#include "dispatch/origin_gate.hpp"
#include "support.hpp"
#include "support/test_support.hpp"

namespace tamlix::dispatch {
namespace {

using core::json::Json;
using core::Call;
using core::CommandTable;

namespace fs = std::filesystem;
using test::Answer;
using test::ScopedEnv;
using test::TempDir;
using test::write_all;

// The registered commands, called the way a page calls them, in a home and
// data folder of their own.
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    core::register_core_commands(table);
    register_dispatch_commands(table);
    fs::create_directories(data);
  }

  std::shared_ptr<Answer> call(const std::string& name, Json args = Json::object()) {
    auto answer = std::make_shared<Answer>();
    core::Call c = test::page_call(name, std::move(args), answer);
    static const std::vector<std::string> own = own_origins_for("tamlix-ui");
    if (!check_invoke_origin(c, table, own)) c.responder.reject("unknown");
    EXPECT_TRUE(answer->wait()) << name;
    return answer;
  }

  test::IsolatedHome home;
  TempDir& tmp = home.tmp;
  fs::path data = home.data;
  core::CommandTable table;
};

TEST_F(Commands, EveryCommandOfTheAreaIsInTheTableOnceAndWaitsOnlyOnThePool) {
  // Only commands that never wait on a lock, a child, the network or a large
  // file run on the main thread.
  const std::vector<std::string> on_main = {"get_settings", "home_folder", "now_unix", "stale_after_secs", "phone_status",
                                            "set_glass_tint"};
  const std::vector<std::string> on_pool = {
      "set_settings",       "phone_set",          "phone_set_public",     "phone_set_access",
      "phone_trust_network", "phone_forget_network", "phone_new_link",     "phone_check_access",
      "phone_apns_add",     "phone_apns_clear",   "phone_set_lan_road",   "phone_firewall",
      "phone_firewall_fix"};
  for (const auto& name : on_main) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs, core::Runs::main) << name;
  }
  for (const auto& name : on_pool) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs, core::Runs::pool) << name;
  }
  EXPECT_EQ(table.size(), on_main.size() + on_pool.size());
  EXPECT_TRUE(table.duplicates().empty());
}

TEST_F(Commands, TheHomeFolderIsTheOneTheProgramRunsWith) {
  test::ScopedEnv other("HOME", (tmp / "someone").string());
  auto got = call("home_folder");
  ASSERT_FALSE(got->error) << *got->error;
  EXPECT_EQ(got->value, Json((tmp / "someone").string()).dump());
}

TEST_F(Commands, SettingsGoAndComeBackAsTheirRecord) {
  auto saved = call("set_settings", {{"settings", {{"hq_root", "/srv/HQ"}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}}});
  ASSERT_EQ(saved->value, "null") << saved->error.value_or("");
  auto got = call("get_settings");
  ASSERT_TRUE(got->value) << got->error.value_or("");
  auto json = *core::json::parse_text(*got->value);
  EXPECT_EQ(json["hq_root"], "/srv/HQ");
  EXPECT_EQ(json["theme"], "dark");
  EXPECT_EQ(got->value->find('\n'), std::string::npos);

  EXPECT_EQ(call("set_settings", {{"settings", {{"hq_root", "/srv/HQ"}}}})->error,
            "invalid args `settings` for command `set_settings`: missing field `tamlix_root`");
}

TEST_F(Commands, GlassTintReadsFourNumbersAndChangesNothing) {
  EXPECT_EQ(call("set_glass_tint", {{"r", 0.1}, {"g", 2}, {"b", -1}, {"a", 0.5}})->value, "null");
  EXPECT_EQ(call("set_glass_tint", {{"r", 0.1}, {"g", 0.2}, {"b", 0.3}})->error,
            "invalid args `a` for command `set_glass_tint`: command set_glass_tint missing required key a");
  EXPECT_EQ(call("set_glass_tint", {{"r", "red"}, {"g", 0}, {"b", 0}, {"a", 0}})->error,
            "invalid args `r` for command `set_glass_tint`: invalid type: string \"red\", expected f64");
}

TEST_F(Commands, PhoneCommandsAnswerTheirRecords) {
  auto status = call("phone_set_public", {{"url", "Phone.Example.com"}});
  ASSERT_TRUE(status->value) << status->error.value_or("");
  auto json = *core::json::parse_text(*status->value);
  EXPECT_EQ(json["public_address"], "https://phone.example.com");
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "running", "url", "public", "overlay", "qr_svg", "error", "port",
                                            "public_address", "access_set", "apns_key", "apns_phones", "lan_road",
                                            "lan_open", "home_networks", "this_network", "managed", "tunnel", "away",
                                            "walled_own", "road", "phone_app", "seen"}));
  EXPECT_EQ(call("phone_set_public")->value.has_value(), true);  // no url: the address is cleared
  EXPECT_EQ(call("phone_apns_clear")->value, "null");
  EXPECT_EQ(call("phone_check_access")->error, "no service token saved");

}


}  // namespace
}  // namespace tamlix::dispatch
