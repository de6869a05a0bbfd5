// The stream-json lines, byte for byte, built in memory.
#include "brains/stream_json.hpp"

#include <gtest/gtest.h>

using namespace tamlix::brains;

namespace {

// The memory sink collects the lines in the emitter, so a test can compare them as one string.
StreamJsonEmitter memory(std::string id = "s1") { return stream_json_emitter_new(std::move(id), StreamSink::memory); }

// Moves the emitter's contents out, so it has to be the last call on that emitter.
std::string take(StreamJsonEmitter& e) { return stream_json_take_output(std::move(e)); }

}  // namespace

TEST(StreamJson, EveryLineKindWithItsKeysInOrder) {
  StreamJsonEmitter e = memory();
  emit_system_init_line(e, "/hq", "gpt-x", "openai");
  emit_text_delta_line(e, "Hi \"you\"\\\t\n\x01 \xF0\x9F\x98\x80");
  emit_tool_use_line(e, "t1", "Bash", tamlix::core::json::Json{{"command", "ls"}, {"n", 2.5}});
  // This form has no id, so its line leaves the key out, unlike the one before.
  emit_tool_call_line(e, "Read", tamlix::core::json::Json{{"file_path", "/a"}});
  emit_tool_result_line(e, "t1", true, "boom");
  add_permission_denial(e, "/etc/x", "touch /etc/x");
  // Writing a result doesn't clear the denials: the error result that follows lists the same one
  // again. It carries its own message in place of the collected text, and no num_turns.
  emit_result_line(e);
  emit_error_result_line(e, "bad key", "401");
  EXPECT_EQ(take(e),
            R"({"type":"system","subtype":"init","cwd":"/hq","session_id":"s1","model":"gpt-x","brain":"openai"})" "\n"
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi \"you\"\\\t\n\u0001 )"
            "\xF0\x9F\x98\x80" R"("}},"session_id":"s1"})" "\n"
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls","n":2.5}}]},"session_id":"s1"})" "\n"
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"file_path":"/a"}}]},"session_id":"s1"})" "\n"
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"boom"}]},"session_id":"s1"})" "\n"
            R"({"type":"result","subtype":"success","is_error":false,"result":"Hi \"you\"\\\t\n\u0001 )" "\xF0\x9F\x98\x80"
            R"(","session_id":"s1","num_turns":1,"permission_denials":[{"tool_name":"Write","tool_input":{"file_path":"/etc/x","command":"touch /etc/x"}}]})" "\n"
            R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"bad key","session_id":"s1","api_error_status":"401","permission_denials":[{"tool_name":"Write","tool_input":{"file_path":"/etc/x","command":"touch /etc/x"}}]})" "\n");
}

TEST(StreamJson, ResultsWithoutDenialsOrStatusCarryNeitherKey) {
  StreamJsonEmitter e = memory("");
  emit_result_line(e);
  emit_error_result_line(e, "no adapter for vorazo");
  // With no denials and no status the keys are missing altogether, not empty or null. An empty
  // session id is still written.
  EXPECT_EQ(take(e),
            R"({"type":"result","subtype":"success","is_error":false,"result":"","session_id":"","num_turns":1})" "\n"
            R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"no adapter for vorazo","session_id":""})" "\n");
}

TEST(StreamJson, TextDeltasAndParagraphsBuildTheTrimmedResult) {
  StreamJsonEmitter e = memory();
  // An empty delta and a paragraph of blanks write no line at all.
  emit_text_delta_line(e, "");
  emit_paragraph(e, " \n\t ");
  EXPECT_EQ(e.buffer, "");
  // Paragraphs are trimmed and the second is preceded by a blank line, while a delta is added as
  // it stands. The text therefore ends in "\n\n", and only the result line trims it.
  emit_paragraph(e, "\n first \n");
  emit_paragraph(e, "second");
  emit_text_delta_line(e, "\n\n");
  EXPECT_EQ(e.text, "first\n\nsecond\n\n");
  emit_result_line(e);
  const std::string out = take(e);
  EXPECT_NE(out.find(R"("text":"first"})"), std::string::npos);
  EXPECT_NE(out.find(R"("text":"\n\n"})"), std::string::npos);
  EXPECT_NE(out.find(R"("result":"first\n\nsecond")"), std::string::npos);
}

TEST(StreamJson, ToolResultsKeepTheirFirst2000Characters) {
  struct Case {
    std::string content;
    std::string kept;
  };
  std::string two_byte;
  // Each é takes two bytes, so 2000 of them fill 4000. The limit counts characters: this text is
  // kept whole, and a cut can't split a character.
  for (int i = 0; i < 2000; ++i) two_byte += "\xC3\xA9";
  const Case cases[] = {
      {std::string(2500, 'a'), std::string(2000, 'a')},
      {two_byte, two_byte},
      {two_byte + "xyz", two_byte},
      {"short", "short"},
  };
  for (const Case& c : cases) {
    StreamJsonEmitter e = memory();
    emit_tool_result_line(e, "t", false, c.content);
    const tamlix::core::json::Json line = tamlix::core::json::Json::parse(take(e));
    EXPECT_EQ(line["message"]["content"][0]["content"], c.kept);
  }
}

TEST(StreamJson, ADeniedPathIsRecordedOnce) {
  StreamJsonEmitter e = memory();
  add_permission_denial(e, "/a", "first");
  add_permission_denial(e, "/a", "second");
  add_permission_denial(e, "/b", "third");
  // The path decides what counts as a repeat, so the command recorded first for /a stays.
  ASSERT_EQ(e.permission_denials.size(), 2U);
  EXPECT_EQ(e.permission_denials[0]["tool_input"]["command"], "first");
  EXPECT_EQ(e.permission_denials[1]["tool_input"]["file_path"], "/b");
}

TEST(StreamJson, SessionIdChangesForLaterLines) {
  StreamJsonEmitter e = memory("");
  emit_text_delta_line(e, "a");
  // Each line takes the id in force when it is written; the earlier line keeps its empty one.
  set_session_id(e, "thread-9");
  emit_text_delta_line(e, "b");
  const std::string out = take(e);
  EXPECT_NE(out.find(R"("text":"a"}},"session_id":""})"), std::string::npos);
  EXPECT_NE(out.find(R"("text":"b"}},"session_id":"thread-9"})"), std::string::npos);
}
