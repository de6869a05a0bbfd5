// Heavy third-party headers, precompiled once per library.
#pragma once
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <map>

// The one JSON type is instantiated once, in the core library: every other
// file calls that copy instead of compiling and carrying its own.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
