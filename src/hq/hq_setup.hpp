#pragma once
// Choosing the HQ folder in the walkthrough: what a folder is (missing,
// empty, an HQ, part of one, someone else's), and seeding or repairing it
// without ever touching a file the owner has.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

struct HqMarkers {
  bool manual = false;
  bool roster = false;
  bool voice = false;
  bool dispatch = false;
};
TAMLIX_RECORD(HqMarkers, (manual), (roster), (voice), (dispatch));

struct PlanEntry {
  std::string path;
  std::string group;
  std::string kind;
  bool present = false;
};
TAMLIX_RECORD(PlanEntry, (path), (group), (kind), (present));

struct HqFolderCheck {
  std::string path;
  bool exists = false;
  std::string detected;
  bool writable = false;
  std::optional<std::string> writable_reason;
  HqMarkers markers;
  std::vector<std::string> missing_core;
  bool protected_location = false;
  std::vector<PlanEntry> plan;
  core::json::Json drive_advice;  // always null here
};
TAMLIX_RECORD(HqFolderCheck, (path), (exists), (detected), (writable), (writable_reason, "writableReason", opt),
              (markers), (missing_core, "missingCore"), (protected_location, "protectedLocation"), (plan),
              (drive_advice, "driveAdvice"));

struct SeedItem {
  std::string path;
  std::string kind;
  std::optional<std::string> reason;
};
TAMLIX_RECORD(SeedItem, (path), (kind), (reason, opt | omit_empty));

struct SeedOutcome {
  std::string mode;
  std::string path;
  std::vector<SeedItem> created;
  std::vector<SeedItem> left_alone;
  std::vector<SeedItem> failed;
  bool hq_root_saved = false;
};
TAMLIX_RECORD(SeedOutcome, (mode), (path), (created), (left_alone, "leftAlone"), (failed),
              (hq_root_saved, "hqRootSaved"));

Result<HqFolderCheck> classify_hq_folder(std::string_view text, const std::filesystem::path& home);
// Whether the folder already is an HQ, whole or in part (one of its markers
// is there): a folder that is not is never written to until set-up seeds it.
bool is_hq_folder(const std::filesystem::path& dir);
Result<SeedOutcome> set_up_hq_folder(std::string_view text, const std::filesystem::path& home,
                                     const std::filesystem::path& data_dir);
// What the folder picker's choice becomes: HQ goes inside a folder that holds
// other things.
std::string picked_hq_root(const std::string& chosen, const std::filesystem::path& home);

}  // namespace tamlix::hq
