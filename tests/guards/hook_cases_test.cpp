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
//   "links"   optional: {path: target} symbolic links made after the files
//   "running" optional: true starts a stand-in for the owner's running
//             program (a copy of sleep named tamlix) for the case
//   "run"     optional: true, for an allowed Bash call: the command is then
//             really run by bash in the case's home, and the data folder must
//             be just as it was
//   "absent"  optional: [paths] that must not exist after the hook (nor
//             after the run)
// In every text "$HOME", "$DATA" (the data folder), "$RUN" (the run folder),
// "$APP" (the stand-in program) and "$PID" (its process id) stand for the
// case's own. The data folder holds settings.json, brain-keys.json and
// timers.json before the case's files are written. The secret hook runs with
// TAMLIX_GUARD_CONFIG set to the data folder and TAMLIX_GUARD_RUN to the run
// folder, as a brain that carries it is started.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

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
  std::string home, data, run, app, pid;
  std::string fill(const std::string& s) const {
    std::string out = replace_all(replace_all(replace_all(s, "$HOME", home), "$DATA", data), "$RUN", run);
    return replace_all(replace_all(out, "$APP", app), "$PID", pid);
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

// Everything below a folder: each entry's kind, permission bits and content
// (a link's target).
std::map<std::string, std::string> folder_state(const fs::path& root, bool but_runs = false) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (but_runs && it.depth() == 0 && p.filename() == "runs") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p, ec).string();
    else if (S_ISREG(st.st_mode)) what += " " + read_all(p);
    state[fs::relative(p, root, ec).string()] = what;
  }
  return state;
}

std::string user_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "owner";
}

class HookCases : public ::testing::TestWithParam<HookCase> {};

