#pragma once
#include "core/command_table.hpp"
#include "demo/history_import.hpp"

namespace tamlix::demo {

// What the demo's commands take from areas above this one.
struct DemoCommandSteps {
  SeedSteps seed;
  // Ends the program with this status (leaving the demo).
  std::function<void(int status)> quit;
};

void register_demo_commands(core::CommandTable& table, DemoCommandSteps steps);

}  // namespace tamlix::demo
