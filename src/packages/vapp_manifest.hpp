#pragma once
// manifest.json as every open of a package enforces it: fast, ordered checks
// that stop at the first broken rule with one sentence naming the key. The
// small rules other features reuse (app ids, age ratings, network origins,
// the background page) live here too.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/records_apps.hpp"
#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {


// The rating to show: "12+" reads "13+", "17+" reads "18+"; none for an unknown one.
std::optional<std::string> age_rating(std::string_view text);

// Nothing for an acceptable network origin ("https://play.example.com:8443"),
// else the reason phrase.
std::optional<std::string_view> check_network_origins(std::string_view origin);

// One to three dot-separated runs of digits, missing parts 0; blanks around it allowed.
std::optional<std::array<std::uint64_t, 3>> parse_min_version(std::string_view text);

// A path that must be an entry of the package under `folder`.
Result<void> check_package_file(const Files& files, const Streamed& streamed, std::string_view path,
                                std::string_view folder, std::string_view label);

// The value of a key; null when it is missing or the value is no object.
const core::json::Json& json_member(const core::json::Json& obj, std::string_view key);
// The text value of a key, or none when it is missing or not text.
std::optional<std::string_view> json_str(const core::json::Json& obj, std::string_view key);
std::optional<std::string> json_string(const core::json::Json& obj, std::string_view key);

bool has_app_files(const Files& files, const Streamed& streamed);
bool has_agent_files(const Files& files, const Streamed& streamed);

// The package's background page and how often it runs, in minutes.
struct BackgroundPage {
  std::string path;
  std::uint64_t every = 15;
};
Result<std::optional<BackgroundPage>> background_config(const core::json::Json& manifest);

// Whether the manifest names native code ("native" present and not null).
bool manifest_has_native(const core::json::Json& manifest);
// The refusal of a kind that has no web build.
std::string native_web_build_sentence(std::string_view kind, bool has_native);
// The rules for native code that rides along beside the web app.
Result<void> check_native_manifest(const core::json::Json& manifest, const Files& files, const Streamed& streamed);

// Every check an open makes of the manifest, in order; the first broken rule.
Result<void> check_manifest_fields(const core::json::Json& manifest, const Files& files, const Streamed& streamed);

}  // namespace tamlix::packages
