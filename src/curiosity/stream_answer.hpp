#pragma once
// What a finished background run of the Viviro agent said: its final answer,
// its cost and the web searches it made, read from its whole stream-json
// output; and squeeze_clip, which fits a one-line text into a budget.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::curiosity {

struct StreamAnswer {
  std::string answer;
  std::vector<std::string> looked_up;
  std::optional<double> cost_usd;
};

// None when no result line that is not an error gave a text.
std::optional<StreamAnswer> read_stream_answer(std::string_view output);

// White space runs made one space, then at most `n` characters and "…".
std::string squeeze_clip(std::string_view text, std::size_t n);

}  // namespace tamlix::curiosity
