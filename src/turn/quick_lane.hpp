#pragma once
// Messages answered at once beside a running turn: an instant reflex, or a
// short plain question put to a separate read-only Viviro run of at most 90 s.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::turn {

enum class QuickKind { reflex = 0, question = 1 };

// Her answer when a message taken beside a turn turned out to be for no
// reflex after all: it is held and goes in after the turn.
inline constexpr std::string_view kHeldAfterAll =
    "that didn't come out as a command after all, so it waits its turn: i'll take it once i'm done.";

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
