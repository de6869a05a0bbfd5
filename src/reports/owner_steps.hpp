#pragma once
// A report's NEEDS OWNER items sorted: the steps only the owner can take, the
// steps the assistant takes herself, and the steps he has already turned
// down in the conversation since the report was written.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_replies.hpp"
#include "reports/landed.hpp"

namespace tamlix::reports {

// What the owner is asked, in one sentence (empty when nothing is his), and
// the steps left to the assistant.
struct OwnerSteps {
  std::string sentence;
  std::vector<std::string> mine;
};

// One message of the owner's, with its Unix time.
struct OwnerMessage {
  std::int64_t at = 0;
  std::string text;
};

// Whether a line is a step only the owner can take (a question, a decision,
// a password, a click, a release...) rather than one the assistant can run.
bool is_owner_ask(std::string_view line);

// Whether a line only relays an approval the owner already gave.
bool is_relayed_approval(std::string_view line);

// The line's first word, lower-cased, with the marks around it cut.
std::string first_word(std::string_view line);

// The words of four characters or more that carry meaning, lower-cased, a
// plural "s" dropped.
std::set<std::string> significant_words(std::string_view text);

// Whether an owner's clause declines the step whose significant words are given.
bool declines(const std::set<std::string>& step_words, std::string_view clause);

// Whether the text mentions one of the declined steps.
bool names_step(const std::vector<DeclinedStep>& declined, std::string_view text);

// The items the owner's messages (oldest first) turned down.
std::vector<DeclinedStep> declined_steps(const std::vector<std::string>& items,
                                         const std::vector<OwnerMessage>& messages);

// Fills the report's declined steps from the owner's lines of the transcript
// written since the report's stamp, and moves the summary off a declined
// step when the reply has another plain paragraph. A report whose name has
// no valid stamp is left as it is.
void apply_declines(LandedReport& landed, std::string_view report_text, const std::vector<core::Turn>& transcript);

// The sentence for the owner and the assistant's own steps, declined steps
// and relayed approvals left out.
OwnerSteps owner_steps(const LandedReport& landed);

}  // namespace tamlix::reports
