#pragma once
// The block of a Decision's real material, read from disk in the very turn,
// that goes before the owner's question about it, so the assistant answers
// from the record and not from memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lists/asks.hpp"

namespace tamlix::lists {

struct WhyRecommend {
  std::string question;
  std::optional<std::string> reason;
  std::optional<std::string> recommendation;
};
// The words cut at "Why it matters:" and "Recommend:"; the later piece wins
// when a label repeats, an empty piece is passed over.
WhyRecommend split_why_recommend(std::string_view words);

// The full path of an existing brief under HQ's Log/Briefs/ that a word of
// the text names; words that climb out or name nothing are passed over.
std::optional<std::filesystem::path> find_filed_brief(const std::filesystem::path& hq, std::string_view text);

// The text to send: the owner's message unchanged without an id, else the
// Decision's block (or a not-found block), a line feed, and the message.
std::string ask_followup_brief(const std::filesystem::path& hq, const std::optional<std::string>& ask_id, std::string_view message,
                               const AsksSources& sources);

}  // namespace tamlix::lists
