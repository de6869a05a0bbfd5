#pragma once
// Requests the program can answer at once without a brain: the time and the
// date; and the small word tests the context uses (is the message about the
// page in front of him, is it a shopping question).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::turn {

struct ActWord {
  std::string word;
  std::string lower;
};
std::vector<ActWord> act_words(std::string_view message);

// The position after the opening phrase that follows the wake words, and what
// the phrase may open.
struct WakeOpening {
  std::size_t after = 0;
  bool app = false;
  bool site = false;
  bool project = false;
};
std::optional<WakeOpening> strip_wake_words(const std::vector<ActWord>& words);

// 1 to 12 words, an opening phrase that may open a project, and a word after it.
bool could_be_act_request(std::string_view message);

// Whether the message (1 to 12 words, wake words and "please" aside) asks for the time or the date.
bool is_clock_request(std::string_view message);

// Her answer to an act request, or none. `now` is Unix seconds.
std::optional<std::string> act_reflex_reply(std::string_view message, std::int64_t now);

bool is_about_page(const std::vector<std::string>& message_words, const std::vector<std::string>& page_words);
bool is_shopping_question(std::string_view message);

}  // namespace tamlix::turn
