#pragma once
// One picture or sound of the hub's main for the design doc screen, read
// from git's object store through the repository's filters (a Git LFS
// pointer comes back as the real file), never from a checkout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

inline constexpr std::uint64_t MEDIA_BYTES = 25'165'824;

// The MIME type for a path's extension, or none for what the doc can't show.
std::optional<std::string> media_mime(std::string_view path);
// The size a Git LFS pointer names; none when the text is no pointer.
std::optional<std::uint64_t> lfs_pointer_size(std::string_view text);

// {"mime", "b64"} or the sentence refusing it.
Result<nlohmann::ordered_json> collab_doc_media(const std::filesystem::path& folder, std::string_view path,
                                                std::string_view blob);

}  // namespace tamlix::collab
