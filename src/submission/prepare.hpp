#pragma once
// Preparing an app for the store: packing it with the store's own packer
// run by the owner's Node, reading the package, running the store's checks,
// and holding the package under a one-time token until the owner's Allow.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "submission/routes.hpp"

namespace tamlix::submission {


// The packer script built into the program, laid out in the data folder
// where Node runs it (written again when it differs).
Result<std::filesystem::path> write_packer(const std::filesystem::path& data_dir);

struct NodeRun {
  int status = -1;
  std::string out;
  std::string err;
};
Result<NodeRun> run_node(const std::filesystem::path& node, const std::vector<std::string>& args);
// The packer's complaint in one line: its first six lines that say something.
std::string packer_words(const NodeRun& run);

struct PackerCheck {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
Result<PackerCheck> run_packer_check(const std::filesystem::path& data_dir, const std::filesystem::path& node,
                                     const std::filesystem::path& package);

struct AppSource {
  enum class Kind { installed, folder, package } kind = Kind::installed;
  std::string value;  // the app id, or the path
};

// Whether an installed app may be submitted at all (not shared privately,
// not from a store): nothing, or why not.
using OriginCheck = std::function<Result<void>(const std::filesystem::path& data_dir, std::string_view id)>;

// The prepared submission as the pages read it (its package held under its
// token when there is one), or the sentence why it can't be prepared.
// `shown_from`, when given, is what the sheet says was packed: a throw-away
// copy made for this send, whose listing boxes are then not in a folder.
Result<core::json::Json> prepare_submission(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                const AppSource& source, const std::optional<Route>& route,
                                const OriginCheck& origin, const std::optional<std::string>& shown_from = {});

// The owner's checked stop: a prepare with problems is the app's stopped try;
// one without them forgets a try its checks alone had stopped.
void note_checks(const std::filesystem::path& data_dir, const core::json::Json& prepared);

}  // namespace tamlix::submission
