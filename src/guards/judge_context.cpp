/*
 * Keeps one judgement within its limits and gathers the questions it raises for the owner.
 * start_limits has to run first, because within_limits compares the clock with the deadline set
 * there. The first limit passed is written to `exhausted`, and from then on the checks fail.
 */
#include "guards/judge_context.hpp"

#include <time.h>

#include <fmt/format.h>

#include "guards/secret_guard.hpp"

namespace tamlix::guards {

namespace {

// Counts the processor time of the calling thread, so waiting costs nothing; the start and the
// checks must run on the same thread.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void start_limits(JudgeContext& context) {
  context.deadline = thread_cpu_time() + context.limits.time;
}

bool within_limits(JudgeContext& context) {
  if (context.exhausted) return false;
  if (thread_cpu_time() > context.deadline) context.exhausted = "it takes the guard too long to read";
  else if (context.commands_judged > context.limits.commands)
    context.exhausted = fmt::format("it holds more than {} commands", context.limits.commands);
  else if (context.words_expanded > context.limits.words)
    context.exhausted = fmt::format("it holds more than {} words", context.limits.words);
  else if (context.lookups_done > context.limits.lookups)
    context.exhausted = fmt::format("it makes the guard look at more than {} files", context.limits.lookups);
  return !context.exhausted;
}

// Counts first, then checks: with a limit of 100, the 101st lookup is turned down.
bool count_lookup(JudgeContext& context) {
  ++context.lookups_done;
  return within_limits(context);
}

void ask_owner(JudgeContext& context, std::string reason) {
  if (context.asks.size() < 16) context.asks.push_back(std::move(reason));
}

const ProtectedIndex& secrets_index(const JudgeContext& context) {
  // The index is built on first use and again once `secrets` points to another list, so a
  // reference from an earlier call may not outlive that change.
  if (!context.secrets_indexed || context.secrets_indexed->items != context.secrets)
    context.secrets_indexed = std::make_shared<const ProtectedIndex>(index_protected(*context.secrets));
  return *context.secrets_indexed;
}

std::vector<std::filesystem::path> kept_folders(const JudgeContext& context) {
  std::vector<std::filesystem::path> folders;
  if (!context.data_folder.empty()) folders.push_back(context.data_folder);
  for (const auto& f : context.more_data_folders)
    if (!f.empty()) folders.push_back(f);
  return folders;
}

}  // namespace tamlix::guards
