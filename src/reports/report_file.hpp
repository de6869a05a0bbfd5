#pragma once
// How a report in Log/Reports/ is read: its name, its head (the brief before
// "## Reply"), the reply section, labelled lines, the summary paragraph, the
// done view and the NEEDS OWNER items. Every reader of a report goes through
// these, so the kit's writer and all of the program's readers agree line by
// line. Nothing here touches the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::reports {

// ---- Names ----

// "YYYYMMDD-HHMM-<team>-<slug>.md": the stamp (first 13 bytes, as written,
// unchecked) and the team key (the first "-" piece after the stamp).
struct ReportNameParts {
  std::string stamp;
  std::string team;
};
// None unless the name ends in ".md", is at least 18 bytes and has "-" as
// its 14th byte, and the team key is not empty.
std::optional<ReportNameParts> report_name_parts(std::string_view name);

// ---- Head and brief ----

// The text before the first "\n## Reply"; the whole text when there is none.
std::string_view report_head_text(std::string_view text);

// The first "Chain-Depth:" line above the first "## " line: its number (an
// unsigned 32-bit decimal, "+" allowed); 0 for anything else or no line.
std::uint32_t chain_depth(std::string_view text);

// A head line "<key>: value" (trimmed line, key followed at once by ":",
// value not empty): the value, trimmed. For the keys "Team" and "Mode".
std::optional<std::string> brief_field(std::string_view text, std::string_view key);

// Whether the brief's Mode is "project" (ASCII case ignored).
bool is_project_run(std::string_view text);

// The first head line that begins "Request:": its value, trimmed, without the
// quotes around it (straight, curly or single), its words joined by single
// spaces; none when that is empty.
std::optional<std::string> brief_request(std::string_view text);

// The head lines the task view and the work board read: the first non-empty
// "Queue:" and "Request:" values and the project a "Knowledge:" path under a
// "Projects" folder names, read down to the first "## " line other than
// "## Brief". Labels count only at the very start of a line.
struct ReportHead {
  std::optional<std::string> queue;
  std::optional<std::string> request;
  std::optional<std::string> project;
};
ReportHead report_head(std::string_view text);

// ---- Reply ----

// The text after the first "## Reply" line, up to a "---" rule that a
// "Session:" trailer follows; the whole text when there is no such heading.
std::string_view reply_section(std::string_view text);

// A reply line's value for a label (exact case, plain or bold, after list and
// quote marks): what follows the colon, trimmed; none when the line does not
// carry the label.
std::optional<std::string> labelled_value(std::string_view line, std::string_view label);

// The reply's first paragraph (headings, rules, "BRIEF" and NEEDS lines
// before it skipped), its lines joined by spaces, at most 600 characters.
std::string summary_paragraph(std::string_view reply);

// The task view's reading of a reply.
struct DoneLine {
  std::string headline;             // the Done value, else the summary paragraph
  std::string body;                 // every line but the Done line and merge notices
  std::optional<std::string> test;  // the first "Test it yourself" value
  std::vector<std::string> owner;   // every non-empty NEEDS OWNER value, one per line
};
DoneLine report_done_line(std::string_view reply);

// ---- NEEDS OWNER items ----

// Trimmed, "*" dropped at both ends; an odd number of "**" left inside loses them all.
std::string tidy_bold(std::string_view item);
// Headings, list marks and bold taken off the start of a line.
std::string_view strip_marks(std::string_view line);
// An ask that says there is nothing: empty, "none", "n/a", "no", a dash and the like.
bool is_empty_ask(std::string_view item);

// The NEEDS OWNER items of a reply in order: inline ones split at " · ",
// list ones under a bare "NEEDS OWNER:", each tidied; "none", "n/a" and the
// like dropped. Their 1-based position is the number derived ids use.
std::vector<std::string> tidy_ask(std::string_view reply);

// ---- Small text helpers shared by the report readers ----

// The text cut to `n` characters: longer ones keep n - 1, lose trailing white
// space and end in "…".
std::string cut_chars(std::string_view text, std::size_t n);

// The lines of a text split at "\n", a "\r" before it dropped.
std::vector<std::string_view> report_lines(std::string_view text);

}  // namespace tamlix::reports
