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

// The one JSON type, its reader and its writer are instantiated once, in the
// core library: every other file calls that copy instead of compiling and
// carrying its own.
#include "core/json_instances.hpp"
TAMLIX_JSON_INSTANCES(extern template);
