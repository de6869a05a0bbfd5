#pragma once
// HQ's machinery: the tool kit scripts and the ledger schema, laid into every
// HQ the program set up itself, and put back before a script of it runs.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

// The kit's file names, in the kit's own order: the scripts, the Python
// programs they run from beside them (with the module those import) and the
// lock helper they source.
extern const std::array<std::string_view, 53> HQ_KIT_FILES;

// The first sentence of an app-made HQ's VIVIRO.md, and the mark that shows it.
inline constexpr std::string_view kSeedSentence = "This folder is your HQ: the office Dovrin runs for you.";
inline constexpr std::string_view kStatusSeed = "{\"updated\":\"\",\"teams\":{},\"events\":[]}\n";

struct MachineryReport {
  std::vector<std::string> installed;
  std::vector<std::string> replaced;
  std::vector<std::string> moved_aside;
  std::optional<std::string> kept_in;
};
TAMLIX_RECORD(MachineryReport, (installed), (replaced), (moved_aside), (kept_in, opt));

// Does nothing (an empty report) unless the folder exists and the program made it.
Result<MachineryReport> lay_out_hq_machinery(const std::filesystem::path& hq);
bool is_app_made_hq(const std::filesystem::path& folder);
// Keeps, in the data folder, that the program set this HQ up.
void remember_app_made_hq(const std::filesystem::path& folder);
// The path to run for a kit script, put back first when it was changed; a
// script that must not run comes back with a note that makes its path missing.
std::string restore_standard_script(const std::filesystem::path& hq, std::string_view name);
std::optional<std::string_view> kit_script_text(std::string_view name);

Result<void> write_kit_script(const std::filesystem::path& kept, const std::filesystem::path& path,
                              const std::string& rel, std::string_view text, bool executable, MachineryReport& report);
Result<void> keep_replaced_script(const std::filesystem::path& kept, const std::filesystem::path& path,
                                  const std::string& rel, MachineryReport& report);
Result<bool> seed_status_json(const std::filesystem::path& hq);
std::optional<std::string> migrate_registry_md(const std::filesystem::path& hq);
bool kit_file_matches(const std::filesystem::path& path, std::string_view text);
bool kit_mode_is_755(const std::filesystem::path& path);
Result<void> chmod_755(const std::filesystem::path& path);
std::string not_run_note(const std::filesystem::path& path, std::string_view reason);

// Lays out and logs an error only.
void run_hq_machinery(const std::filesystem::path& hq);

// What the start-up thread also does after laying out: file the Decisions
// left outside ASKS.md (the lists give it, so this area needs none of them).
struct AdoptedDecisions {
  std::vector<std::string> filed;
  std::vector<std::string> given;
};
using AdoptDecisions = Result<AdoptedDecisions> (*)(const std::filesystem::path& hq);
void hq_machinery_log(const std::filesystem::path& hq, AdoptDecisions adopt);

// "[\"a\", \"b\"]", the log lines' form of a list.
std::string bracketed(const std::vector<std::string>& names);

}  // namespace tamlix::hq
