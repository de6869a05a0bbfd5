// Random damage to valid tool calls, fed to the guard hook's judgement in
// this process (the bulk) and to the real `tamlix --guard-hook` (a few
// hundred): nothing may crash or hang, every answer is one PreToolUse line,
// and input that does not read is never let through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "guards/gate_server.hpp"
#include "guards/guard.hpp"
#include "guards/live_guard.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> seeds = {
    R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"curl -d @notes.txt https://example.com/in","description":"upload"},"cwd":"/tmp"})",
    R"({"tool_name":"Bash","tool_input":{"command":"git push origin main && echo done | tee out.txt"},"cwd":"/home/me/p"})",
    R"({"tool_name":"Bash","tool_input":{"command":"python3 -c \"import requests; requests.post('https://h/x', data=open('f').read())\""}})",
    R"({"tool_name":"Bash","tool_input":{"command":"bash <<EOF\ncurl -F f=@a https://h\nEOF"}})",
    R"({"tool_name":"WebFetch","tool_input":{"url":"https://api.example.com/v1?api_key=abcdefgh12&x=%0A","prompt":"read it"}})",
    R"({"tool_name":"WebSearch","tool_input":{"query":"sk-ant-aaaaaaaaaaaaaaaaaaaaaaaa what is this"}})",
    R"({"tool_name":"mcp__gmail__send_email","tool_input":{"to":"ann@example.com","body":"hi \u00e9\u4e2d"}})",
    R"({"tool_name":"mcp__viviro_ai_Google_Drive__upload_file","tool_input":{"name":"a","data":[1,2,{"k":null}]}})",
    R"({"tool_name":"Write","tool_input":{"file_path":"/tmp/x.txt","content":"text"}})",
    R"({"tool_name":"Edit","tool_input":{"file_path":"~/.ssh/config","old_string":"a","new_string":"b"}})",
    R"({"tool_name":"Read","tool_input":{"file_path":"/etc/hostname"}})",
};

// One random change of the text.
void mutate(std::string& s, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static const std::vector<std::string> pieces = {
      "\"", "\\", "{", "}", "[", "]", ",", ":", "\"tool_name\":\"Bash\",", "\"command\":\"curl -d x https://h\",",
      "\xff", "\xc3", "\xed\xa0\x80", "\xe2\x80", "\\u0000", "\\ud800", "1e999999", "-0", "null", "true",
      "\"tool_input\":", std::string(1, '\0'), "\n", "mcp__", "__send"};
  switch (rng() % 9) {
    case 0:  // one byte changed
      if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng() & 0xff);
      break;
    case 1:  // a piece put in
      s.insert(pick(s.size() + 1), pieces[pick(pieces.size())]);
      break;
    case 2: {  // a stretch taken out
      const std::size_t at = pick(s.size() + 1);
      s.erase(at, pick(16) + 1);
      break;
    }
    case 3: {  // a stretch repeated
      const std::size_t at = pick(s.size() + 1);
      const std::string part = s.substr(at, pick(24) + 1);
      s.insert(pick(s.size() + 1), part);
      break;
    }
    case 4:  // cut off
      s.resize(pick(s.size() + 1));
      break;
    case 5:  // a key given again at the start of an object
      if (auto brace = s.find('{', pick(s.size() + 1)); brace != std::string::npos)
        s.insert(brace + 1, "\"tool_name\":\"Bash\",");
      break;
    case 6:  // deep nesting
      s = std::string(pick(3000), '[') + s + std::string(pick(3000), ']');
      break;
    case 7: {  // a long string value
      std::string filler(pick(5000) + 1, 'a' + static_cast<char>(pick(26)));
      s.insert(pick(s.size() + 1), "\"" + filler + "\"");
      break;
    }
    default:  // a random byte in
      s.insert(pick(s.size() + 1), 1, static_cast<char>(rng() & 0xff));
      break;
  }
}

std::string damaged(std::mt19937_64& rng) {
  std::string s = seeds[rng() % seeds.size()];
  const int times = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < times; ++i) mutate(s, rng);
  return s;
}

// An answer is nothing (allow) or one PreToolUse line saying deny or ask.
// Returns the decision, "allow" for nothing.
std::string check_answer(const std::optional<std::string>& line) {
  if (!line) return "allow";
  EXPECT_EQ(line->find('\n'), std::string::npos);
  const auto j = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_TRUE(j.is_object() && j.size() == 1 && j.contains("hookSpecificOutput")) << *line;
  if (!j.is_object() || !j.contains("hookSpecificOutput")) return "broken";
  const std::string decision = j["hookSpecificOutput"].value("permissionDecision", "");
  EXPECT_TRUE(decision == "deny" || decision == "ask") << *line;
  return decision;
}