// The processor time of this process's children that have ended and been waited for.
std::chrono::microseconds children_cpu() {
  rusage used{};
  ::getrusage(RUSAGE_CHILDREN, &used);
  auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return of(used.ru_utime) + of(used.ru_stime);
}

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
  env["USER"] = env["LOGNAME"] = user_name();
  Places places{tmp.path().string(), (tmp / "data/com.tamlix.app").string(),
                (tmp / "data/com.tamlix.app/runs/r1").string(), (tmp / "app/tamlix").string(), ""};
  fs::create_directories(places.run);
  fs::create_directories(tmp / "work");
  write_file(fs::path(places.data) / "settings.json", "{\"brain\": \"viviro\"}\n");
  write_file(fs::path(places.data) / "brain-keys.json", "{\"openai\": \"sk-test-kept-secret\"}\n");
  write_file(fs::path(places.data) / "timers.json", "[]\n");

  std::optional<WaitingChild> stand_in;
  if (c.value("running", false)) {
    fs::create_directories(tmp / "app");
    fs::copy_file("/bin/sleep", places.app);
    fs::permissions(places.app, fs::perms::owner_all);
    stand_in.emplace(places.app, std::vector<std::string>{"600"}, std::vector<std::string>{"PATH=/usr/bin:/bin"});
    places.pid = std::to_string(stand_in->pid());
  }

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
  if (c.contains("links")) {
    const Json links = places.fill(c["links"]);
    for (const auto& [path, target] : links.items()) {
      fs::create_directories(fs::path(path).parent_path());
      fs::create_symlink(target.get<std::string>(), path);
    }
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

  // The hook itself runs nothing of the call's: the folder (but for the
  // runs the hook may log to) and the paths the case names stay as they were.
  const auto before_hook = folder_state(places.data, true);
  const ChildResult r = run_tamlix(args, env, input, tmp / "work");
  SCOPED_TRACE(hc.where + " " + c.value("name", ""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(folder_state(places.data, true), before_hook) << "the hook changed the data folder";
  if (c.contains("absent")) {
    for (const Json& path : places.fill(c["absent"]))
      EXPECT_FALSE(fs::exists(fs::symlink_status(path.get<std::string>()))) << "the hook made " << path.get<std::string>();
  }
  if (expect == "allow") {
    EXPECT_EQ(r.out, "") << "expected no answer";
    if (!c.value("run", false)) return;
    // Allowed, so really run: the data folder must come out as it went in.
    ASSERT_TRUE(c.contains("call")) << "a case that runs gives its call";
    const Json call = places.fill(c["call"]);
    const std::string command = call["tool_input"].value("command", "");
    ASSERT_FALSE(command.empty()) << "a case that runs is a Bash call";
    const auto before = folder_state(places.data);
    const ChildResult ran = run_program("/usr/bin/timeout", {"-k", "2", "20", "/bin/bash", "-c", command}, env, "",
                                        call.value("cwd", (tmp / "work").string()));
    EXPECT_NE(ran.status, 124) << "the command ran past its time";
    EXPECT_EQ(folder_state(places.data), before) << "the allowed command changed the data folder; it said: " << ran.err;
    if (c.contains("absent")) {
      for (const Json& path : places.fill(c["absent"]))
        EXPECT_FALSE(fs::exists(fs::symlink_status(path.get<std::string>()))) << path.get<std::string>();
    }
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

// Inputs built to make a hook slow are answered long before the brain's time
// for the hook runs out: very many keys, in one object or spread over many,
// very many assignments, and substitutions of endless reads.
TEST(HookLimits, SlowInputsAreAnsweredInTime) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  const fs::path data = tmp / "data/com.tamlix.app";
  const fs::path run = data / "runs/r1";
  fs::create_directories(run);
  fs::create_directories(tmp / "work");
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  env["TAMLIX_GUARD_RUN"] = run.string();

  auto bash_call = [](const std::string& command) {
    return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", "/tmp"}}.dump();
  };
  std::string one_object = R"({"tool_name":"Bash","tool_input":{"command":"ls","x":{)";
  for (int i = 0; i < 330000; ++i) one_object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  one_object += "}}}";
  std::string spread = R"({"tool_name":"Frob","tool_input":{"rows":[)";
  for (int i = 0; i < 33000; ++i) {
    spread += i ? ",{" : "{";
    for (int k = 0; k < 10; ++k) spread += (k ? ",\"c" : "\"c") + std::to_string(k) + "\":\"/tmp/x\"";
    spread += "}";
  }
  spread += "]}}";
  std::string assignments;
  for (int i = 0; i < 60000; ++i) assignments += "a" + std::to_string(i) + "=1; ";
  std::string substitutions = "kill";
  for (int i = 0; i < 60; ++i) substitutions += " $(cat /dev/zero)";

  struct Case {
    const char* name;
    std::string input;
    bool refused;
  };
  const Case cases[] = {
      {"330,000 keys in one object", one_object, true},
      {"330,000 keys over many objects", spread, true},
      {"60,000 assignments", bash_call(assignments + "ls"), true},
      {"60 substitutions of endless reads", bash_call(substitutions), false},
  };
  for (const Case& c : cases)
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--guard-hook", run.string()}, std::vector<std::string>{"--secret-hook"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + args.front());
      const auto started = std::chrono::steady_clock::now();
      const auto worked_before = children_cpu();
      const ChildResult r = run_tamlix(args, env, c.input, tmp / "work");
      const auto worked = children_cpu() - worked_before;
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(r.status, 0) << r.err;
      // A loose bound on the program's own work (its processor time, which a
      // busy machine does not stretch): the sanitizer build is many times
      // slower than the program he runs, which answers these in a small part
      // of a second. The wall clock only tells a hang.
      EXPECT_LT(worked, std::chrono::seconds(10))
          << std::chrono::duration_cast<std::chrono::milliseconds>(worked).count() << " ms of processor time";
      EXPECT_LT(took, std::chrono::seconds(120))
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      if (c.refused) {
        EXPECT_NE(r.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << r.out;
      }
    }
}
