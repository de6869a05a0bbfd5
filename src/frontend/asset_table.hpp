#pragma once
// The front end's files, carried inside the program: generated from web/
// when the program is built, each body compressed with Brotli.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::frontend {

struct EmbeddedFile {
  const char* path;  // with a leading "/"
  const unsigned char* body;
  std::size_t body_size;
  std::size_t size;  // uncompressed
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

// The file's bytes, decompressed, or none when no file has that path (with
// or without its leading "/") or its body does not decompress.
std::optional<std::string> embedded_file(std::string_view path);

// Whether a file has that path, without unpacking it.
bool has_embedded_file(std::string_view path);

// The CSP hash source of every script file, in table order.
std::vector<std::string> script_hashes();

}  // namespace tamlix::frontend
