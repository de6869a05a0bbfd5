#pragma once
// The model her own Viviro turn runs on, from the settings' Viviro rung.
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace tamlix::turn {

// The model of the settings' Viviro rung, "opus" when it is not usable.
std::string viviro_rung_model(const core::Settings& settings);
// Her own turn's model: a usable rung, else the worker model, else "opus".
std::string her_viviro_model(const core::Settings& settings, const std::optional<std::string>& worker_model);

}  // namespace tamlix::turn
