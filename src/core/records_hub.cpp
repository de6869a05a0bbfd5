/*
 * Parses JSON text into claims or sections, passing a read error on to the caller.
 */
#include "core/records_hub.hpp"

namespace tamlix::core::hub {

Result<Claims> read_claims(std::string_view text) { return json::read_text<Claims>(text); }

Result<std::vector<Section>> read_sections_file(std::string_view text) {
  return TAMLIX_TRY(json::read_text<File>(text)).sections;
}

}  // namespace tamlix::core::hub
