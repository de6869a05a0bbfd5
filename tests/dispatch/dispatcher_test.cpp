#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "core/threads.hpp"
#include "dispatch/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/handler.hpp"
#include "dispatch/origin_gate.hpp"
#include "support.hpp"
#include "support/test_support.hpp"

namespace tamlix::dispatch {
namespace {

using core::json::Json;
using core::Call;
using core::CommandTable;

using test::Answer;
using test::page_call;

const std::vector<std::string> kOwn = own_origins_for("tamlix-ui");

struct EchoArgs {
  std::string words;
  std::optional<std::uint32_t> times;
};
TAMLIX_ARGS(EchoArgs, (words, req), (times, opt));

struct NumberArgs {
  std::int64_t n = 0;
};
TAMLIX_ARGS(NumberArgs, (n, req));

std::string echo_words(const EchoArgs& a) {
  std::string out;
  for (std::uint32_t i = 0; i < a.times.value_or(1); ++i) out += a.words;
  return out;
}

// A small table: the dispatcher's own commands and a few made for the tests.
core::CommandTable test_table() {
  using core::NoArgs;
  using core::Runs;
  core::CommandTable table;
  register_dispatch_commands(table);
  table.add<EchoArgs>("echo_words", echo_words, Runs::main);
  table.add<NoArgs>("throws", []() -> Result<void> { throw std::runtime_error("boom"); }, Runs::main);
  table.add<NoArgs>("throws_later", []() -> Result<void> { throw std::runtime_error("boom"); }, Runs::pool);
  table.add<NoArgs>("refuse", []() -> Result<void> { return fail("that can't be done"); }, Runs::main);
  table.add<NoArgs>(
      "where_am_i", [] { return read_command_note(CURRENT_COMMAND).value_or(""); }, Runs::main);
  table.add<NoArgs>(
      "nap_300", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, Runs::main);
  table.add<NumberArgs>(
      "double_it",
      [](const NumberArgs& a) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return a.n * 2;
      },
      Runs::pool);
  table.add<NoArgs>("thread_name", [] { return core::current_thread_name(); }, Runs::pool);
  table.add<NoArgs>("main_thread_name", [] { return core::current_thread_name(); }, Runs::main);
  return table;
}

void call_once(const core::CommandTable& table, core::Call call, bool* known = nullptr) {
  bool taken = check_invoke_origin(call, table, kOwn);
  if (known) *known = taken;
  if (!taken) call.responder.reject(command_not_found(call.name));
}

std::shared_ptr<Answer> run(const core::CommandTable& table, const std::string& name, Json args = Json::object()) {
  auto answer = std::make_shared<Answer>();
  call_once(table, page_call(name, std::move(args), answer));
  EXPECT_TRUE(answer->wait()) << name;
  return answer;
}

TEST(Dispatcher, SynchronousCommandsAnswerBeforeTheHandlerReturns) {
  core::CommandTable table = test_table();
  auto answer = std::make_shared<Answer>();
  bool known = false;
  call_once(table, page_call("echo_words", {{"words", "ab"}, {"times", 3}, {"unread", true}}, answer), &known);
  EXPECT_TRUE(known);
  ASSERT_EQ(answer->count, 1);
  EXPECT_EQ(answer->value, "\"ababab\"") << answer->error.value_or("");

  EXPECT_EQ(run(table, "echo_words", {{"words", "x"}, {"times", nullptr}})->value, "\"x\"");
  EXPECT_EQ(run(table, "refuse")->error, "that can't be done");
  EXPECT_EQ(run(table, "throws")->error, "throws failed: boom");
  EXPECT_EQ(run(table, "throws_later")->error, "throws_later failed: boom");
  EXPECT_EQ(run(table, "stale_after_secs")->value, "900");
  std::int64_t before = core::unix_now_secs();
  std::int64_t now = std::stoll(*run(table, "now_unix")->value);
  EXPECT_GE(now, before);
  EXPECT_LE(now, core::unix_now_secs());
}

TEST(Dispatcher, UnknownNamesAreNotFoundExactly) {
  install_command_table(test_table());
  set_own_origins(kOwn);
  for (std::string name : {"Now_unix", "now_unix ", "now", "NOW_UNIX", ""}) {
    auto answer = std::make_shared<Answer>();
    handle_call(page_call(name, Json::object(), answer));
    ASSERT_EQ(answer->count, 1) << name;
    EXPECT_EQ(answer->error, "Command " + name + " not found");
    EXPECT_EQ(read_command_note(CURRENT_COMMAND), std::nullopt);
  }
  auto answer = std::make_shared<Answer>();
  handle_call(page_call("now_unix", Json::object(), answer));
  EXPECT_TRUE(answer->value.has_value());
  install_command_table(core::CommandTable{});
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  core::CommandTable table = test_table();
  EXPECT_EQ(run(table, "echo_words")->error,
            "invalid args `words` for command `echo_words`: command echo_words missing required key words");
  EXPECT_EQ(run(table, "echo_words", {{"words", nullptr}})->error,
            "invalid args `words` for command `echo_words`: invalid type: null, expected a string");
  EXPECT_EQ(run(table, "echo_words", {{"words", 5}})->error,
            "invalid args `words` for command `echo_words`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run(table, "echo_words", {{"words", "a"}, {"times", -1}})->error,
            "invalid args `times` for command `echo_words`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(run(table, "double_it", {{"n", "two"}})->error,
            "invalid args `n` for command `double_it`: invalid type: string \"two\", expected i64");

  auto answer = std::make_shared<Answer>();
  core::Call call = page_call("echo_words", Json::object(), answer);
  call.args = core::Bytes{"raw file bytes"};
  call_once(table, std::move(call));
  EXPECT_EQ(answer->error,
            "invalid args `words` for command `echo_words`: command echo_words expected a value for key words but the "
            "IPC call used a bytes payload");
  // A command that reads no key runs with a bytes payload.
  auto raw = std::make_shared<Answer>();
  core::Call plain = page_call("stale_after_secs", Json::object(), raw);
  plain.args = core::Bytes{"x"};
  call_once(table, std::move(plain));
  EXPECT_EQ(raw->value, "900");
}

TEST(Dispatcher, PoolCommandsRunOnTheTaskPool) {
  core::CommandTable table = test_table();
  EXPECT_EQ(run(table, "double_it", {{"n", 21}})->value, "42");
  EXPECT_EQ(run(table, "double_it")->error,
            "invalid args `n` for command `double_it`: command double_it missing required key n");
  std::string worker = *run(table, "thread_name")->value;
  EXPECT_TRUE(worker.starts_with("\"task-")) << worker;
  EXPECT_EQ(*run(table, "main_thread_name")->value, "\"" + core::current_thread_name() + "\"");
}

TEST(Dispatcher, AThousandAsyncCallsInFlightAreAllAnsweredOnce) {
  core::CommandTable table = test_table();
  constexpr int kCalls = 1000;
  std::vector<std::shared_ptr<Answer>> answers;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(std::make_shared<Answer>());
    call_once(table, page_call("double_it", {{"n", i}}, answers.back()));
  }
  // Handing them over never waits for their work.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(answers[i]->wait(std::chrono::seconds(60))) << i;
    EXPECT_EQ(answers[i]->value, std::to_string(2 * i));
  }
  // A call's responder holds its answer until the last copy goes, and could answer again until then.
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(test::eventually([&] { return answers[i].use_count() == 1; }, std::chrono::seconds(60))) << i;
  for (const auto& a : answers) EXPECT_EQ(a->count, 1);
}

