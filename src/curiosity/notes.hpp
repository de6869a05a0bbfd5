#pragma once
// Filing what a curiosity pass answered: its sections read and filtered,
// then the research notes (docs/research.md), facts added to his dossiers,
// new inside jokes, the openers file and the state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/ledger.hpp"
#include "context/personality.hpp"
#include "core/result.hpp"
#include "curiosity/openers_md.hpp"
#include "curiosity/state.hpp"
#include "curiosity/stream_answer.hpp"

namespace tamlix::curiosity {

// An inside joke called back this recently rests.
inline constexpr std::int64_t RESTING_SECS = 345600;

struct LineTags {
  std::optional<std::uint64_t> bit;
  std::vector<std::uint64_t> ids;
  bool said = false;
  bool learned = false;
  std::string text;
};

struct NewJoke {
  std::string name;
  std::string origin;
};

std::vector<std::string> section_lines(std::string_view answer, std::string_view name);
bool mentions_private(std::string_view line);
bool usable_line(std::string_view line);
std::optional<std::string> clean_line(std::string_view line, context::Tone tone);
std::optional<LineTags> parse_line_tags(std::string_view line);
bool is_dossier_name(std::string_view name);
std::vector<std::string> dossier_names(const std::filesystem::path& hq);
std::vector<context::LedgerPassage> pass_passages(const std::vector<context::LedgerPassage>& passages);
std::string dash_list(const std::vector<std::string>& lines);
void append_section(std::string& text, std::string_view name, const std::vector<std::string>& items);
Result<std::size_t> add_inside_jokes(const std::filesystem::path& data_folder, const std::vector<NewJoke>& jokes,
                                     std::int64_t now);
Result<void> store_pass_results(const std::filesystem::path& data_folder, const std::vector<LedgerRef>& refs,
                                std::string_view personality, const std::vector<std::string>& lines, std::int64_t now,
                                const std::vector<std::string>& thoughts);

// "YYYY-MM-DD HH:MM" (or the day alone) in local time.
std::string local_stamp(std::int64_t unix_secs, bool with_time);

// What the pass knew when it asked.
struct PassFacts {
  std::filesystem::path data;
  std::filesystem::path hq;
  std::int64_t now = 0;
  std::string reason;
  std::string personality;
  context::Tone tone = context::Tone::Deadpan;
  std::optional<std::string> research_before;  // docs/research.md as read at the start
  std::vector<context::LedgerPassage> passages;  // the lookup's, all of them
  std::vector<std::string> said_texts;           // his and her lines since, in order
};

// The record of the pass, complete (secs aside).
RunRecord file_pass_answer(const PassFacts& facts, const StreamAnswer& answer, RunRecord record);

}  // namespace tamlix::curiosity
