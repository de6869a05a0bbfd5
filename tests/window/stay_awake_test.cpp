/*
 * Checks when the program holds off idle sleep, what it logs about it and what the state command
 * answers. A reason text is built from what is in flight, and stay_awake_look compares it with the
 * remembered state to take, keep or release a single hold. The system calls are callbacks here, so
 * the test counts holds and releases itself.
 */
#include "window/stay_awake.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::Result;
using tamlix::test::write_file;

TEST(WindowStayAwake, ReasonTextNamesWhatIsInFlight) {
  EXPECT_FALSE(describe_in_flight({}));
  EXPECT_EQ(describe_in_flight({false, false, 1, false}), "1 dispatch");
  // Reasons are joined in a fixed order, and a count of 0 is left out.
  EXPECT_EQ(describe_in_flight({true, false, 3, false}), "her turn, 3 dispatches");
  EXPECT_EQ(describe_in_flight({true, true, 0, true}), "her turn, a permission card, his phone");
}

TEST(WindowStayAwake, OneHoldFromTheFirstReasonToNothingInFlight) {
  std::vector<std::string> lines;
  int holds = 0, releases = 0;
  bool refuse = false;
  StayAwakeSystem system{
      [&]() -> Result<tamlix::platform::IdleSleepHold> {
        if (refuse) return tamlix::fail("no system bus");
        ++holds;
        return tamlix::platform::IdleSleepHold{7};
      },
      [&](tamlix::platform::IdleSleepHold& h) {
        ++releases;
        h.fd = -1;
      },
      [&](const std::string& l) { lines.push_back(l); },
  };
  StayAwakeState s;
  // The second argument is the off switch. A look that changes nothing logs nothing, and a new
  // reason under a running hold logs "still on" without taking another.
  stay_awake_look(s, false, std::nullopt, system);
  stay_awake_look(s, false, std::string("her turn"), system);
  stay_awake_look(s, false, std::string("her turn"), system);
  stay_awake_look(s, false, std::string("her turn, a permission card"), system);
  stay_awake_look(s, false, std::nullopt, system);
  stay_awake_look(s, false, std::string("1 dispatch"), system);
  stay_awake_look(s, true, std::nullopt, system);
  stay_awake_look(s, true, std::nullopt, system);
  // A refused hold is not remembered as held, so the next look with the same reason tries again
  // and logs again. The refusal returns before the counter, which leaves holds at 2.
  refuse = true;
  stay_awake_look(s, false, std::string("his phone"), system);
  stay_awake_look(s, false, std::string("his phone"), system);
  EXPECT_EQ(holds, 2);
  EXPECT_EQ(releases, 2);
  std::vector<std::string> expected{
      "stay awake: on (her turn)",
      "stay awake: still on (her turn, a permission card)",
      "stay awake: off (nothing in flight)",
      "stay awake: on (1 dispatch)",
      "stay awake: off (switched off in Settings)",
      "stay awake: on (his phone) \xE2\x80\x94 the OS refused the assertion",
      "stay awake: on (his phone) \xE2\x80\x94 the OS refused the assertion",
  };
  EXPECT_EQ(lines, expected);
}

TEST(WindowStayAwake, StateCommandFollowsTheSwitch) {
  tamlix::test::TempDir home;
  tamlix::test::ScopedEnv h("HOME", home.path().string());
  tamlix::test::ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  tamlix::test::ScopedEnv no_override("TAMLIX_CONFIG_DIR", std::nullopt);
  // Without a settings file the feature is on; the stored member is the reverse, so stay_awake_off
  // true gives on false.
  auto on = stay_awake_state();
  EXPECT_EQ(on.dump(), R"({"on":true,"holding":false,"why":null})");
  write_file(home / "share/com.tamlix.app/settings.json", R"({"hq_root":"/nowhere/HQ","tamlix_root":"/nowhere/src","theme":"system","stay_awake_off":true})");
  EXPECT_EQ(stay_awake_state().dump(), R"({"on":false,"holding":false,"why":null})");
}
