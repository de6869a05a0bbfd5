#pragma once
// The conversation so far: the last lines the owner and Dovrin exchanged,
// the reports announced in the last two hours, and her own recent openers and
// sign-offs that she must not say again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_replies.hpp"

namespace tamlix::context {

struct ReportLine {
  std::string id;
  std::string label;
  std::string text;
  std::int64_t ts = 0;
};

// The name a report's team is announced under: "me" for Dovrin's own.
using TeamDisplayName =
    std::function<std::string(std::string_view team, std::string_view report_text, const std::filesystem::path& hq)>;
std::string default_team_display_name(std::string_view team, std::string_view report_text, const std::filesystem::path& hq);

// The announcements of the last two hours in transcript.jsonl, as report lines.
std::vector<ReportLine> recent_reports_context(const std::filesystem::path& data_dir, std::int64_t now,
                                               const TeamDisplayName& display_name = default_team_display_name);
// The same from lines already read.
std::vector<ReportLine> recent_reports_context(const std::vector<core::Turn>& records, std::int64_t now,
                                               const TeamDisplayName& display_name = default_team_display_name);

// The block, or "" when there is nothing to show.
std::string conversation_context(const std::vector<core::Turn>& records, std::optional<std::uint64_t> current_turn,
                                 const std::vector<ReportLine>& reports, std::int64_t utc_offset);

// A reply cut into its candidate sentences.
std::vector<std::string> reply_sentences(std::string_view text);

}  // namespace tamlix::context