TEST(Dispatcher, RecordsTheCommandInFlightAndTheSlowOnes) {
  core::CommandTable table = test_table();
  EXPECT_EQ(run(table, "where_am_i")->value, "\"where_am_i\"");
  EXPECT_EQ(read_command_note(CURRENT_COMMAND), std::nullopt);

  testing::internal::CaptureStderr();
  run(table, "echo_words", {{"words", "quick"}});
  std::string quick = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quick.find("slow on the main thread"), std::string::npos) << quick;

  testing::internal::CaptureStderr();
  run(table, "nap_300");
  std::string slow = testing::internal::GetCapturedStderr();
  // The nap's own length is logged: at least 300 ms (a loaded machine may add to it).
  const std::string said = "TAMLIX_DEBUG slow on the main thread: nap_300 took ";
  const auto at = slow.find(said);
  ASSERT_NE(at, std::string::npos) << slow;
  EXPECT_GE(std::stoll(slow.substr(at + said.size())), 300) << slow;
  EXPECT_NE(slow.find(" ms\n", at), std::string::npos) << slow;
  EXPECT_EQ(read_command_note(LAST_SLOW_COMMAND), "nap_300");

  // A later quick command leaves the last slow one in place.
  run(table, "echo_words", {{"words", "quick"}});
  EXPECT_EQ(read_command_note(LAST_SLOW_COMMAND), "nap_300");
  EXPECT_EQ(read_command_note(CURRENT_COMMAND), std::nullopt);
}

