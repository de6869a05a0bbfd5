// `tamlix --phone-link [--on]` through the real program: switching the link on
// in phone.json, and what it prints for the link as this computer would serve it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatch/phone_settings.hpp"
#include "phone/access.hpp"
#include "phone/link_print.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace phone_link_mode {
namespace {

// Printed above the link by a run with --on; the tests cut it off by its length to get the link
// text alone.
const std::string ON = "The phone link is on. Tamlix serves it from its next start (quit and open it again).\n\n";
const std::string OFF =
    "The phone link is off on this computer.\nTurn it on with:  tamlix --phone-link --on\n"
    "(or Settings → Phone on its screen).\n";
// Given to the program through its environment and to the expected text directly, so both name the
// same port.
constexpr std::uint16_t PORT = 9123;

Env env_with_settings(const TempDir& tmp, const fs::path& settings) {
  Env env = clean_env(tmp.path());
  env["TAMLIX_CONFIG_DIR"] = settings.string();
  env["TAMLIX_PHONE_PORT"] = std::to_string(PORT);
  return env;
}

// What the printer shows for phone.json as it stands, on this computer's interfaces.
std::string link_text(const fs::path& settings) {
  // The file is read at the moment of the call, so this has to run after the program has written
  // phone.json. The interfaces and the road's state are taken live, which keeps the expected text
  // right whatever network the machine is on.
  const auto config = tamlix::dispatch::read_phone_config(settings);
  return tamlix::phone::phone_link_text(config, tamlix::phone::interface_addresses(),
                                        tamlix::phone::lan_open_now(config), PORT);
}

TEST(PhoneLinkMode, OffSaysHowToTurnItOn) {
  TempDir tmp;
  // No record, a record switched off although it holds a 64-character token, and a file that is
  // not JSON: all three count as off and none is an error, so the exit status is 0 with nothing on
  // stderr.
  const std::optional<std::string> files[] = {std::nullopt, R"({"enabled": false, "token": ")" + std::string(64, 'a') + "\"}",
                                              "not the record"};
  for (const auto& file : files) {
    const fs::path settings = tmp / "settings";
    // The cases share one TempDir; clearing the folder keeps the case without a file true wherever
    // it stands in the list.
    fs::remove_all(settings);
    if (file) write_file(settings / "phone.json", *file);
    const ChildResult r = run_tamlix({"--phone-link"}, env_with_settings(tmp, settings));
    EXPECT_EQ(r.status, 0) << file.value_or("(none)") << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, OFF) << file.value_or("(none)");
    // Printing changes nothing.
    EXPECT_EQ(fs::exists(settings / "phone.json"), file.has_value());
  }
}

TEST(PhoneLinkMode, OnKeepsALinkTokenAndReplacesAnyOther) {
  const std::string upper(64, 'A');
  struct Case {
    std::string name;
    std::optional<Json> before;  // phone.json, none for a settings folder not made yet
    std::vector<std::string> args;
    bool token_kept;
  };
  // "abc" has to be replaced, while 64 capital letters count as a link token and are kept. The
  // last case also puts another argument between the two switches, so --on is not tied to second
  // place.
  const Case cases[] = {
      {"no settings folder yet", std::nullopt, {"--phone-link", "--on"}, false},
      {"a token that is no link token, with a tunnel",
       Json{{"enabled", false}, {"token", "abc"}, {"public_url", "https://phone.example.com"}, {"push", Json::array({Json{{"k", 1}}})}},
       {"--phone-link", "--on"}, false},
      {"a link token of capitals, the road open, --on later on the line",
       Json{{"enabled", false}, {"token", upper}, {"lan_road", "any"}}, {"--phone-link", "--quiet", "--on"}, true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // Neither level exists in the first case, so switching on has to make the parent folder as
    // well.
    const fs::path settings = tmp / "nested" / "settings";
    if (c.before) write_file(settings / "phone.json", c.before->dump());
    const Env env = env_with_settings(tmp, settings);

    const ChildResult first = run_tamlix(c.args, env);
    ASSERT_EQ(first.status, 0) << c.name << ": " << first.err;
    EXPECT_EQ(first.err, "") << c.name;
    const Json after = Json::parse(read_all(settings / "phone.json"));
    // Without a file the earlier token reads as "", so a freshly made token differs from it and
    // the case expects token_kept to be false.
    const Json before = c.before.value_or(Json::object());
    const std::string token = after.value("token", "");
    EXPECT_TRUE(after.value("enabled", false)) << c.name;
    EXPECT_TRUE(tamlix::dispatch::is_link_token(token)) << c.name << ": " << token;
    EXPECT_EQ(token == before.value("token", ""), c.token_kept) << c.name;
    // The members the switch does not change stay as they were.
    for (const auto& [key, value] : before.items()) {
      if (key == "enabled" || key == "token") continue;
      EXPECT_EQ(after[key], value) << c.name << ": " << key;
    }
    EXPECT_EQ(first.out, ON + link_text(settings)) << c.name;

    // Switching on again keeps the token; printing alone prints the same link.
    const ChildResult again = run_tamlix({"--phone-link", "--on"}, env);
    EXPECT_EQ(again.status, 0) << c.name << ": " << again.err;
    EXPECT_EQ(Json::parse(read_all(settings / "phone.json")).value("token", ""), token) << c.name;
    const ChildResult printed = run_tamlix({"--phone-link"}, env);
    EXPECT_EQ(printed.status, 0) << c.name << ": " << printed.err;
    EXPECT_EQ(printed.out, first.out.substr(ON.size())) << c.name;
  }
}

TEST(PhoneLinkMode, TunnelLinkIsPrintedWithItsCode) {
  TempDir tmp;
  const fs::path settings = tmp / "settings";
  const std::string token(64, 'e');
  // The tunnel address ends in a slash and the expected link has a single slash before p/, so the
  // two have to be joined without doubling it. With no lan_road in the record, the Wi-Fi line has
  // to say closed.
  write_file(settings / "phone.json",
             Json{{"enabled", true}, {"token", token}, {"public_url", "https://phone.example.com/"}}.dump());
  const ChildResult r = run_tamlix({"--phone-link"}, env_with_settings(tmp, settings));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string link = "https://phone.example.com/p/" + token;
  const auto modules = tamlix::phone::qr_modules(link);
  ASSERT_TRUE(modules);
  const std::string code = tamlix::phone::qr_half_blocks(*modules);
  EXPECT_TRUE(r.out.starts_with("Anywhere (his tunnel): " + link + "\nSame Wi-Fi:            closed on this network"))
      << r.out;
  // The ")\n" in front ties the code to the end of the line before it, and the words behind it
  // show that the code is printed whole.
  EXPECT_NE(r.out.find(")\n" + code + "\nScan it with"), std::string::npos) << r.out;
}

TEST(PhoneLinkMode, SwitchingOnThatFailsSaysWhy) {
  TempDir tmp;
  write_all(tmp / "a-file", "");
  // No folder can be made below a regular file, even by root, so the failure does not depend on
  // who runs the test.
  const ChildResult r = run_tamlix({"--phone-link", "--on"}, env_with_settings(tmp, tmp / "a-file" / "settings"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("tamlix --phone-link: could not switch the phone link on: " +
                                (tmp / "a-file" / "settings").string() + ": "))
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace phone_link_mode
