#pragma once
// The fixed sections of a turn's per-turn block, filled by the turn context
// builder and the queue section.
#include <string>
#include <vector>

namespace tamlix::context {

struct TurnContext {
  std::string time_line;
  std::string status_line;
  std::string queue_line;
  std::vector<std::string> queue_rows;
  std::string asks_line;
  std::vector<std::string> asks_rows;
  std::string todo_line;
  std::vector<std::string> todo_rows;
  std::string message_sections;
  std::string fallback_note;
  std::string conversation;
};

}  // namespace tamlix::context
