#pragma once
// The script that holds an app's page while its view is put away
// (vapp-suspend.js), carried compressed.
#include <string>

#include "packages/packer_script.hpp"

namespace tamlix::app_runtime {

extern const packages::EmbeddedBlob kLifeScript;

// Decompressed once; every app view gets it after the runtime.
const std::string& life_script_text();

}  // namespace tamlix::app_runtime
