/*
 * Holds the browser tool catalogue to an exact shape, since key order and wording are part of what
 * these tests accept. One table of names, kOrder, drives nearly every test: each name is looked up
 * with browser_tool_schemas and the result is compared with a literal, with the list from
 * browser_tool_list, or with a general rule. check_schema applies the general rules and calls
 * itself once more for arrays of objects. The last test checks that the function-style list
 * carries the same descriptions and schemas under prefixed names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "browser_tools/catalogue.hpp"
#include "core/json_writer.hpp"

namespace tamlix::browser_tools {
namespace {

// Position matters here as well as membership: entry i of the list and of the function tools must
// be kOrder[i]. The loops below also run over this table, so a tool added to the catalogue needs
// its name here, at the same place, to be covered by them.
const std::vector<std::string> kOrder = {
    "installed_app", "list_tabs", "open_page", "switch_tab", "close_tab", "read_page",
    "click", "type_text", "run_steps", "press_key", "attach_file", "scroll",
    "go", "store_agent_action", "check_app", "send_text", "read_transcript"};

// Reads the keys in iteration order, which shows the written order only because the Json type
// keeps insertion order. With a type that sorts its keys, name, description, inputSchema would
// come back as description, inputSchema, name.
std::vector<std::string> keys_of(const core::json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// `want` with the keys `object` lacks left out: the order `object` must keep.
std::vector<std::string> in_order(const core::json::Json& object, const std::vector<std::string>& want) {
  // Comparing this result with keys_of catches two mistakes at once. For keys type, description
  // and a wanted list of type, enum, description it gives type, description, which matches; a
  // swapped pair differs in order, and a key absent from `want` is missing from the result, so the
  // sizes differ.
  std::vector<std::string> out;
  for (const auto& k : want)
    if (object.contains(k)) out.push_back(k);
  return out;
}

// at() throws on a missing key, so a misspelled tool or property ends the test with an exception
// instead of comparing against null. The result refers into the stored schema and is not a copy.
const core::json::Json& prop(std::string_view tool, const char* name) {
  return browser_tool_schemas(tool).at("properties").at(name);
}

// `where` grows into a path such as run_steps.steps[].do, so a failure names the exact property.
// `step` is false for a tool's own schema and true for the objects inside an array. An ASSERT here
// only leaves the current call; the caller's loop goes on with the next schema.
void check_schema(const core::json::Json& s, const std::string& where, bool step) {
  ASSERT_TRUE(s.is_object()) << where;
  EXPECT_EQ(s.value("type", ""), "object") << where;
  ASSERT_TRUE(s.contains("properties") && s["properties"].is_object()) << where;
  EXPECT_EQ(keys_of(s), in_order(s, {"type", "properties", "required", "additionalProperties"})) << where;
  if (s.contains("required")) {
    // A schema with nothing required must leave the key out; an empty list is a failure.
    ASSERT_FALSE(s["required"].empty()) << where;
    for (const auto& r : s["required"]) EXPECT_TRUE(s["properties"].contains(r)) << where << " requires " << r;
  }
  if (s.contains("additionalProperties")) {
    // The key may appear only to close the object: writing true, which is the default in JSON
    // Schema, fails.
    EXPECT_EQ(s["additionalProperties"], false) << where;
  }
  for (const auto& [name, p] : s["properties"].items()) {
    const std::string at = where + "." + name;
    const auto keys = keys_of(p);
    // Has to stop here on an empty property, because front() on an empty vector is undefined.
    ASSERT_FALSE(keys.empty()) << at;
    EXPECT_EQ(keys.front(), "type") << at;
    EXPECT_EQ(keys, in_order(p, {"type", "enum", "minimum", "maximum", "maxItems", "items", "description"})) << at;
    const std::set<std::string> types = {"string", "integer", "boolean", "array"};
    EXPECT_TRUE(types.contains(p["type"].get<std::string>())) << at;
    if (p.contains("items")) {
      EXPECT_EQ(p["type"], "array") << at;
      if (p["items"].value("type", "") == "object") {
        // Only one level of nesting is allowed: an object array inside a step fails here, while
        // the one in a tool's own schema is followed by the recursive call.
        EXPECT_FALSE(step) << at;
        check_schema(p["items"], at + "[]", true);
      } else {
        // Arrays of plain values say their element type and nothing more; any description belongs
        // on the array property.
        EXPECT_EQ(keys_of(p["items"]), std::vector<std::string>{"type"}) << at;
      }
    }
    if (p.contains("description")) {
      EXPECT_FALSE(p["description"].get<std::string>().empty()) << at;
    }
  }
}

TEST(BrowserToolList, SeventeenEntriesInOrderEachWithItsSchema) {
  const core::json::Json& list = browser_tool_list();
  ASSERT_TRUE(list.is_array());
  // Must be an ASSERT, since the loop uses the same index for kOrder and a longer list would read
  // past its end.
  ASSERT_EQ(list.size(), kOrder.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const core::json::Json& entry = list[i];
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"name", "description", "inputSchema"})) << i;
    EXPECT_EQ(entry["name"], kOrder[i]);
    EXPECT_EQ(entry["inputSchema"], browser_tool_schemas(kOrder[i])) << kOrder[i];
    EXPECT_FALSE(entry["description"].get<std::string>().empty()) << kOrder[i];
  }
  // The same object each time: the list is built once.
  EXPECT_EQ(&browser_tool_list(), &list);
}

TEST(BrowserToolList, EverySchemaKeepsTheKeyOrder) {
  for (const auto& name : kOrder) check_schema(browser_tool_schemas(name), name, false);
}

TEST(BrowserToolList, NamesMatchExactly) {
  // Case, a trailing space, the empty name and the prefixed form all miss, and a miss gives null
  // rather than an exception. wait_for is a word for a step of run_steps, not a tool.
  for (const char* wrong : {"Click", "click ", "", "wait_for", "mcp__tamlix_browser__click"})
    EXPECT_TRUE(browser_tool_schemas(wrong).is_null()) << wrong;
}

TEST(BrowserToolList, ListTabsHasAnEmptyPropertiesObject) {
  // Compared as text so that properties must be written as an empty object, neither null nor left
  // out.
  EXPECT_EQ(core::json::dump_compact(browser_tool_schemas("list_tabs")), R"j({"type":"object","properties":{}})j");
}

TEST(BrowserToolList, SharedTabPropertyIsLastWhereOffered) {
  const core::json::Json shared = core::json::Json::parse(R"j({"type":"integer","description":"tab id from list_tabs (default: the tab on his screen)"})j");
  const std::set<std::string> without = {"installed_app", "list_tabs", "store_agent_action", "check_app", "send_text"};
  for (const auto& name : kOrder) {
    const core::json::Json& props = browser_tool_schemas(name)["properties"];
    if (without.contains(name)) {
      EXPECT_FALSE(props.contains("tab")) << name;
      continue;
    }
    // back() on the next line needs at least one key.
    ASSERT_FALSE(props.empty()) << name;
    EXPECT_EQ(keys_of(props).back(), "tab") << name;
    EXPECT_EQ(props["tab"], shared) << name;
  }
  // Here the shared property is the whole schema, and the tab is required.
  EXPECT_EQ(browser_tool_schemas("switch_tab"),
            core::json::Json::parse(R"j({"type":"object","properties":{"tab":)j" + shared.dump() + R"j(},"required":["tab"]})j"));
}

TEST(BrowserToolList, RequiredLists) {
  // A tool without a row here must have no required key at all: ten of the seventeen have one,
  // seven do not. The names inside a row are compared by position, so agent, action, slot in
  // another order fails.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"installed_app", {"action"}}, {"switch_tab", {"tab"}}, {"type_text", {"text"}},
      {"run_steps", {"steps"}}, {"press_key", {"key"}}, {"attach_file", {"ref"}},
      {"go", {"action"}}, {"store_agent_action", {"agent", "action", "slot"}},
      {"check_app", {"folder"}}, {"send_text", {"to"}}};
  for (const auto& name : kOrder) {
    const core::json::Json& s = browser_tool_schemas(name);
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == name; });
    if (it == cases.end()) {
      EXPECT_FALSE(s.contains("required")) << name;
    } else {
      EXPECT_EQ(s.at("required"), core::json::Json(it->second)) << name;
    }
  }
}

TEST(BrowserToolList, InstalledAppAloneIsClosedAndBoundsWidth) {
  for (const auto& name : kOrder) {
    EXPECT_EQ(browser_tool_schemas(name).contains("additionalProperties"), name == "installed_app") << name;
    for (const auto& [key, p] : browser_tool_schemas(name)["properties"].items()) {
      // Checked for each property of each tool, so a minimum or maximum added anywhere else shows
      // up here with the tool and key in the message.
      const bool bounded = name == "installed_app" && key == "width";
      EXPECT_EQ(p.contains("minimum") || p.contains("maximum"), bounded) << name << "." << key;
    }
  }
  EXPECT_EQ(prop("installed_app", "width"), core::json::Json::parse(R"j({"type":"integer","minimum":320,"maximum":1920})j"));
  EXPECT_EQ(prop("installed_app", "action")["enum"].size(), 12u);
}

TEST(BrowserToolList, RunStepsStepObject) {
  const core::json::Json& steps = prop("run_steps", "steps");
  EXPECT_EQ(steps["maxItems"], 30);
  EXPECT_FALSE(steps.contains("description"));
  const core::json::Json& step = steps["items"];
  EXPECT_EQ(step["required"], core::json::Json::parse(R"j(["do"])j"));
  EXPECT_FALSE(step.contains("additionalProperties"));
  const core::json::Json& words = step["properties"]["do"]["enum"];
  // The words and their order are both fixed, because JSON arrays compare element by element.
  EXPECT_EQ(words, core::json::Json::parse(R"j(["click","type_text","press_key","scroll","go","open_page","switch_tab","attach_file","wait_for"])j"));
  EXPECT_TRUE(browser_tool_schemas("wait_for").is_null());
  // A step's own tab is bare; the batch's tab is the shared one.
  EXPECT_EQ(step["properties"]["tab"], core::json::Json::parse(R"j({"type":"integer"})j"));
  EXPECT_EQ(keys_of(step["properties"]).size(), 22u);
  EXPECT_EQ(keys_of(step["properties"]).back(), "consequential");
}

TEST(BrowserToolList, SpotChecks) {
  struct Case {
    std::string tool;
    const char* property;
    const char* json;
  };
  // The expected values are compact text, so a row fixes the order of the keys as well as the
  // wording. Parsing them first would lose nothing but spacing, yet comparing dumps shows the
  // difference directly.
  const std::vector<Case> cases = {
      {"read_page", "max_chars", R"j({"type":"integer","description":"how much page text, 1000-30000 (default 12000)"})j"},
      {"click", "nth", R"j({"type":"integer","description":"with text: the nth one on screen that says it (default 1)"})j"},
      {"click", "ref", R"j({"type":"integer"})j"},
      {"close_tab", "tabs", R"j({"type":"array","items":{"type":"integer"}})j"},
      {"attach_file", "paths", R"j({"type":"array","items":{"type":"string"},"description":"several files at once, when the field takes more than one"})j"},
      {"run_steps", "read", R"j({"type":"string","enum":["none","text","page"],"description":"read the page once at the end (default none)"})j"},
      {"send_text", "service", R"j({"type":"string","enum":["imessage","sms"],"description":"default imessage; sms for a number that is not on iMessage"})j"},
      {"go", "action", R"j({"type":"string","enum":["back","forward","reload"]})j"},
      {"scroll", "direction", R"j({"type":"string","enum":["down","up","top","bottom"]})j"},
      {"open_page", "new_tab", R"j({"type":"boolean","description":"default true; false reuses the tab on screen only if you opened it (his own tab is never replaced)"})j"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::json::dump_compact(prop(c.tool, c.property)), c.json) << c.tool << "." << c.property;

  // Index 3 is switch_tab and index 12 is go in kOrder, so moving an entry in the list breaks
  // these two lines too.
  EXPECT_EQ(browser_tool_list()[3]["description"], "Bring a tab onto his screen by id (from list_tabs).");
  EXPECT_EQ(browser_tool_list()[12]["description"], "Browser history in a tab: action back, forward or reload.");
}

TEST(BrowserToolList, NonAsciiTextIsWrittenAsUtf8) {
  const std::string text = core::json::dump_compact(browser_tool_list());
  for (const char* words : {"Apps \u2192 Agents", ", Ctrl-Enter)", "(~/\u2026 or /\u2026)", "~/\u2026 or /\u2026, or file://"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
  // The doubled backslash makes this a search for a literal backslash and u, which a dump that
  // escaped non-ASCII text would contain.
  EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(BrowserFunctionTools, SameEntriesUnderThePrefix) {
  const core::json::Json tools = browser_function_tools();
  const core::json::Json& list = browser_tool_list();
  ASSERT_EQ(tools.size(), list.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(keys_of(tools[i]), (std::vector<std::string>{"type", "function"}));
    EXPECT_EQ(tools[i]["type"], "function");
    const core::json::Json& f = tools[i]["function"];
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"name", "description", "parameters"}));
    EXPECT_EQ(f["name"], "mcp__tamlix_browser__" + kOrder[i]);
    EXPECT_EQ(f["description"], list[i]["description"]);
    // The same schema goes under parameters here and under inputSchema in the plain list.
    EXPECT_EQ(f["parameters"], list[i]["inputSchema"]);
  }
}

}  // namespace
}  // namespace tamlix::browser_tools
