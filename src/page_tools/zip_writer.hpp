#pragma once
// A zip archive of stored (uncompressed) entries, built in memory: the
// package the Office documents are. Every entry is dated 1980-01-01 00:00.
#include <string>
#include <utility>
#include <vector>

namespace tamlix::page_tools {

struct ZipEntry {
  std::string name;
  std::string data;
};

// No zip64: callers keep far below 4 GiB and 65,535 entries.
std::string write_zip(const std::vector<ZipEntry>& entries);

}  // namespace tamlix::page_tools
