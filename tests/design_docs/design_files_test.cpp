/*
 * Checks the functions that edit settings files of game engines and tools. The editors take a
 * file's text and return the new text, or nullopt when there is nothing to write; for the JSON
 * editors that also covers text of a shape they can't edit. decode_text_file runs such an editor
 * on a real file and writes the result back in the encoding it found. Most tests therefore compare
 * plain strings, and the one for editing in place uses a temporary folder.
 */
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "design_docs/design_files.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) { return test::read_all(p); }
// An edit's outcome as one text.
std::string outcome(const Result<bool>& r) { return r ? (*r ? "wrote" : "unchanged") : "error: " + r.error(); }

// The emoji takes a surrogate pair in UTF-16, so the text covers units of one and of two halves in
// both byte orders. The bad inputs are an odd byte count, a lone high and a lone low surrogate,
// and two broken UTF-8 sequences. Two of them contain a zero byte and so need the explicit length
// 4, as the string would otherwise end early.
TEST(DesignFiles, TextFormsRoundTrip) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xAE\r\nz";  // é and an emoji beyond U+FFFF
  for (bool big : {false, true}) {
    const std::string bytes = utf16_bytes(text, big);
    EXPECT_EQ(bytes.substr(0, 2), big ? "\xFE\xFF" : "\xFF\xFE");
    auto back = text_from_bytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, text);
    EXPECT_EQ(back->second, big ? TextForm::utf16be : TextForm::utf16le);
  }
  auto bom = text_from_bytes("\xEF\xBB\xBFok");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->first, "ok");
  EXPECT_EQ(bom->second, TextForm::utf8_bom);
  // Bytes that do not decode in their form give nothing at all.
  for (std::string bad : {std::string("\xFF\xFE\x41"), std::string("\xFF\xFE\x00\xD8", 4),
                          std::string("\xFE\xFF\xDC\x00", 4), std::string("\xC3\x28"), std::string("\xEF\xBB\xBF\xFF")})
    EXPECT_FALSE(text_from_bytes(bad)) << bad.size();
}

TEST(DesignFiles, EditInPlaceKeepsEncodingAndRefuses) {
  test::TempDir tmp;
  const fs::path ini = tmp / "Config/DefaultEngine.ini";
  test::write_file(ini, utf16_bytes("[/Script/Engine]\r\nx=1\r\n", false));
  // The result has three outcomes: true for written, false for nothing to change, and an error for
  // a refusal. The new section must follow the file's \r\n line ends and UTF-16 little-endian
  // form, with a blank line before it.
  auto changed = decode_text_file(ini, unreal_python_settings);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  auto back = text_from_bytes(bytes_of(ini));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, TextForm::utf16le);
  EXPECT_EQ(back->first,
            "[/Script/Engine]\r\nx=1\r\n\r\n[/Script/PythonScriptPlugin.PythonScriptPluginSettings]\r\n"
            "bRemoteExecution=True\r\nRemoteExecutionMulticastTtl=0\r\n");
  // Second pass: nothing to change, the file is not rewritten.
  const auto before = fs::last_write_time(ini);
  EXPECT_EQ(outcome(decode_text_file(ini, unreal_python_settings)), "unchanged");
  // An equal time shows that the file wasn't even written again with the same bytes.
  EXPECT_EQ(fs::last_write_time(ini), before);

  // A link, and bytes that are no text, are refused and left as they were.
  const fs::path real = tmp / "real.ini", link = tmp / "link.ini", junk = tmp / "junk.ini";
  test::write_file(real, "keep");
  fs::create_symlink(real, link);
  test::write_file(junk, "\xFF\xFE\x41");
  // The link is refused instead of followed, so real.ini behind it must still hold "keep" at the
  // end.
  auto refused = decode_text_file(link, unreal_python_settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), link.string() + " is a link; left alone");
  refused = decode_text_file(junk, unreal_python_settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), junk.string() + " is not UTF-8 or UTF-16 text; left alone");
  EXPECT_EQ(bytes_of(real), "keep");
  EXPECT_EQ(bytes_of(junk), "\xFF\xFE\x41");

  // A missing file is written from empty text, its folder made.
  const fs::path fresh = tmp / "new/Config/DefaultEngine.ini";
  EXPECT_EQ(outcome(decode_text_file(fresh, unreal_python_settings)), "wrote");
  // With no earlier text to follow, the new file gets plain UTF-8 without a byte order mark, and
  // \n line ends.
  EXPECT_EQ(bytes_of(fresh),
            "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]\nbRemoteExecution=True\nRemoteExecutionMulticastTtl=0\n");

  EXPECT_EQ(outcome(write_text_if_changed(tmp / "a/b.txt", "x")), "wrote");
  EXPECT_EQ(outcome(write_text_if_changed(tmp / "a/b.txt", "x")), "unchanged");
  // The plain writer refuses a link too, and the target keeps its text.
  EXPECT_FALSE(write_text_if_changed(link, "x"));
  EXPECT_EQ(bytes_of(real), "keep");
}

