#pragma once
// How-to guides: the files in the data folder's "guides" folder that the
// standing instructions point to, the agent-app how-to, and the test whether
// a message speaks about the owner's time.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::context {

// Writes the guide (never through a link, only when its text changed) and
// gives its path; none when it was not written.
std::optional<std::filesystem::path> guide_file(const std::filesystem::path& data_dir, std::string_view name,
                                                std::string_view text);

// The manifest schema's limits in the order the agent-app how-to names them
// (none where the schema sets none), and its game genres.
struct ManifestLimits {
  std::vector<std::optional<std::size_t>> limits;  // 14 places
  std::vector<std::string> genres;
};
// The limits and genres of this program's package manifest schema.
ManifestLimits default_manifest_limits();

struct AppsGuideInputs {
  std::string publisher_json;  // compact JSON of the owner's publisher record
  // The organisation of the store apps are sent to: its id and name; none for the public App Store.
  std::optional<std::pair<std::string, std::string>> store_org;
  ManifestLimits limits = default_manifest_limits();
};

// The how-to for turning the owner's documents into an agent app.
std::string apps_context(const AppsGuideInputs& in);

// Whether the message is about his time.
bool today_words(const std::vector<std::string>& extra_words, const std::vector<std::string>& message_words,
                 std::string_view message_lower);

}  // namespace tamlix::context
