#include "guards/judge_context.hpp"

#include <fmt/format.h>

namespace tamlix::guards {

void start_limits(JudgeContext& context) {
  context.deadline = std::chrono::steady_clock::now() + context.limits.time;
}

bool within_limits(JudgeContext& context) {
  if (context.exhausted) return false;
  if (std::chrono::steady_clock::now() > context.deadline) context.exhausted = "it takes the guard too long to read";
  else if (context.commands_judged > context.limits.commands)
    context.exhausted = fmt::format("it holds more than {} commands", context.limits.commands);
  else if (context.words_expanded > context.limits.words)
    context.exhausted = fmt::format("it holds more than {} words", context.limits.words);
  else if (context.lookups_done > context.limits.lookups)
    context.exhausted = fmt::format("it makes the guard look at more than {} files", context.limits.lookups);
  return !context.exhausted;
}

bool count_lookup(JudgeContext& context) {
  ++context.lookups_done;
  return within_limits(context);
}

void ask_owner(JudgeContext& context, std::string reason) {
  if (context.asks.size() < 16) context.asks.push_back(std::move(reason));
}

std::vector<std::filesystem::path> kept_folders(const JudgeContext& context) {
  std::vector<std::filesystem::path> folders;
  if (!context.data_folder.empty()) folders.push_back(context.data_folder);
  for (const auto& f : context.more_data_folders)
    if (!f.empty()) folders.push_back(f);
  return folders;
}

}  // namespace tamlix::guards
