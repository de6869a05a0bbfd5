/*
 * Serialises the settings record; with "<" escaped, the text can hold no "</script>" that ends its
 * element early.
 */
#include "page_tools/pip_text.hpp"

#include "core/text.hpp"

namespace tamlix::page_tools {

core::json::Json pip_settings_value(const PipSettings& settings) { return core::json::to_value(settings); }

std::string pip_settings_json(const PipSettings& settings) {
  return core::replace_all(core::json::write_compact(settings), "<", "\\u003c");
}

}  // namespace tamlix::page_tools