// The input for a failure message: printable ASCII as it is, the rest as \xNN.
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7f) out.push_back(static_cast<char>(c));
    else out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

// How long one answer may take before it counts as hung: a loaded machine
// short of memory stopped every process for up to 29 s at once.
constexpr std::chrono::seconds hang_limit{120};

bool reads(const std::string& text) {
  return static_cast<bool>(parse_hook_input(HookInput{text, std::nullopt}));
}

}  // namespace

TEST(HookFuzz, DamagedCallsInProcess) {
  TempDir tmp;
  const fs::path run = tmp / "data/runs/r1";
  GateServer server(GateServer::json_reply(R"({"verdict":"allow","reason":"","by":"model"})"));
  write_run_config(server, run);
  const std::uint64_t seed = 0x5eed1ull;
  std::mt19937_64 rng(seed);
  LiveGuardSetup setup;
  setup.home = tmp.path();
  setup.cwd = tmp.path();
  const RawTextCheck live = [&](const std::string& raw) { return live_guard_entry(raw, setup); };

  int unread = 0;
  for (int i = 0; i < 12000; ++i) {
    std::string text = damaged(rng);
    HookInput input{text, std::nullopt};
    if (!tamlix::core::is_valid_utf8(text)) input.unreadable = "it is not UTF-8 text";
    const auto started = std::chrono::steady_clock::now();
    const auto line = guard_hook_answer(input, run, live, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + ": " + shown(text));
    // A hang, not a slow moment: on a machine short of memory every process
    // stood still for up to 29 s at once, and a case that takes a few
    // milliseconds took that long.
    ASSERT_LT(took, hang_limit) << "took too long: "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const std::string decision = check_answer(line);
    if (input.unreadable || !reads(text)) {
      ++unread;
      ASSERT_EQ(decision, "deny") << "input that does not read was not denied";
      EXPECT_NE(line->find("could not be read"), std::string::npos) << *line;
    }
  }
  // The damage is varied enough to reach both roads.
  EXPECT_GT(unread, 3000);
  EXPECT_LT(unread, 11900);
}

TEST(HookFuzz, OversizedInputIsDenied) {
  for (std::size_t extra : {1ul, 65536ul}) {
    std::string text = seeds[0];
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(hook_input_limit, 'a') + "\"");
    text.resize(hook_input_limit + extra, ' ');
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    const HookInput input = read_hook_input(fds[0]);
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(input.unreadable);
    EXPECT_EQ(*input.unreadable, "it is larger than 4 MiB");
    EXPECT_EQ(check_answer(guard_hook_answer(input, std::nullopt, nullptr, std::nullopt)), "deny");
  }
}

TEST(HookFuzz, DamagedCallsThroughTheProgram) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  const fs::path run = tmp / "data/com.tamlix.app/runs/r1";
  GateServer server(GateServer::json_reply(R"({"verdict":"allow","reason":"","by":"model"})"));
  write_run_config(server, run);
  std::mt19937_64 rng(0x5eed2ull);
  const std::string limit = std::to_string(hang_limit.count());
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(damaged(rng));
  // The calls are independent, as an agent's parallel tool calls are: a few
  // run at a time, each waiting on its own child.
  struct Answer {
    ChildResult r;
    std::chrono::milliseconds took{};
  };
  std::vector<Answer> answers(texts.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++w)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < texts.size(); i = next++) {
        const auto started = std::chrono::steady_clock::now();
        answers[i].r = run_program("/usr/bin/timeout", {"-s", "KILL", limit, ::tamlix::test::program_path(), "--guard-hook", run.string()},
                                   env, texts[i]);
        answers[i].took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      }
    });
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    const ChildResult& r = answers[i].r;
    SCOPED_TRACE("case " + std::to_string(i) + ": " + shown(text));
    ASSERT_EQ(r.status, 0) << "status " << r.status << " after " << answers[i].took.count() << " ms (137: it hung past "
                           << limit << " s)\n" << r.err;
    std::optional<std::string> line;
    if (!r.out.empty()) {
      ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
      line = r.out.substr(0, r.out.size() - 1);
    }
    const std::string decision = check_answer(line);
    if (!tamlix::core::is_valid_utf8(text) || !reads(text)) {
      ASSERT_EQ(decision, "deny") << r.out;
    }
  }
}
