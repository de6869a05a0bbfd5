#pragma once
// The plain words and icon the windows show for one step of a turn.
#include <string>
#include <string_view>

namespace tamlix::runs {

struct PlainStep {
  std::string words;  // at most 48 characters
  std::string icon;
};

// The words trimmed, and past 48 characters cut to 47 and "…".
PlainStep plain_step_copied(std::string_view icon, std::string_view words);

// A step as the windows show it: the engine's own notes ("note") by their
// detail, a tool call by its tool's name.
PlainStep plain_step(std::string_view kind, std::string_view name, std::string_view detail);

}  // namespace tamlix::runs
