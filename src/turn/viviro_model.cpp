/*
 * Chooses a model name, letting the settings' rung win over the caller's worker model, with a
 * fixed word last.
 */
#include "turn/viviro_model.hpp"

#include "brains/engines.hpp"

namespace tamlix::turn {

std::string her_viviro_model(const core::Settings& settings, const std::optional<std::string>& worker_model) {
  if (auto rung = brains::usable_rung_model(settings, core::brain_name(core::Brain::viviro))) return *rung;
  return worker_model.value_or("opus");
}

}  // namespace tamlix::turn
