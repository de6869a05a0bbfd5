#pragma once
// Messages answered at once beside a running turn: an instant reflex, or a
// short plain question put to a separate read-only Viviro run of at most 90 s.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::turn {

enum class QuickKind { reflex = 0, question = 1 };

struct QuickTry {
  bool taken = false;
  std::uint64_t turn_id = 0;
};
QuickTry quick_lane_try(std::string_view text, const std::optional<std::string>& ask_id);

bool quick_lane_picture_note(std::string_view text);
std::string without_attachment_lines(std::string_view text);
std::optional<std::string> picture_question_kind(std::string_view text);

// Whether a message would be a quick question (the question test alone).
bool passes_question_test(std::string_view message);

}  // namespace tamlix::turn
