/*
 * Unpacks the embedded script on first use and keeps the text.
 */
#include "app_runtime/life_script.hpp"

namespace tamlix::app_runtime {

const std::string& life_script_text() {
  static const std::string text = packages::unpack_blob(kLifeScript);
  return text;
}

}  // namespace tamlix::app_runtime
