// Heavy headers of the test programs, precompiled once for all of them.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON type's one copy is the core library's (see src/core/pch.hpp).
#include "core/json_instances.hpp"
TAMLIX_JSON_INSTANCES(extern template);
