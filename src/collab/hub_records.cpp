#include "collab/hub_records.hpp"

namespace tamlix::collab::hub {

Result<Claims> read_claims(std::string_view text) { return core::json::read_text<Claims>(text); }

Result<std::vector<Section>> read_sections_file(std::string_view text) {
  return TAMLIX_TRY(core::json::read_text<File>(text)).sections;
}

}  // namespace tamlix::collab::hub
