#pragma once
// Links made earlier in the call: a later path through one leads where it
// points, as the system would follow it.
#include <filesystem>
#include <optional>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/program_families.hpp"

namespace tamlix::guards {

// A path with the links made earlier in the call followed (as far as they
// lead); none where one leads somewhere the guard can't name.
std::optional<std::filesystem::path> through_call_links(const JudgeContext& context, const std::filesystem::path& path);

// ln TARGET LINK: the link is written, and later paths through it lead to TARGET.
Refusal judge_ln(ProgramCall& call);

}  // namespace tamlix::guards
