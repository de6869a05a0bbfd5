#pragma once
// "what build are you on?", "did the new build take?": which build is
// running, whether the program file on disk was replaced since it started,
// what HQ's install record says, and whether an update is offered.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "reflexes/reflex.hpp"

namespace tamlix::reflexes {

// The running program's file and its modification time, taken once at start.
struct LaunchRecord {
  std::filesystem::path path;
  std::optional<std::chrono::nanoseconds> modified;  // since 1970; none when unreadable then
};
// Takes the record; the program's entry calls it once before any window.
void record_launch();
// The record taken at start; none when it was never taken.
std::optional<LaunchRecord> launch_record();

// The build the program was made from.
struct RunningBuild {
  std::string version;
  std::string commit;
  std::int64_t commit_time = 0;  // Unix seconds, 0 for none
};
RunningBuild running_build();

bool build_question(std::string_view message);

// Both at least 7 characters and equal, ignoring ASCII case, over the
// shorter one's length (at most 10).
bool same_commit(std::string_view a, std::string_view b);
std::string short_commit(std::string_view commit);

// "Mar 4, 9:05 PM" in local time.
std::string local_time_label(std::int64_t unix_secs);

std::optional<std::chrono::nanoseconds> file_modified_time(const std::filesystem::path& path);

// The commit named by the first valid "tamlix-build=<commit>;" in the file.
std::optional<std::string> app_build_marker(const std::filesystem::path& path);

// What the build answer reads besides HQ; the program's own by default.
struct BuildFacts {
  RunningBuild running;
  std::optional<LaunchRecord> launch;
  std::optional<std::string> update_offer;  // the version the update feed offers
};
BuildFacts current_build_facts();

std::optional<ReflexAnswer> build_reflex(const std::filesystem::path& hq_root, std::string_view message,
                                         const BuildFacts& facts = current_build_facts());

}  // namespace tamlix::reflexes