TEST(DesignFiles, UnrealIniEdit) {
  const std::string h = "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]";
  // In the first case spaces around = and a lower-case "true" count as set, so nothing changes. A
  // missing bRemoteExecution goes right under the header and a missing RemoteExecutionMulticastTtl
  // at the end of the section, before [Other]; a value of 4 already there is kept. A new section
  // is set off by one blank line: "[A]\nk=v" gains two line breaks, while "[A]\n\n" gains none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {h + "\nbRemoteExecution = true\nRemoteExecutionMulticastTtl=4\n", std::nullopt},
      {h + "\nbRemoteExecution=False\n[Other]\nk=v\n",
       h + "\nbRemoteExecution=True\nRemoteExecutionMulticastTtl=0\n[Other]\nk=v\n"},
      {h + "\nRemoteExecutionMulticastTtl=4\n", h + "\nbRemoteExecution=True\nRemoteExecutionMulticastTtl=4\n"},
      {"[A]\nk=v", "[A]\nk=v\n\n" + h + "\nbRemoteExecution=True\nRemoteExecutionMulticastTtl=0\n"},
      {"[A]\n\n", "[A]\n\n" + h + "\nbRemoteExecution=True\nRemoteExecutionMulticastTtl=0\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unreal_python_settings(in), out) << in;
}

TEST(DesignFiles, UnityManifestEdit) {
  // The registry's URL ends in a slash and the one the editor writes doesn't, yet they count as
  // the same: the scope is added to the existing entry, which keeps its name and URL. The compact
  // objects are laid out afresh, but the \r\n line ends stay.
  const std::string crlf = "{\r\n  \"dependencies\": {\"com.unity.ugui\": \"1.0.0\"},\r\n  \"scopedRegistries\": [{\"name\": \"x\", "
                           "\"url\": \"https://package.openupm.com/\", \"scopes\": [\"com.other\"]}]\r\n}\r\n";
  auto out = unity_manifest_bridge(crlf);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "{\r\n  \"dependencies\": {\r\n    \"com.unity.ugui\": \"1.0.0\",\r\n    \"com.coplaydev.unity-mcp\": \"10.3.0\"\r\n  },\r\n"
            "  \"scopedRegistries\": [\r\n    {\r\n      \"name\": \"x\",\r\n      \"url\": \"https://package.openupm.com/\",\r\n"
            "      \"scopes\": [\r\n        \"com.other\",\r\n        \"com.coplaydev\"\r\n      ]\r\n    }\r\n  ]\r\n}\r\n");
  out = unity_manifest_bridge("{}");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "{\n  \"dependencies\": {\n    \"com.coplaydev.unity-mcp\": \"10.3.0\"\n  },\n  \"scopedRegistries\": [\n    {\n"
                  "      \"name\": \"package.openupm.com\",\n      \"url\": \"https://package.openupm.com\",\n"
                  "      \"scopes\": [\n        \"com.coplaydev\"\n      ]\n    }\n  ]\n}\n");
  // A bridge that is already listed is left at its version, here "1", and no registry is added for
  // it. The others have a member of the wrong type, an array at the top, or no JSON at all.
  for (const char* left : {R"({"dependencies": {"com.coplaydev.unity-mcp": "1"}})", R"({"scopedRegistries": {}})",
                           R"({"dependencies": []})", "[1]", "not json"})
    EXPECT_EQ(unity_manifest_bridge(left), std::nullopt) << left;
}

