/*
 * Checks the reader of a brain's output stream, where each line of JSON becomes one event held in
 * a variant. Most tests feed a single literal line to the parser and unpack the expected
 * alternative through a small helper. Others hand that event on to rules that judge success,
 * overload or rate limits. The last test gives plain error text to matchers that need no JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "turn/stream_read.hpp"

namespace tamlix::turn {
namespace {

// The event's alternative by value (the event is usually a temporary).
template <class T>
T as(const StreamEvent& e) {
  // A wrong alternative is recorded as a failure and replaced by a default value, so the caller's
  // remaining checks run instead of std::get throwing.
  EXPECT_TRUE(std::holds_alternative<T>(e)) << "kind index " << e.index();
  return std::holds_alternative<T>(e) ? std::get<T>(e) : T{};
}

TEST(StreamRead, BlankAndBrokenLines) {
  EXPECT_TRUE(std::holds_alternative<Nothing>(parse_stream_line("   ")));
  // The reported line is the trimmed one, so the blanks around the brace are gone.
  EXPECT_EQ(as<NotJson>(parse_stream_line("  {  ")).line, "{");
  // An array is valid JSON but no event object, so it gives nothing rather than a complaint about
  // broken JSON.
  EXPECT_TRUE(std::holds_alternative<Nothing>(parse_stream_line("[1,2]")));
}

TEST(StreamRead, SessionIdsComeFromLinesOfOtherTypes) {
  EXPECT_EQ(as<SessionId>(parse_stream_line(R"({"type":"system","subtype":"init","session_id":"s1"})")).id, "s1");
  EXPECT_EQ(as<SessionId>(parse_stream_line(R"({"type":"user","session_id":"s2"})")).id, "s2");
  EXPECT_TRUE(std::holds_alternative<Nothing>(parse_stream_line(R"({"type":"system"})")));
  // An assistant line yields no session id even when it carries one, and plain text in it is no
  // event either.
  EXPECT_TRUE(std::holds_alternative<Nothing>(parse_stream_line(
      R"({"type":"assistant","session_id":"s3","message":{"content":[{"type":"text","text":"hi"}]}})")));
}

TEST(StreamRead, ToolUseTakesTheFirstCallAndItsDetail) {
  // The first call has an empty command, so its detail falls through to the file path. The event
  // describes that call alone, while the list of opened ids below holds both.
  const std::string line =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},)"
      R"({"type":"tool_use","id":"t1","name":"Read","input":{"command":"","file_path":"/a/b.md"}},)"
      R"({"type":"tool_use","id":"t2","name":"Bash","input":{"command":"ls"}}]}})";
  const auto use = as<ToolUse>(parse_stream_line(line));
  EXPECT_EQ(use.name, "Read");
  EXPECT_EQ(use.detail, "/a/b.md");
  const ToolCalls calls = tool_calls_of_line(line);
  EXPECT_EQ(calls.opened, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(calls.closed.empty());
  // The second result has a number as its id; it is skipped, not turned into text.
  EXPECT_EQ(tool_calls_of_line(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"},)"
                               R"({"type":"tool_result","tool_use_id":7}]}})")
                .closed,
            std::vector<std::string>{"t1"});

  // The command is 201 characters long with a newline inside. The newline becomes a space and the
  // text is cut to 160 characters, "a b" plus 157 times c, before the ellipsis is added.
  std::string long_command = "a\nb" + std::string(198, 'c');
  nlohmann::ordered_json j = {{"type", "assistant"},
                              {"message", {{"content", {{{"type", "tool_use"}, {"name", "Bash"},
                                                         {"input", {{"command", long_command}}}}}}}}};
  EXPECT_EQ(as<ToolUse>(parse_stream_line(j.dump())).detail, "a b" + std::string(157, 'c') + "\u2026");
  // A call without name or input is still a tool use, with an empty detail.
  EXPECT_EQ(as<ToolUse>(parse_stream_line(R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})"))
                .detail,
            "");
}

TEST(StreamRead, TextDeltasOnlyFromTextDeltaEvents) {
  EXPECT_EQ(as<TextDelta>(parse_stream_line(
                R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"he"}}})"))
                .text,
            "he");
  // This delta also has a text field, so it is the delta's type that keeps it out.
  EXPECT_TRUE(std::holds_alternative<Nothing>(parse_stream_line(
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}}})")));
}

TEST(StreamRead, ResultFieldsAreReadStrictly) {
  const auto r = as<StreamResult>(parse_stream_line(
      R"({"type":"result","subtype":"success","is_error":false,"result":"hi","total_cost_usd":1,"num_turns":3,)"
      R"("session_id":"s","api_error_status":529,"terminal_reason":"done"})"));
  // Success goes by the subtype and the error flag: this result counts as successful although its
  // status 529 also makes it overloaded.
  EXPECT_TRUE(result_successful(r));
  EXPECT_EQ(r.cost_usd, 1.0);
  EXPECT_EQ(r.num_turns, 3u);
  EXPECT_EQ(r.api_error_status, "529");
  EXPECT_EQ(r.terminal_reason, "done");
  EXPECT_TRUE(overloaded_status(r));

  // Values of the wrong kind are dropped, not converted: the string "true" leaves the error flag
  // false, -1 is no turn count, and 529.0 is no status because it is not an integer. With the flag
  // false, it is the capital S in the subtype that denies success.
  const auto odd = as<StreamResult>(parse_stream_line(
      R"({"type":"result","subtype":"Success","is_error":"true","num_turns":-1,"api_error_status":529.0})"));
  EXPECT_FALSE(odd.is_error);
  EXPECT_FALSE(result_successful(odd));
  EXPECT_FALSE(odd.num_turns);
  EXPECT_FALSE(odd.api_error_status);
  EXPECT_FALSE(as<StreamResult>(parse_stream_line(R"({"type":"result","num_turns":2.5})")).num_turns);

  const auto unauth = as<StreamResult>(parse_stream_line(R"({"type":"result","api_error_status":" 401 "})"));
  // The blanks around 401 do not matter to the comparison.
  EXPECT_TRUE(unauthorised_status(unauth));
  EXPECT_FALSE(overloaded_status(unauth));
  // The status must be 529 itself, not merely contain it.
  EXPECT_FALSE(overloaded_status(as<StreamResult>(parse_stream_line(R"({"type":"result","api_error_status":"15290"})"))));
}

TEST(StreamRead, RateLimitEventsAndTheLimitingRule) {
  // An event without details is still a rate limit event, with an empty status and null info, and
  // it limits nothing.
  const auto bare = as<RateLimit>(parse_stream_line(R"({"type":"rate_limit_event"})"));
  EXPECT_EQ(bare.status, "");
  EXPECT_TRUE(bare.info.is_null());
  EXPECT_FALSE(bare.overage_status);
  EXPECT_FALSE(rate_limit_limits(bare));

  struct Case {
    const char* info;
    bool limits;
  };
  // A rejected or blocked status limits by itself. With a warning it takes both a rejected overage
  // and the out_of_credits reason; a plain allowed status does not limit even with both.
  for (const Case& c : {
           Case{R"({"status":"rejected"})", true},
           Case{R"({"status":"blocked"})", true},
           Case{R"({"status":"allowed_warning","overageStatus":"rejected","overageDisabledReason":"out_of_credits"})",
                true},
           Case{R"({"status":"allowed","overageStatus":"rejected","overageDisabledReason":"out_of_credits"})", false},
           Case{R"({"status":"allowed_warning","overageStatus":"rejected"})", false},
       }) {
    const std::string line = std::string(R"({"type":"rate_limit_event","rate_limit_info":)") + c.info + "}";
    EXPECT_EQ(rate_limit_limits(as<RateLimit>(parse_stream_line(line))), c.limits) << c.info;
  }
}

TEST(StreamRead, ResetTimeIsTheLastUsableNotice) {
  const std::string a = R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":100}})";
  const std::string b = R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":200}})";
  const std::string zero = R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":0}})";
  const std::string text = R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":"300"}})";
  // The later notice replaces the earlier one, and the Windows line ending after it does no harm.
  EXPECT_EQ(rate_limit_reset(a + "\n" + b + "\r\n"), 200);
  // Zero and the string "300" are not usable times, so the earlier 100 stands.
  EXPECT_EQ(rate_limit_reset(a + "\n" + zero + "\n" + text), 100);
  EXPECT_EQ(rate_limit_reset("{\"type\":\"result\"}\n"), std::nullopt);
}

TEST(StreamRead, TextTests) {
  EXPECT_TRUE(brain_auth_expired("Error: Invalid API Key given"));
  EXPECT_FALSE(brain_auth_expired("all good"));
  EXPECT_TRUE(brain_session_gone("No conversation found with Session ID abc"));
  // These words alone are not enough; the line that matches above goes on to name the session id.
  EXPECT_FALSE(brain_session_gone("no conversation found"));
  EXPECT_TRUE(brain_session_gone("the session was not found"));
  EXPECT_TRUE(credits_exhausted_text("Your credit balance is too low"));
  EXPECT_TRUE(credits_exhausted_text("You've hit your weekly limit \u00b7 resets 5pm"));
  EXPECT_TRUE(credits_exhausted_text("You have reached your usage limit."));
  // Reaching some limit is not enough. The context limit has nothing to do with credit, and in the
  // next line "reached" and "limit" belong to separate sentences.
  EXPECT_FALSE(credits_exhausted_text("You reached your context limit."));
  EXPECT_FALSE(credits_exhausted_text("You reached your goal. The limit is far."));
  EXPECT_TRUE(overloaded_text("API Error: Overloaded"));
  // A 529 inside an id or a count is no overload.
  EXPECT_FALSE(overloaded_text("request req_529a failed after 1529 ms"));
}

}  // namespace
}  // namespace tamlix::turn
