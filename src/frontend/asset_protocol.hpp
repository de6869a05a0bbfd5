#pragma once
// The asset protocol: how a page shows a local file (an HQ screenshot, a
// project's image) by address, held to the asset scope.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "frontend/scopes.hpp"

namespace tamlix::frontend {

inline constexpr std::string_view kAssetScheme = "asset";

// Pages address a file as "asset://localhost/" followed by its absolute path,
// percent-encoded (the bridge's convertFileSrc).
//
// The file a request of the asset protocol names (its URI path, still
// percent-encoded), resolved through links, when the scope allows both the
// address and the file it leads to; otherwise the refusal sentence.
Result<std::filesystem::path> asset_file(std::string_view request_path, const PathScope& scope);

}  // namespace tamlix::frontend
