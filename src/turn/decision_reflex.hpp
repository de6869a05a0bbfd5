#pragma once
// "Put that on my Decisions card": her last question is filed as an open
// Decision at once, without a brain turn, and she says so.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::turn {

// The row text of a Decision: her question with its context (and
// " Recommend: " with her recommendation), flattened so it cannot open or
// close the row's comment, cut to 1,200 characters.
std::string decision_row_text(std::string_view decision, const std::optional<std::string>& recommendation);

// Her whole reply when the message asks to file her last question on the
// Decisions card (filed, already there, or why it did not reach the card);
// none when it is not such a request or there is nothing of hers to file,
// so the caller goes on with its chain.
std::optional<std::string> file_decision_reflex(const std::filesystem::path& data_folder,
                                                const std::filesystem::path& hq_root, std::string_view message);

}  // namespace tamlix::turn
