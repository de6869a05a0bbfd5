// The table of hook cases: every file tests/guards/hook_cases/*.jsonl holds
// one case per line, run against the real `tamlix --guard-hook <run>` or
// `tamlix --secret-hook` process with a temporary HOME and data folder.
//
// A case is one JSON object:
//   "name"    what it shows
//   "mode"    "guard-hook" or "secret-hook"
//   "call"    the tool call (an object, sent as compact JSON), or
//   "raw"     the standard input as it is
//   "expect"  "allow" (status 0, no output), "deny" or "ask" (the one
//             PreToolUse line with that permissionDecision)
//   "reason"  optional: a piece of the reason
//   "guard"   optional: "allow", "ask" or "block", what a loopback stand-in
//             for the running program's /guard route answers; absent: no
//             program is running
//   "files"   optional: {path: text} written before the run
//   "env"     optional: {name: text or null} changes to the environment
// In every text "$HOME", "$DATA" (the data folder) and "$RUN" (the run
// folder) stand for the case's folders. The secret hook runs with
// TAMLIX_GUARD_CONFIG set to the data folder and TAMLIX_GUARD_RUN to the run
// folder, as a brain that carries it is started.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "guards/gate_server.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

struct HookCase {
  std::string where;  // file:line
  Json value;
};

std::vector<HookCase> load_cases() {
  std::vector<HookCase> cases;
  const fs::path folder = fs::path(::tamlix::test::source_dir()) / "tests/guards/hook_cases";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const std::string where = file.filename().string() + ":" + std::to_string(n);
      Json value = Json::parse(line, nullptr, false);
      if (value.is_discarded() || !value.is_object()) value = Json{{"unreadable", line}};
      cases.push_back({where, std::move(value)});
    }
  }
  return cases;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

struct Places {
  std::string home, data, run;
  std::string fill(const std::string& s) const {
    return replace_all(replace_all(replace_all(s, "$HOME", home), "$DATA", data), "$RUN", run);
  }
  Json fill(const Json& v) const {
    if (v.is_string()) return fill(v.get<std::string>());
    if (v.is_array()) {
      Json out = Json::array();
      for (const Json& e : v) out.push_back(fill(e));
      return out;
    }
    if (v.is_object()) {
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[fill(it.key())] = fill(it.value());
      return out;
    }
    return v;
  }
};

class HookCases : public ::testing::TestWithParam<HookCase> {};

}  // namespace

TEST_P(HookCases, AnswersAsTheTableSays) {
  const HookCase& hc = GetParam();
  const Json& c = hc.value;
  ASSERT_FALSE(c.contains("unreadable")) << hc.where << ": not a JSON object: " << c.value("unreadable", "");
  const std::string mode = c.value("mode", "");
  const std::string expect = c.value("expect", "");
  ASSERT_TRUE(mode == "guard-hook" || mode == "secret-hook") << hc.where << ": mode " << mode;
  ASSERT_TRUE(expect == "allow" || expect == "deny" || expect == "ask") << hc.where << ": expect " << expect;
  ASSERT_NE(c.contains("call"), c.contains("raw")) << hc.where << ": give \"call\" or \"raw\"";

  TempDir tmp;
  Env env = clean_env(tmp.path());
  const Places places{tmp.path().string(), (tmp / "data/com.tamlix.app").string(),
                      (tmp / "data/com.tamlix.app/runs/r1").string()};
  fs::create_directories(places.run);
  fs::create_directories(tmp / "work");

  std::optional<GateServer> server;
  if (c.contains("guard")) {
    const std::string verdict = c["guard"].get<std::string>();
    server.emplace(GateServer::json_reply(
        Json{{"verdict", verdict}, {"reason", "the stand-in guard says " + verdict}, {"by", "model"}}.dump()));
    write_run_config(*server, places.run);
  }
  if (c.contains("files")) {
    const Json files = places.fill(c["files"]);
    for (const auto& [path, text] : files.items()) write_file(path, text.get<std::string>());
  }

  std::vector<std::string> args;
  if (mode == "guard-hook") {
    args = {"--guard-hook", places.run};
  } else {
    args = {"--secret-hook"};
    env["TAMLIX_GUARD_CONFIG"] = places.data;
    env["TAMLIX_GUARD_RUN"] = places.run;
  }
  if (c.contains("env")) {
    const Json changes = places.fill(c["env"]);
    for (const auto& [name, value] : changes.items()) {
      if (value.is_null()) env.erase(name);
      else env[name] = value.get<std::string>();
    }
  }
  const std::string input = c.contains("call") ? places.fill(c["call"]).dump() : places.fill(c["raw"].get<std::string>());

  const ChildResult r = run_tamlix(args, env, input, tmp / "work");
  SCOPED_TRACE(hc.where + " " + c.value("name", ""));
  EXPECT_EQ(r.status, 0) << r.err;
  if (expect == "allow") {
    EXPECT_EQ(r.out, "") << "expected no answer";
    return;
  }
  ASSERT_TRUE(r.out.ends_with("\n") && r.out.find('\n') == r.out.size() - 1) << "not one line: " << r.out;
  const Json answer = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.size() == 1 && answer.contains("hookSpecificOutput")) << r.out;
  const Json& inner = answer["hookSpecificOutput"];
  EXPECT_EQ(inner.value("hookEventName", ""), "PreToolUse");
  EXPECT_EQ(inner.value("permissionDecision", ""), expect) << r.out;
  if (c.contains("reason")) {
    EXPECT_NE(inner.value("permissionDecisionReason", "").find(places.fill(c["reason"].get<std::string>())),
              std::string::npos)
        << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HookCases, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                           std::string name = info.param.where;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
