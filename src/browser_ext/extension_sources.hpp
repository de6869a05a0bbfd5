#pragma once
// Where an extension comes from and what the owner is told about it: a
// Chrome Web Store listing's address, what a Chrome extension asks for that
// the drawer cannot give, the release file of uBlock Origin Lite on GitHub,
// and texts written into generated scripts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::browser_ext {

// The store id (32 letters "a" to "p") of a listing's address, or the id itself.
std::optional<std::string> store_id_from_url(std::string_view text);

// What of an extension's manifest will not work in the drawer, in the order the owner reads them.
std::vector<std::string> store_limits(const core::json::Json& manifest);

// An installed extension's display name; "" when its folder or manifest cannot be read.
std::string installed_name(const std::optional<std::filesystem::path>& folder);

// The text as a JSON string literal, quotes included.
std::string json_string_literal(std::string_view text);

}  // namespace tamlix::browser_ext
