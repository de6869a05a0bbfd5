#pragma once
// Every half hour: browser profiles that page tests left in the temporary
// folders go, build output nobody touched for weeks goes on its own (days
// when a disk is low), and at most once a day she says when a disk is
// getting full or when she cleared much.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "upkeep/disk_care.hpp"

namespace tamlix::upkeep {

// One disk as the sweep sees it.
struct Volume {
  std::string name;  // "this computer's disk" for the root's, else the path it was found through
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// Bytes in GiB: "3.2 GB" below 10, "48 GB" from there.
std::string gb_text(std::uint64_t bytes);
// The path's own modification time (a link is not followed).
std::optional<struct timespec> modified_time(const std::filesystem::path& path);
// The device number of the volume that holds the path (links followed).
Result<std::string> device_id_text(const std::filesystem::path& path);

// What a pass needs of the program around it.
struct SweepNeeds {
  std::filesystem::path data;
  std::filesystem::path home;
  std::filesystem::path hq;
  std::filesystem::path system_temp;    // the user's temporary folder
  std::optional<std::filesystem::path> extra_temp;  // /tmp, when it is another folder
  bool demo = false;
  bool auto_clean = true;  // the owner may turn the automatic removal off
  // Why HQ is busy (a turn, a team, a move), or none.
  std::function<std::optional<std::string>()> busy_reason;
  std::vector<std::filesystem::path> own_caches;
  // Her line in the conversation; the error, or none when it was written.
  std::function<std::optional<std::string>(const std::string& text)> say;
  // Whether a process with this id runs, and a disk's space (tests give their own).
  std::function<bool(long pid)> process_runs;
  std::function<std::optional<DiskSpace>(const std::filesystem::path&)> measure;
};

struct SweepPass {
  std::vector<Volume> volumes;
  bool low = false;
  bool early = false;
  std::uint64_t profiles_removed = 0, profiles_bytes = 0, profiles_kept = 0;
  std::uint64_t folders_removed = 0, folders_bytes = 0;
  bool cleaned = false;               // the automatic removal ran
  std::optional<std::string> line;    // her disk line, when one was said
};

SweepPass temp_sweep(const SweepNeeds& needs, std::int64_t now);

// The thread: a minute's wait, then a pass every half hour.
void temp_sweep_loop(const std::function<SweepNeeds()>& needs);

// Her disk line, before styling, or none.
struct DiskLineFacts {
  std::vector<Volume> warning;     // the volumes that warn
  bool any_low = false;
  std::uint64_t profiles_bytes = 0, profiles_count = 0;
  std::uint64_t folders_bytes = 0, folders_count = 0;
  std::uint64_t rebuildable = 0;   // ticked items of the report on the warning disks
};
std::optional<std::string> disk_line_text(const DiskLineFacts& facts);

}  // namespace tamlix::upkeep
