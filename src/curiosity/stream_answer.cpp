/*
 * Walks a run's output one JSON line at a time, gathering web search queries shortened by
 * squeeze_clip and taking answer and cost from result lines, and gives nothing back when no answer
 * was found.
 */
#include "curiosity/stream_answer.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tamlix::curiosity {

std::optional<StreamAnswer> read_stream_answer(std::string_view output) {
  std::optional<std::string> answer;
  std::optional<double> cost;
  std::vector<std::string> looked_up;
  for (std::string_view line : core::split_lines(output)) {
    // Parsing with exceptions off gives a discarded value for a line that is not JSON, so stray
    // output is skipped instead of ending the read.
    auto v = nlohmann::ordered_json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.is_object()) continue;
    auto type = v.find("type");
    if (type == v.end() || !type->is_string()) continue;
    if (*type == "assistant") {
      auto message = v.find("message");
      if (message == v.end() || !message->is_object()) continue;
      auto content = message->find("content");
      if (content == message->end() || !content->is_array()) continue;
      for (const auto& part : *content) {
        if (!part.is_object() || part.value("type", "") != "tool_use" || part.value("name", "") != "WebSearch")
          continue;
        auto input = part.find("input");
        if (input == part.end() || !input->is_object()) continue;
        auto query = input->find("query");
        if (query != input->end() && query->is_string()) looked_up.push_back(squeeze_clip(query->get<std::string>(), 120));
      }
    } else if (*type == "result") {
      if (auto err = v.find("is_error"); err != v.end() && err->is_boolean() && err->get<bool>()) continue;
      auto result = v.find("result");
      // The last result that is not an error wins: answer and cost are both replaced, so one
      // without text also clears an earlier answer.
      answer = result != v.end() && result->is_string() ? std::optional(result->get<std::string>()) : std::nullopt;
      auto c = v.find("total_cost_usd");
      cost = c != v.end() && c->is_number() ? std::optional(c->get<double>()) : std::nullopt;
    }
  }
  if (!answer) return std::nullopt;
  return StreamAnswer{std::move(*answer), std::move(looked_up), cost};
}

std::string squeeze_clip(std::string_view text, std::size_t n) {
  std::string joined = core::split_words(text);
  if (core::char_count(joined) <= n) return joined;
  // The ellipsis comes on top of the budget, so a clipped text is n + 1 characters long.
  return core::first_chars(joined, n) + "…";
}

}  // namespace tamlix::curiosity
