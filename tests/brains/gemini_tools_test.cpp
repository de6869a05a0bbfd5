// Antigravity's tool calls read as Viviro-style names and inputs.
#include "brains/gemini_tools.hpp"

#include <gtest/gtest.h>

using namespace tamlix::brains;
using tamlix::core::json::Json;

// Sends tool names and JSON arguments through the translation and compares the resulting name and
// input. Known tools take on the Viviro-style name and keep just the argument that matters, so
// file contents and search patterns fall away. Calls that are unknown or lack what their tool
// needs come back untouched.
TEST(GeminiToolArgs, EachNameAndArgumentShape) {
  struct Case {
    const char* name;
    const char* params;
    const char* tool;
    const char* input;
  };
  // The first key present is used even when its value is unfit: a null TargetFile hides
  // AbsolutePath, so the call stays as it was, and a DirectoryPath of 7 gives an empty path
  // although SearchPath holds text. File tools need a path to be renamed, while folder, command
  // and web tools are renamed regardless, with "" or null filling the gap. Names must match
  // exactly, so "View_File" and "view_file " are unknown.
  const Case cases[] = {
      {"view_file", R"({"AbsolutePath":"/a/b.txt"})", "Read", R"({"file_path":"/a/b.txt"})"},
      {"view_file", R"({"TargetFile":null,"AbsolutePath":"/a"})", "view_file",
       R"({"TargetFile":null,"AbsolutePath":"/a"})"},
      {"read_file", R"({"FilePath":"x","TargetFile":"t"})", "Read", R"({"file_path":"t"})"},
      {"edit_file", R"({"Instruction":"x"})", "edit_file", R"({"Instruction":"x"})"},
      {"create_file", R"({})", "create_file", R"({})"},
      {"write_to_file", R"({"TargetFile":"/w","CodeContent":"secret"})", "Write", R"({"file_path":"/w"})"},
      {"multi_replace_file_content", R"({"Path":"/e"})", "Edit", R"({"file_path":"/e"})"},
      {"list_dir", R"({})", "LS", R"({"path":""})"},
      {"list_directory", R"({"DirectoryPath":7,"SearchPath":"/no"})", "LS", R"({"path":""})"},
      {"grep_search", R"({"SearchDirectory":"/src","Query":"needle"})", "Grep", R"({"path":"/src"})"},
      {"find_by_name", R"({"SearchPath":"/p","Pattern":"*.c"})", "Glob", R"({"path":"/p"})"},
      {"run_command", R"({"CommandLine":"ls -la"})", "Bash", R"({"command":"ls -la"})"},
      {"run_command", R"({"CommandLine":["ls"]})", "Bash", R"({"command":""})"},
      {"run_command", R"("ls")", "Bash", R"({"command":""})"},
      {"fetch_url", R"({})", "WebFetch", R"({"url":null})"},
      {"read_url_content", R"({"url":"b","Url":"a"})", "WebFetch", R"({"url":"a"})"},
      {"read_url", R"({"url":{"k":1}})", "WebFetch", R"({"url":{"k":1}})"},
      {"search_web", R"({"Query":"q","query":3})", "WebSearch", R"({"query":3})"},
      {"call_mcp_tool", R"({"ServerName":"s","ToolName":"t","Arguments":{"a":1}})", "mcp__s__t", R"({"a":1})"},
      {"call_mcp_tool", R"({"ServerName":"s","ToolName":"t"})", "mcp__s__t", R"({})"},
      {"call_mcp_tool", R"({"ServerName":"s","Arguments":[1]})", "call_mcp_tool",
       R"({"ServerName":"s","Arguments":[1]})"},
      {"call_mcp_tool", R"({"ServerName":"s","ToolName":2})", "call_mcp_tool", R"({"ServerName":"s","ToolName":2})"},
      {"View_File", R"({"TargetFile":"/a"})", "View_File", R"({"TargetFile":"/a"})"},
      {"view_file ", R"({"TargetFile":"/a"})", "view_file ", R"({"TargetFile":"/a"})"},
      {"browser_click", R"([1,2])", "browser_click", R"([1,2])"},
  };
  for (const Case& c : cases) {
    const GeminiToolCall call = gemini_tool_args(c.name, Json::parse(c.params));
    EXPECT_EQ(call.name, c.tool) << c.name << " " << c.params;
    // Parsing and dumping the expected text evens out its spacing, while a difference in type,
    // such as 3 against "3", still shows.
    EXPECT_EQ(call.input.dump(), Json::parse(c.input).dump()) << c.name << " " << c.params;
  }
}
