/*
 * Turns script errors, already parsed as JSON, into typed records.
 */
#include "core/records_browser.hpp"

namespace tamlix::core {

Result<std::vector<PageError>> read_page_errors(const json::Json& errors) {
  return json::read_value<std::vector<PageError>>(errors);
}

}  // namespace tamlix::core
