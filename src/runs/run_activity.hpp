#pragma once
// The text shapers of the run views: the gist of a browser tool's answer, the
// click lines worth showing, a waiting line's kept part, and step labels.
// Pure functions, so every view cuts and trims the same way.
#include <optional>
#include <string>
#include <string_view>

#include "runs/plain_step.hpp"

namespace tamlix::runs {

// The first line of a browser tool's answer, without what follows
// ". The page is now", trimmed and without the dots at its end.
std::optional<std::string> page_answer_gist(const std::optional<std::string>& answer);

// The gist only when it says what was clicked: longer than 6 bytes and
// beginning with "Clicked".
std::optional<std::string> clicked_only(const std::optional<std::string>& gist);

// The text without the white space at its end.
std::optional<std::string> trimmed_end(const std::optional<std::string>& text);

// A step from an icon word and words that are taken over, or copied; the
// words trimmed and, past 48 characters, cut to 47 and "…".
PlainStep plain_step_owned(std::string_view icon, std::string&& words);
PlainStep plain_step_copied(std::string_view icon, std::string_view words);

}  // namespace tamlix::runs
