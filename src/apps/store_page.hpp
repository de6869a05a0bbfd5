#pragma once
// Which store the App Store page frames, at what address, and whether it
// may be shown at all: the store the owner picked, its signed list checked,
// and the frame's address with the page's own query (theme, place, version,
// the owner's store intake).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/settings.hpp"

namespace tamlix::apps {

// The query's location part ("&lat=51.51&lon=-0.13"), or empty for none or an impossible place.
std::string store_location_param(const std::optional<double>& lat, const std::optional<double>& lon);
// The intake part ("&intake=" and the address percent-encoded), or empty.
std::string store_intake_param(const std::optional<std::string>& intake);

// {available, url, why, pick, label, stores, warning}, always with all seven keys.
core::json::Json store_page_source(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   const std::optional<std::string>& theme);
// The same reply when the work could not be done.
core::json::Json store_page_unavailable(std::string why);

}  // namespace tamlix::apps
