#pragma once
// The smaller pieces of the turn context: the note that this turn runs on a
// fallback brain, her own background thinking, the lines for apps made on
// this computer, the design-tool connector set-up line, the key project and
// team names are compared by, and which brain last drained a queue row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hq_text.hpp"
#include "core/records_queue.hpp"

namespace tamlix::context {

// The section for a turn that runs on another brain than the chosen one,
// said once per fallback (remembered in crossed-note.json); empty otherwise.
std::string fallback_brain_note(const std::filesystem::path& data_dir, std::string_view primary, std::string_view ran_on,
                                std::string_view reason);

// What the curiosity pass left: its last run and the opener she greeted him with.
struct CuriosityRun {
  std::int64_t at = 0;
  bool ok = false;
  std::vector<std::string> learned;
};
struct CuriosityBit {
  std::string id;
  std::string name;
  std::string text;
};
struct CuriosityOpener {
  std::string text;
  std::int64_t at = 0;
  std::optional<std::string> bit;
};
struct CuriosityView {
  std::optional<CuriosityRun> last_run;
  std::optional<CuriosityOpener> opener;
  std::vector<CuriosityBit> bits;
};

// "What you looked into on your own"; empty unless memory is on and the last
// pass succeeded within the week.
std::string curiosity_context(bool memory_on, const std::optional<CuriosityView>& state, std::int64_t now, bool list_learned);

// An app made here or installed: its id and its folder.
struct LocalApp {
  std::string id;
  std::filesystem::path folder;
  bool installed = false;  // has an installed-app record
};
// "- {name} (id `{id}`, {kind}, made on this computer, runs from {folder})"
// for at most 20 apps whose folder holds a readable manifest.json with that id.
std::vector<std::string> local_app_lines(const std::vector<LocalApp>& apps);

struct DesignToolRecord {
  core::DesignTool tool = core::DesignTool::blender;
  std::optional<std::filesystem::path> project;
};
std::string setup_mcp_line(const DesignToolRecord& record, const std::filesystem::path& program, std::string_view closing);

// Lower-cased, trailing "-app"s removed, ASCII letters and digits only.
std::string name_key(std::string_view name);


}  // namespace tamlix::context
