#pragma once
// Tries to send an app that stopped on this computer before anything reached
// the store: apps/submit-stopped.json, {"stopped": [...]}, newest first, one
// per app, at most 20, none older than 30 days.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::submission {


std::filesystem::path submit_stopped_path(const std::filesystem::path& data_dir);

// The tries of the last 30 days before `now`, as stored.
std::vector<core::json::Json> stopped(const std::filesystem::path& data_dir, std::int64_t now);
std::vector<core::json::Json> stopped(const std::filesystem::path& data_dir);

// The reason without the intake's request pointers (" (GET ...)", " (POST ...)").
std::string store_words(std::string_view why);

// Records the try of `app` ({id, name, version, build}) first, replacing the
// app's earlier one.
void note_stopped(const std::filesystem::path& data_dir, const core::json::Json& app, std::string_view why, bool content);
// Keeps the Submit sheet's preset with the app's try (the first for its id),
// so the phone's Not sent card opens the same sheet; nothing when it has none.
void set_stopped_preset(const std::filesystem::path& data_dir, std::string_view app_id, const core::json::Json& preset);
// Removes the app's try; the file is written only when one went.
void forget_stopped(const std::filesystem::path& data_dir, std::string_view app_id);

}  // namespace tamlix::submission
