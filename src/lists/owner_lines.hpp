#pragma once
// Sorting the lines a report leaves for the owner (a chore he must do, a
// thing to try, a question, or none of these), and telling whether two
// Action Item texts say the same thing. Fixed word lists, no settings.
#include <set>
#include <string>
#include <string_view>

namespace tamlix::lists {

enum class OwnerLineKind { chore = 0, try_it = 1, question = 2, unclear = 3 };

OwnerLineKind owner_line_kind(std::string_view line);

// The text lower-cased, its runs of letters and digits joined by single spaces.
std::string normal_words(std::string_view text);
// The stems of its words of five or more characters.
std::set<std::string> word_stems(std::string_view text);
// Equal normal words, or at least three quarters of the smaller stem set (of
// three or more) found in the other.
bool same_item_words(std::string_view a, std::string_view b);

}  // namespace tamlix::lists
