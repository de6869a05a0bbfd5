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
