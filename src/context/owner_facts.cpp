/*
 * Builds the owner's facts block for a brain turn from what `memory.sh brief` prints. The memory
 * test comes first, then the script runs under a time limit, and its output is taken line by line,
 * reworded and added up to a character budget. What is left is cleaned, then wrapped with a
 * heading and the rule for quoted records. Failures give an empty string, and those of the script
 * run also leave a debug line.
 */
#include "context/owner_facts.hpp"

#include <fmt/format.h>

#include "context/ledger.hpp"
#include "context/memory_policy.hpp"
#include "context/memory_sh.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"
#include "lists/queue_rows.hpp"

namespace tamlix::context {
namespace {

// Counts the reworded lines with their newlines, but not the heading or the wrapper.
constexpr std::size_t kBlockBudget = 3500;
constexpr std::size_t kContextChars = 90;
// The earliest byte at which a cut may fall back to a space. If the last space is at byte 40, the
// text is cut inside a word instead of losing more than half of it.
constexpr std::size_t kCutFrom = 46;
constexpr std::string_view kAnswering = " (answering Dovrin's \"";
constexpr std::string_view kQuoteStart = "\"): ";
constexpr std::string_view kHeading =
    "what he has told you or done (the archivist's facts, newest first) — these are settled: never recommend "
    "something he already did, and never ask him again for what is here";
// The assistant's sentence as the block shows it: no bold, at most 90 characters.
std::string short_context(std::string_view text) {
  std::string context;
  for (std::size_t at = 0;;) {
    std::size_t bold = text.find("**", at);
    context.append(text.substr(at, bold == std::string_view::npos ? std::string_view::npos : bold - at));
    if (bold == std::string_view::npos) break;
    at = bold + 2;
  }
  if (core::char_count(context) <= kContextChars) return context;
  std::string cut = core::first_chars(context, kContextChars);
  if (std::size_t space = cut.rfind(' '); space != std::string::npos && space >= kCutFrom) cut.resize(space);
  while (!cut.empty() && (cut.back() == ',' || cut.back() == ';' || cut.back() == ':' || cut.back() == ' '))
    cut.pop_back();
  return cut + "…";
}

}  // namespace

std::string reword_fact_line(std::string_view line) {
  // The line must hold at least two bytes, or `substr` throws. `owner_facts_block` passes on just
  // the lines that start with "- ".
  std::string_view rest = line.substr(2);
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::string(line);
  std::string_view date = rest.substr(0, space);
  std::string_view statement = rest.substr(space + 1);
  // The date inside the statement has to be the one the line opens with, otherwise the line is
  // returned unchanged. With D as the date, "- D On D the owner said: yes" becomes "- D he said:
  // yes".
  const std::string opening = fmt::format("On {} the owner said", date);
  if (!statement.starts_with(opening)) return std::string(line);
  std::string_view tail = statement.substr(opening.size());
  if (!tail.starts_with(kAnswering)) return fmt::format("- {} he said{}", date, tail);
  std::string_view after = tail.substr(kAnswering.size());
  // Splits the assistant's sentence from the owner's words. With no separator, or nothing after
  // it, `quote` is empty and the line says that he answered, without quoting him.
  std::size_t split = after.find(kQuoteStart);
  std::string_view context = after.substr(0, split);
  std::string_view quote = split == std::string_view::npos ? std::string_view() : after.substr(split + kQuoteStart.size());
  if (!quote.empty()) return fmt::format("- {} he said (to your \"{}\"): {}", date, short_context(context), quote);
  return fmt::format("- {} he answered your \"{}\"", date, short_context(context));
}

std::string owner_facts_block(const std::filesystem::path& data_dir, const std::filesystem::path& hq,
                              std::chrono::milliseconds limit) {
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return {};
  auto script = memory_sh_path(hq);
  if (!script) return {};
  auto ran = memory_sh_run(memory_sh_env(*script, {"brief"}), limit);
  if (!ran) {
    core::debug_linef("memory.sh brief: {}", ran.error());
    return {};
  }
  if (!ran->success) {
    core::debug_linef("memory.sh brief failed: {}", ledger_hits_clip(core::trim_text(ran->stderr), 120));
    return {};
  }
  std::string block;
  std::size_t block_chars = 0;
  for (std::string_view rest = ran->stdout; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 2 || !line.starts_with("- ")) continue;
    std::string reworded = reword_fact_line(line);
    std::size_t length = core::char_count(reworded);
    // Stops at the first fact that doesn't fit instead of trying shorter ones later, so the block
    // stays an unbroken run from the top. With 3400 characters held, a line of 99 goes in and
    // makes 3500 with its newline; a line of 100 ends the loop.
    if (block_chars + length >= kBlockBudget) break;
    block += reworded;
    block += '\n';
    block_chars += length + 1;
  }
  if (block.empty()) return {};
  // The facts are cleaned before the wrapper goes round them, so the wrapper's own tags stay
  // whole.
  return fmt::format("## {}\n{}\n\n<passage source=Team/Memory/FACTS.md kind=owner_facts>\n{}</passage>\n", kHeading,
                     kQuotedRecordRule, neutralise_howto_heading(strip_passage_tags(block)));
}

}  // namespace tamlix::context
