#pragma once
// The commands of the project documents and design tools.
#include <functional>
#include <string>

#include "core/command_table.hpp"
#include "design_docs/art_bible.hpp"
#include "design_docs/schema_map.hpp"

namespace tamlix::design_docs {

// What the commands take from areas above this one.
struct DesignDocsSteps {
  ArtPassSteps art;
  RegistryPaths registry_paths;
};

struct SchemaMapArgs {
  std::string path;
};
TAMLIX_ARGS(SchemaMapArgs, (path, req));

// read_schema_map for the folders the settings give.
Result<SchemaMap> read_schema_map(const SchemaMapArgs& args, const RegistryPaths& registry_paths);

// art_bibles_now, read_schema_map.
void register_design_docs_commands(core::CommandTable& table, DesignDocsSteps steps);

// Writes one of Dovrin's lines to the conversation; the error sentence, or nothing.
using SayLine = std::function<std::optional<std::string>(const std::string& line)>;

// The body of the art-bible thread: a pass 90 s after launch, then 1200 s
// after each pass ends, with a line in the conversation for every project
// whose art bible is new. Returns when the program quits.
void art_bible_loop(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                    const ArtPassSteps& steps, const SayLine& say);

// One pass of the thread: the pass, its debug lines and Dovrin's lines.
void art_bible_round(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                     const ArtPassSteps& steps, const SayLine& say);

}  // namespace tamlix::design_docs
