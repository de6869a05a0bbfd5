#include "core/records_hub.hpp"

namespace tamlix::core::hub {

Result<Claims> read_claims(std::string_view text) { return json::read_text<Claims>(text); }

Result<std::vector<Section>> read_sections_file(std::string_view text) {
  auto file = json::read_text<File>(text);
  if (!file) return fail(file.error());
  return std::move(file->sections);
}

}  // namespace tamlix::core::hub
