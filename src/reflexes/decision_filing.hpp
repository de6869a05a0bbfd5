#pragma once
// Recognising "put that on my Decisions card": the owner's request, her
// last reply in the transcript, and the question (with her recommendation)
// that reply asked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::reflexes {

struct DecisionFilingRequest {
  bool wants_rec = false;  // he asked for her recommendation to go with it
};
// None when the message is not a request to put her last question on the
// Decisions card.
std::optional<DecisionFilingRequest> decision_filing_request(std::string_view message);

// Replies of hers that are her own filing answers; never the thing to file.
inline constexpr std::string_view kFiledPrefix = "on your Decisions card now: ";
inline constexpr std::string_view kAlreadyFiledPrefix = "that's already on your Decisions card: ";

// The newest of the last 40 transcript lines that is hers, not blank and
// not one of her filing answers; none when there is none or the file cannot
// be read.
std::optional<std::string> last_reply_of_hers(const std::filesystem::path& data_folder);

struct DecisionFromReply {
  std::string question;
  std::optional<std::string> recommendation;
};
// The last question her reply asks, with her recommendation when he wants
// it and she gave one; none when the reply asks nothing.
std::optional<DecisionFromReply> decision_from_reply(std::string_view reply, bool wants_rec);

}  // namespace tamlix::reflexes
