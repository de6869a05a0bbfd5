#pragma once
// The model her own Viviro turn runs on, from the settings' Viviro rung.
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace tamlix::turn {

// Her own turn's model: a usable rung, else the worker model, else "opus".
std::string her_viviro_model(const core::Settings& settings, const std::optional<std::string>& worker_model);

}  // namespace tamlix::turn
