#pragma once
// Antigravity's pre-tool hook: the tool call it hands over on standard input
// is put in the guards' shape, checked, and answered with one decision line.
#include <optional>
#include <string>

#include "guards/guard.hpp"

namespace tamlix::brains {

// Where the hook's guards look: the data folder, the run folder and the home
// folder, each none when unset or empty.
struct GeminiHookPlaces {
  std::optional<std::string> config;
  std::optional<std::string> run;
  std::optional<std::string> home;
};

// The decision line (without its line feed) for one hook input.
std::string gemini_hook_decision_for(const guards::HookInput& input, const GeminiHookPlaces& places);

// The `--brain-adapter agy-hook` mode: reads standard input and the
// environment, writes the decision line. Always 0.
int gemini_hook_main();

}  // namespace tamlix::brains
