#pragma once
// The words of a landed report's notice: who reported, the summary, what is
// left to the owner and to the assistant, steps left out because he already
// said no, and the short line saying when the report turn reads it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/personality.hpp"
#include "reports/landed.hpp"

namespace tamlix::turn {

inline constexpr std::size_t NOTICE_MAX_CHARS = 8192;

// A 32-bit wrapping hash (h * 31 + c) over the text's characters, a character
// above U+FFFF counting as its UTF-16 high surrogate.
std::uint32_t variant_seed(std::string_view text);

// "WebSite" -> "Web Site": a space before each capital that stands between two
// small letters; runs of capitals stay whole.
std::string split_team_key(std::string_view key);

// "me" for the assistant's own reports, "the {} agent" for a registered
// project or team, else the key split into words ("the team" when empty).
std::string team_display_name(std::string_view team, std::string_view report_text,
                              const std::filesystem::path& hq_root);

// The notice text, at most NOTICE_MAX_CHARS characters. `landed.display` must
// be filled.
std::string report_announcement(const reports::LandedReport& landed, const std::vector<std::string>& recent,
                                context::Tone tone);

// The line saying when the report turn follows, for the decisions that have one.
std::optional<std::string> wait_line(const reports::ChainDecision& decision, std::string_view report_path,
                                     const std::vector<std::string>& recent, context::Tone tone);

}  // namespace tamlix::turn