TEST(DesignFiles, UprojectEditKeepsTabs) {
  const std::string in = "{\n\t\"FileVersion\": 3,\n\t\"Plugins\": [\n\t\t{\n\t\t\t\"Name\": \"PythonScriptPlugin\",\n"
                         "\t\t\t\"Enabled\": false\n\t\t}\n\t]\n}\n";
  // The disabled plugin is switched on in its own entry, and the one not listed is added after it,
  // with the file's tabs as indent. Running the editor on its own output must give nullopt, or the
  // project file would change at each run.
  auto out = enable_uproject_python_plugins(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "{\n\t\"FileVersion\": 3,\n\t\"Plugins\": [\n\t\t{\n\t\t\t\"Name\": \"PythonScriptPlugin\",\n\t\t\t\"Enabled\": true\n"
                  "\t\t},\n\t\t{\n\t\t\t\"Name\": \"EditorScriptingUtilities\",\n\t\t\t\"Enabled\": true\n\t\t}\n\t]\n}\n");
  EXPECT_EQ(enable_uproject_python_plugins(*out), std::nullopt);
  EXPECT_EQ(enable_uproject_python_plugins(R"({"Plugins": {}})"), std::nullopt);
}

TEST(DesignFiles, AntigravityEntryAndVersions) {
  const std::vector<std::pair<std::string, std::string>> env = {{"DISABLE_TELEMETRY", "true"}};
  // Empty text counts as an empty config, so the file is built from scratch.
  auto out = agy_config_with_server("", "blender", "/b/mcp", {}, env);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "{\n  \"mcpServers\": {\n    \"blender\": {\n      \"command\": \"/b/mcp\",\n      \"args\": [],\n"
                  "      \"env\": {\n        \"DISABLE_TELEMETRY\": \"true\"\n      }\n    }\n  }\n}\n");
  // The same entry again gives nullopt, and so does the unusable text below. agy_config_understood
  // is what tells the two apart.
  EXPECT_EQ(agy_config_with_server(*out, "blender", "/b/mcp", {}, env), std::nullopt);
  auto kept = agy_config_with_server(R"({"theme": 1, "mcpServers": {"other": {}}})", "unreal", "/u", {"-x"}, {});
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("\"theme\": 1"), std::string::npos);
  // A new server goes after those already there, and unrelated keys such as "theme" survive.
  EXPECT_LT(kept->find("\"other\""), kept->find("\"unreal\""));
  for (const char* bad : {"nope", "[]", R"({"mcpServers": []})"}) {
    EXPECT_EQ(agy_config_with_server(bad, "b", "/b", {}, {}), std::nullopt);
    EXPECT_FALSE(agy_config_understood(bad));
  }
  EXPECT_TRUE(agy_config_understood("  "));

  // Only the first two numbers count, without leading zeros or a plus sign, so "4.02.1" becomes
  // "4.2". Without a numeric second part there is no version.
  const std::vector<std::pair<std::string, std::optional<std::string>>> versions = {
      {" 4.2 ", "4.2"}, {"4.02.1", "4.2"}, {"+4.1", "4.1"}, {"4", std::nullopt}, {"4.x", std::nullopt}, {"", std::nullopt}};
  for (const auto& [in, want] : versions) EXPECT_EQ(major_minor_version(in), want) << in;
}

}  // namespace
}  // namespace tamlix::design_docs
