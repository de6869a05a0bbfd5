#include "window/stay_awake.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/threads.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"

namespace tamlix::window {
namespace {

struct Look {
  bool switched_off = false;
  std::optional<std::filesystem::path> hq;
};

Look read_look() {
  Look look;
  auto home = core::home_dir();
  auto data = core::app_config_dir();
  if (!data) return look;
  auto settings = core::load_settings(*data, home);
  look.switched_off = settings.stay_awake_off;
  if (!settings.hq_root.empty()) look.hq = std::filesystem::path(settings.hq_root);
  return look;
}

}  // namespace

InFlight in_flight_snapshot(const std::optional<std::filesystem::path>& hq) {
  // The turn engine's busy flag, the permission gate's waiting question, the
  // live runs under HQ and the phone link's last request each add their part
  // here; none of those parts of the program is built yet, so nothing counts.
  (void)hq;
  return InFlight{};
}

std::optional<std::string> describe_in_flight(const InFlight& s) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (s.turn) add("her turn");
  if (s.permission_card) add("a permission card");
  if (s.dispatches > 0) add(fmt::format("{} dispatch{}", s.dispatches, s.dispatches == 1 ? "" : "es"));
  if (s.phone) add("his phone");
  if (text.empty()) return std::nullopt;
  return text;
}

void stay_awake_look(StayAwakeState& state, bool switched_off, const std::optional<std::string>& reason,
                     const StayAwakeSystem& system) {
  if (switched_off || !reason) {
    if (state.holding) {
      system.release(state.hold);
      state.holding = false;
      system.write_line(
          fmt::format("stay awake: off ({})", switched_off ? "switched off in Settings" : "nothing in flight"));
    }
    return;
  }
  if (state.holding) {
    if (*reason != state.last_reason) {
      system.write_line(fmt::format("stay awake: still on ({})", *reason));
      state.last_reason = *reason;
    }
    return;
  }
  auto held = system.hold();
  if (held) {
    state.hold = *held;
    state.holding = true;
  }
  system.write_line(fmt::format("stay awake: on ({}){}", *reason, held ? "" : " \xE2\x80\x94 the OS refused the assertion"));
  state.last_reason = *reason;
}

void stay_awake_loop() {
  StayAwakeSystem system{
      [] { return platform::hold_idle_sleep("Tamlix", "Tamlix: Dovrin is working"); },
      [](platform::IdleSleepHold& hold) { platform::release_idle_sleep(hold); },
      [](const std::string& line) { core::debug_line(line); },
  };
  StayAwakeState state;
  do {
    auto look = read_look();
    std::optional<std::string> reason;
    if (!look.switched_off) reason = describe_in_flight(in_flight_snapshot(look.hq));
    stay_awake_look(state, look.switched_off, reason, system);
  } while (core::sleep_unless_quitting(std::chrono::seconds(10)));
}

nlohmann::ordered_json stay_awake_state() {
  auto look = read_look();
  std::optional<std::string> why;
  if (!look.switched_off) why = describe_in_flight(in_flight_snapshot(look.hq));
  nlohmann::ordered_json answer;
  answer["on"] = !look.switched_off;
  answer["holding"] = why.has_value();
  answer["why"] = why ? nlohmann::ordered_json(*why) : nlohmann::ordered_json(nullptr);
  return answer;
}

}  // namespace tamlix::window
