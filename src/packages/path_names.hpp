#pragma once
// Names that a package takes: the nearest safe name for one part of a path.
#include <string>
#include <string_view>

namespace tamlix::packages {

// One segment of a relative path made into a name the package path rules
// take: leading dots dropped; ASCII letters, digits, "-", "." and "_" kept;
// any other character a "-" (never two in a row); a "-" at the end dropped;
// "-." made "."; nothing left gives "file".
std::string safe_path_segment(std::string_view segment);

}  // namespace tamlix::packages
