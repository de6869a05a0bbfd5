#pragma once
// What the program carries for whoever builds apps outside it: the packer
// script (vapp.mjs), a second, independent maker and checker of packages and
// the home of the manifest schema, and the app-building guide.
#include <cstddef>
#include <string>

namespace tamlix::packages {

struct EmbeddedBlob {
  const unsigned char* body;  // Brotli
  std::size_t body_size;
  std::size_t size;  // uncompressed
};

extern const EmbeddedBlob kPackerScript;
extern const EmbeddedBlob kAppGuide;
// The runtime every installed app's page gets (vapp-runtime.js).
extern const EmbeddedBlob kAppRuntime;

// A carried text decompressed; empty when its bytes do not decode.
std::string unpack_blob(const EmbeddedBlob& blob);

// The texts, each decompressed once.
const std::string& packer_script_text();
const std::string& app_guide_text();
const std::string& app_runtime_text();

}  // namespace tamlix::packages
