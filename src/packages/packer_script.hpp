#pragma once
// The packer script (vapp.mjs), carried inside the program: a second,
// independent maker and checker of packages for developers and agents, and
// the home of the manifest schema.
#include <cstddef>
#include <string>

namespace tamlix::packages {

struct EmbeddedBlob {
  const unsigned char* body;  // Brotli
  std::size_t body_size;
  std::size_t size;  // uncompressed
};

extern const EmbeddedBlob kPackerScript;

// The script's text, decompressed once.
const std::string& packer_script_text();

}  // namespace tamlix::packages
