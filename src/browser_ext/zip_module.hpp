#pragma once
// The archive reader's module (libtamlix-zip.so): libzip lives in it alone,
// and only an extension install loads it. Its one entry unpacks a .zip into
// a fresh folder with the safety rules of an install.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/own_modules.hpp"

namespace tamlix::browser_ext {

inline constexpr core::OwnModule kZipModule{"libtamlix-zip.so", "tamlix_zip_stamp", "tamlix_zip_unpack",
                                            "the archive reader"};

// Archives are refused past these, counted as the entries are written, so a
// header that lies about sizes does not get further.
struct ZipLimits {
  std::size_t max_entries = 20000;
  std::uint64_t max_bytes = 314572800;
};

struct ZipUnpacked {
  bool ok = false;
  std::string error;      // why not, as the end of "could not unpack it: {}"
  std::size_t files = 0;  // regular files written
  std::size_t links_skipped = 0;
};

// Unpacks `archive` into `destination` (an existing, empty folder).
using ZipUnpackEntry = void (*)(const char* archive, const char* destination, const ZipLimits* limits,
                                ZipUnpacked* out);

}  // namespace tamlix::browser_ext
