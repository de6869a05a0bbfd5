/*
 * Runs the art-bible pass for a command and for a background loop, and builds the schema map for a
 * second command. The art_bibles_now command and each round both go through pass_now, which loads
 * the settings again, so a changed hq_root counts from the next pass. The command returns the
 * pages to its caller, while a round logs them and hands the lines made from them to `say`.
 */
#include "design_docs/commands.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/hq_folders.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::design_docs {

namespace {

std::int64_t now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return secs < 0 ? 0 : secs;
}

std::vector<ArtBiblePage> pass_now(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   const ArtPassSteps& steps) {
  const std::string hq_root = core::load_settings(data_dir, home).hq_root;
  const std::int64_t now = now_secs();
  return scan_project_art(data_dir, home, hq_root, now, core::local_utc_offset(now), steps);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  // The names "a" and "b" give ["a", "b"], and an empty list gives []; quotes inside a name are
  // not escaped.
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

}  // namespace

Result<SchemaMap> read_schema_map(const SchemaMapArgs& args, const RegistryPaths& registry_paths) {
  const auto folders = TAMLIX_TRY(core::command_home_dir());
  const auto settings = core::load_settings(folders.data_dir, folders.home);
  return build_schema_map(args.path, {settings.hq_root, settings.tamlix_root}, registry_paths);
}

void register_design_docs_commands(core::CommandTable& table, DesignDocsSteps steps) {
  // The handler holds its own copy of `steps.art`, because `steps` ends with this call while the
  // table keeps the handler.
  table.add<core::NoArgs>(
      "art_bibles_now",
      [art = steps.art](const core::NoArgs&) -> Result<std::vector<ArtBiblePage>> {
        const auto folders = TAMLIX_TRY(core::command_home_dir());
        return pass_now(folders.data_dir, folders.home, art);
      },
      core::Runs::pool);
  table.add<SchemaMapArgs>(
      "read_schema_map",
      [registry = steps.registry_paths](const SchemaMapArgs& args) { return read_schema_map(args, registry); },
      core::Runs::pool);
}

void art_bible_round(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                     const ArtPassSteps& steps, const SayLine& say) {
  const auto pages = pass_now(data_dir, home, steps);
  for (const auto& page : pages)
    core::debug_linef("art-bible: {} \u2014 {} pieces, told {}", page.page, page.pieces, quoted_list(page.told));
  for (const auto& line : art_bible_lines(pages))
    if (auto failed = say(line)) core::debug_linef("art-bible: could not write her line: {}", *failed);
}

void art_bible_loop(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                    const ArtPassSteps& steps, const SayLine& say) {
  // A false return means the program is quitting, so quitting during this first wait runs no
  // round.
  if (!core::sleep_unless_quitting(std::chrono::seconds(90))) return;
  while (true) {
    art_bible_round(data_dir, home, steps, say);
    if (!core::sleep_unless_quitting(std::chrono::seconds(1200))) return;
  }
}

}  // namespace tamlix::design_docs
