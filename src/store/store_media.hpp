#pragma once
// The store page's media as an app's manifest lists them: here, the shape of
// one screenshot entry, which every package's manifest check asks.
#include <cstddef>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// One item of "screenshots" at its position from 0: the image path it names,
// or the sentence that says how to write it.
Result<std::string> check_screenshot_paths(const core::json::Json& entry, std::size_t index);

}  // namespace tamlix::store