TEST(Dispatcher, MillisecondsAreRoundedDown) {
  using namespace std::chrono;
  EXPECT_EQ(whole_millis(nanoseconds(299'999'999)), 299);
  EXPECT_EQ(whole_millis(milliseconds(300)), 300);
  EXPECT_EQ(whole_millis(seconds(2) + nanoseconds(1'999'999)), 2001);
}

TEST(CommandHandler, RefusedCallsNeverReachTheCommand) {
  core::CommandTable table;
  std::atomic<int> ran{0};
  table.add<core::NoArgs>("count_me", [&] { ++ran; }, core::Runs::main);
  struct Refused {
    const char* label;
    std::optional<std::string> origin;
    bool top_frame;
    std::string sentence;
    std::string log;
  };
  const Refused cases[] = {
      {"vapp-notes", test::kOwnOrigin, true, "an installed app can't call Tamlix",
       "TAMLIX_DEBUG apps: refused count_me from vapp-notes\n"},
      {"drawer-1", "https://example.com", true, "only Tamlix's own pages can call Tamlix",
       "TAMLIX_DEBUG apps: refused count_me from a frame on https://example.com in drawer-1\n"},
      {"main", std::nullopt, true, "only Tamlix's own pages can call Tamlix",
       "TAMLIX_DEBUG apps: refused count_me from a frame on no Origin in main\n"},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<Answer>();
    core::Call call = page_call("count_me", Json::object(), answer);
    call.webview_label = c.label;
    call.headers.clear();
    if (c.origin) call.headers.emplace_back("origin", *c.origin);
    call.top_frame = c.top_frame;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(check_invoke_origin(call, table, kOwn));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(answer->error, c.sentence);
  }
  EXPECT_EQ(ran.load(), 0);

  // The same gate lets our own page through, the header name in any case.
  auto answer = std::make_shared<Answer>();
  core::Call call = page_call("count_me", Json::object(), answer);
  call.headers = {{"ORIGIN", test::kOwnOrigin}};
  EXPECT_TRUE(check_invoke_origin(call, table, kOwn));
  EXPECT_EQ(answer->value, "null");
  EXPECT_EQ(ran.load(), 1);
}

TEST(Responder, AnswersOnceAndNeverLeavesACallHanging) {
  auto answer = std::make_shared<Answer>();
  {
    core::Responder responder = test::keep_answer(answer);
    core::Responder copy = responder;
    copy.resolve("1");
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->value, "1");

  auto dropped = std::make_shared<Answer>();
  { core::Responder forgotten = test::keep_answer(dropped); }
  EXPECT_EQ(dropped->count, 1);
  EXPECT_EQ(dropped->error, "the command ended without an answer");
}

TEST(CommandTable, KeepsTheFirstOfTwoEntriesWithOneName) {
  core::CommandTable table;
  table.add<core::NoArgs>("twice", [] { return 1; }, core::Runs::main);
  table.add<core::NoArgs>("twice", [] { return 2; }, core::Runs::pool);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.duplicates(), std::vector<std::string>{"twice"});
  EXPECT_EQ(run(table, "twice")->value, "1");
}

}  // namespace
}  // namespace tamlix::dispatch
