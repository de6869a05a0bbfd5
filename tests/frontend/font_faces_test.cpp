#include "frontend/font_faces.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tamlix::frontend;

namespace {

// This machine has DejaVu Sans Mono and Inter, and nothing of other systems.
bool has(std::string_view face) {
  static const std::set<std::string, std::less<>> installed = {"DejaVu Sans Mono", "Inter"};
  return installed.contains(face);
}

}  // namespace

TEST(FontFaces, OnlyTheFacesThisMachineHasStayInAList) {
  struct Case {
    const char* css;
    const char* served;
  } cases[] = {
      // The lists the sheets use: custom properties, the family, the shorthand.
      {":root{--mono: \"SF Mono\", ui-monospace, Menlo, \"DejaVu Sans Mono\", Consolas, monospace;}",
       ":root{--mono: ui-monospace, \"DejaVu Sans Mono\", monospace;}"},
      {"a{font-family:-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, Helvetica Neue, sans-serif}",
       "a{font-family:-apple-system, system-ui, sans-serif}"},
      {"b { font: 13px/1.4 system-ui, -apple-system, \"Segoe UI\", Cantarell, sans-serif; }",
       "b { font: 13px/1.4 system-ui, -apple-system, sans-serif; }"},
      {"p{--popup-font: \"IBM Plex Mono\", \"IBMPlexMono\", var(--mono);}", "p{--popup-font: var(--mono);}"},
      {"@media (max-width: 640px) { .x:hover { font-family: Menlo, Inter, serif; } }",
       "@media (max-width: 640px) { .x:hover { font-family: Inter, serif; } }"},
      // What is not plainly a list of faces is left as written.
      {"a{font-family: \"SF Mono\"}", "a{font-family: \"SF Mono\"}"},
      {"a{font-family: Menlo, Monaco}", "a{font-family: Menlo, Monaco}"},
      {"a{--accent: Menlo, Monaco; --shadow: 0 1px red, 0 2px blue}", "a{--accent: Menlo, Monaco; --shadow: 0 1px red, 0 2px blue}"},
      {"a{font-family: Menlo, serif !important}", "a{font-family: Menlo, serif !important}"},
      {"a{font: 12px Menlo, Monaco}", "a{font: 12px Menlo, Monaco}"},
      {"a{font-family: \"Me\\6e lo\", serif}", "a{font-family: \"Me\\6e lo\", serif}"},
      {"a{content: \"font-family: Menlo, serif;\"} /* font-family: Menlo, serif; */",
       "a{content: \"font-family: Menlo, serif;\"} /* font-family: Menlo, serif; */"},
      // A sheet's own faces are its @font-face rules, never pared.
      {"@font-face { font-family: \"Tamlix Inter\"; src: url(\"a;b.woff2\"); } h1 { font-family: \"Tamlix Inter\", Menlo, serif; }",
       "@font-face { font-family: \"Tamlix Inter\"; src: url(\"a;b.woff2\"); } h1 { font-family: serif; }"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_missing_faces(c.css, has), c.served) << c.css;
}

TEST(FontFaces, TheFacesASheetBringsAreItsFontFaceFamilies) {
  const std::string css =
      "/* @font-face { font-family: Not; } */ @font-face{font-family:\"Tamlix Inter\";src:url(\"x;y.woff2\")}"
      " h1 { font-family: Menlo; } @FONT-FACE { src: url(z.woff2); font-family: Plain Face }";
  EXPECT_EQ(declared_faces(css), (std::vector<std::string>{"Tamlix Inter", "Plain Face"}));
  // With its own faces known, the sheet keeps them in its lists.
  auto has_own = [](std::string_view face) { return face == "Tamlix Inter" || has(face); };
  EXPECT_EQ(without_missing_faces("h1{font-family: \"Tamlix Inter\", Menlo, serif}", has_own),
            "h1{font-family: \"Tamlix Inter\", serif}");
}
