#pragma once
// The app-building guide for coding agents, written to guides/VAPP-GUIDE.md
// with the publisher every new app must name, and the tests that tell when a
// turn is about making an app and so needs it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::packages {

// The developer account's own publisher {id, name}, when the signed-in
// account has a valid one other than "me".
std::optional<core::json::Json> developer_publisher(const std::filesystem::path& data_dir);
// The publisher new apps name: the developer account's when one is signed in
// with a publisher of its own, else {"id": "me", "name": the owner's name or "Me"}.
core::json::Json fetch_publisher(const std::filesystem::path& data_dir);
// Whether a manifest's publisher is still the placeholder "me" (or none).
bool publisher_is_me(const core::json::Json& manifest);

// The guide, the publisher heading and the publisher line.
std::string publisher_guide_text(const std::filesystem::path& data_dir);
// Writes it (only when it changed, never through a link); its path.
Result<std::filesystem::path> write_app_guide(const std::filesystem::path& data_dir);

std::vector<std::string> text_words(std::string_view text);
bool mentions_vapp(std::string_view text);
bool mentions_app_making(std::string_view text);
bool asks_for_app(std::string_view text);
// `context` is the turn's conversation, his lines beginning "him: ".
bool turn_needs_app_guide(std::string_view message, std::string_view context);

}  // namespace tamlix::packages
