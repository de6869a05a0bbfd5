#pragma once
// Our style sheets name the faces of other systems ahead of this one's ("SF
// Mono", Menlo, "Segoe UI"…). The web view matches every face a list names
// against the installed fonts, once for each size and weight it draws, and a
// face that is not there costs a whole font match each time: about a tenth of
// a second of the first screen. So a sheet is served naming only the faces
// this machine has. What is drawn stays the same, since the web view skips a
// missing face anyway.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::frontend {

// The sheet with every named face that `has_face` does not know taken out of
// its font lists: `font-family`, the families of `font`, and custom
// properties that hold a font list (one with a generic family, or with a
// quoted face and a var()). Generic families, keywords, var() and anything
// not plainly a face's name stay, as do @font-face rules, and a list is left
// whole rather than emptied.
std::string without_missing_faces(std::string_view css, const std::function<bool(std::string_view)>& has_face);

// The families the sheet's @font-face rules bring.
std::vector<std::string> declared_faces(std::string_view css);

}  // namespace tamlix::frontend
