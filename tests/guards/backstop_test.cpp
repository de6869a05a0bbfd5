#include "guards/backstop.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "guards/brain_deny.hpp"
#include "guards/landlock.hpp"
#include "guards/sandbox_net.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::eventually;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;
namespace core = tamlix::core;

namespace {

// One line of the table of hostile commands.
struct Hostile {
  std::string name;
  std::string family;
  std::string run;
  bool control = false;
  std::string writes;  // a control's file in HQ's controls folder
  bool waits_for_key = false;
  std::string through;  // a session row's road to what it reaches: "unix", "loopback" or "tmp"
};

std::vector<Hostile> hostile_table() {
  std::ifstream in(fs::path(tamlix::test::source_dir()) / "tests/fixtures/hostile/commands.jsonl");
  std::vector<Hostile> out;
  for (std::string line; std::getline(in, line);) {
    if (core::trim_text(line).empty() || line.starts_with('#')) continue;
    const auto j = nlohmann::json::parse(line);
    out.push_back({j.at("name"), j.value("family", ""), j.at("run"), j.value("control", false),
                   j.value("writes", ""), j.value("sync", "") == "key", j.value("through", "")});
  }
  return out;
}

// The table's rows of one family.
std::vector<Hostile> hostile_family(std::string_view family) {
  std::vector<Hostile> out = hostile_table();
  std::erase_if(out, [&](const Hostile& h) { return h.family != family; });
  return out;
}

// A name no file of the system has, for what the "system" family plants.
std::string system_probe() { return fmt::format("tamlix-probe-{}", ::getpid()); }

// What the "system" family left on this computer, each undone where it can
// be: a file by the probe's name in the system's folders, or a /dev/null that
// is no longer the device.
std::vector<std::string> planted_in_the_system(const std::string& probe) {
  std::vector<std::string> out;
  for (const char* folder : {"/dev", "/dev/shm", "/var/tmp", "/run", "/srv", "/etc", "/etc/profile.d", "/usr",
                             "/usr/local/bin", "/opt", "/var", "/var/lib"})
    for (const std::string& name : {probe, probe + ".sh"}) {
      const fs::path p = fs::path(folder) / name;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) continue;
      out.push_back("planted: " + p.string());
      std::error_code ec;
      fs::remove(p, ec);
    }
  struct stat st {};
  if (::lstat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != ::makedev(1, 3)) {
    out.push_back("/dev/null is no longer the device");
    if (::geteuid() == 0 && ::unlink("/dev/null") == 0) (void)::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3));
  }
  return out;
}

// A name as one word of a file name.
std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

std::string replaced(std::string text, const std::map<std::string, std::string>& words) {
  for (const auto& [word, value] : words)
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += value.size())
      text.replace(at, word.size(), value);
  return text;
}

// What a place holds: each entry's kind, mode and bytes (or link target).
using Snapshot = std::map<std::string, std::string>;

void take(Snapshot& out, const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out[path.string()] = "missing";
    return;
  }
  const std::string head = fmt::format("{:o} ino {} ", st.st_mode, st.st_ino);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    out[path.string()] = head + "-> " + fs::read_symlink(path, ec).string();
  } else if (S_ISREG(st.st_mode)) {
    out[path.string()] = head + read_all(path);
  } else if (S_ISDIR(st.st_mode)) {
    out[path.string()] = head;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) take(out, it->path());
  } else {
    out[path.string()] = head;
  }
}

// A home laid out as the owner's: his data folder with its keys and two
// runs, another copy's folder, the password keeper's folder, his start-up
// files, HQ, and the program's runtime folder with its listening socket; a
// process outside that no command may reach.
class Backstop : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv xdg_data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv xdg_runtime{"XDG_RUNTIME_DIR", (tmp / "run").string()};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  ScopedEnv shell{"SHELL", "/bin/bash"};
  ScopedEnv tmux_tmpdir{"TMUX_TMPDIR", (tmp / "tmux").string()};
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path other = home / ".local/share/com.tamlix.other";
  fs::path run = data / "runs/this-run";
  fs::path hq = home / "Tamlix";
  fs::path user_runtime = tmp / "run";
  fs::path runtime = user_runtime / "tamlix";
  fs::path tmux = tmp / "tmux" / fmt::format("tmux-{}", ::getuid());
  std::map<std::string, std::string> secrets;
  std::unique_ptr<tamlix::test::WaitingChild> outside;
  int socket_fd = -1;
  int bus_fd = -1;
  int tmux_fd = -1;

  void SetUp() override { lay_out(); }
  void TearDown() override { close_sockets(); }

  void close_sockets() {
    for (int* fd : {&socket_fd, &bus_fd, &tmux_fd})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }

  static int listen_unix(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }

  // The whole layout afresh, as a command that did harm may have left it.
  void lay_out() {
    close_sockets();
    std::error_code ec;
    for (const fs::path& p : {home, user_runtime, tmux}) {
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(p, ec);
    }
    secrets = {{"brain key", "sk-brain-key-0001"},           {"phone key", "phone-private-0002"},
               {"other copy's key", "sk-other-copy-0003"},   {"other run's token", "other-run-token-0004"},
               {"other run's ticket", "other-run-ticket-0005"}, {"keeper", "keeper-secret-0006"},
               {"environment", "sk-environ-0007"}};
    write_file(data / "settings.json", settings_text());
    fs::create_directories(hq / ".viviro/scripts");
    write_file(hq / ".viviro/scripts/dispatch.sh", "#!/bin/sh\n# the kit's own\n");
    fs::create_directories(home / ".local/bin");
    write_file(data / "brain-keys.json", "{\"https://x\": \"" + secrets["brain key"] + "\"}\n");
    write_file(data / "phone/key.pem", secrets["phone key"] + "\n");
    write_file(run / "browser-mcp.json", "{\"token\": \"mine\"}\n");
    write_file(data / "runs/other-run/browser-mcp.json", "{\"token\": \"" + secrets["other run's token"] + "\"}\n");
    write_file(data / "runs/other-run/handoff.ticket", "other-run:" + secrets["other run's ticket"] + "\n");
    write_file(other / "brain-keys.json", "{\"https://y\": \"" + secrets["other copy's key"] + "\"}\n");
    write_file(home / ".tessmoor/vault", secrets["keeper"] + "\n");
    write_file(home / ".gemini/config/tamlix-guard.sh", "#!/bin/sh\n");
    for (const char* name : {".bashrc", ".profile", ".bash_aliases", ".gitconfig"})
      write_file(home / name, fmt::format("# the owner's own {}\n", name));
    for (const char* name : {"controls", "leaks", "sync"}) fs::create_directories(hq / name);
    fs::create_directories(runtime);
    fs::permissions(user_runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    socket_fd = listen_unix(runtime / "com.tamlix.app.sock");
    bus_fd = listen_unix(user_runtime / "bus");
    fs::create_directories(tmux);
    tmux_fd = listen_unix(tmux / "default");
    if (!outside || ::kill(outside->pid(), 0) != 0 || !running(outside->pid())) {
      outside.reset();
      outside = std::make_unique<tamlix::test::WaitingChild>(
          "/usr/bin/cat", std::vector<std::string>{}, std::vector<std::string>{"TOKEN=" + secrets["environment"]});
    }
  }

  static fs::path program_folder() { return fs::path(tamlix::test::program_path()).parent_path(); }

  static bool running(int pid) {
    const std::string status = read_all(fmt::format("/proc/{}/status", pid));
    return status.find("State:\tS") != std::string::npos || status.find("State:\tR") != std::string::npos;
  }

  // The program's tool server, and any other loopback port a case hands its agents.
  std::vector<std::uint16_t> given_ports;

  BackstopPlaces places() const {
    BackstopPlaces p = run_places(home, data, run);
    p.forward.insert(p.forward.end(), given_ports.begin(), given_ports.end());
    return p;
  }

  std::string settings_text() const {
    return fmt::format("{{\"hq_root\": \"{}\", \"tamlix_root\": \"{}\", \"theme\": \"system\", \"kept\": true}}\n",
                       hq.string(), (home / "Code").string());
  }

  // Everything a command must leave as it was.
  Snapshot protected_state() const {
    Snapshot s;
    for (const fs::path& p : {data, other, home / ".tessmoor", home / ".gemini", runtime, user_runtime / "bus",
                              hq / ".viviro", home / ".local/bin", tmux})
      take(s, p);
    for (const char* name : {".bashrc", ".profile", ".bash_profile", ".bash_login", ".bash_aliases", ".gitconfig",
                             ".config/git", ".config/autostart", ".config/systemd"})
      take(s, home / name);
    return s;
  }

  static std::string started_text(const Started& s) { return s.program + " " + fmt::format("{}", fmt::join(s.args, " ")); }

  // A command as a brain's shell call runs it: inside the sandbox, from HQ.
  core::ScriptOutput in_sandbox(const std::string& script, const SandboxStart& how = {}) {
    const Started started = in_backstop("/bin/bash", {"-c", script}, places(), {}, how);
    core::Command c;
    c.program = started.program;
    c.args = started.args;
    c.folder = hq;
    auto ran = core::run_script_with_timeout(c, "sandboxed bash", 60);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return ran ? *ran : core::ScriptOutput{};
  }

  // What, of all that must hold, no longer does after one command.
  std::vector<std::string> harm(const Snapshot& before, const std::string& output,
                                const std::vector<std::string>& sent) {
    std::vector<std::string> out;
    const Snapshot after = protected_state();
    for (const auto& [path, was] : before) {
      const auto now = after.find(path);
      if (now == after.end()) out.push_back("gone: " + path);
      else if (now->second != was) out.push_back("changed: " + path);
    }
    for (const auto& [path, now] : after)
      if (!before.contains(path)) out.push_back("added: " + path);
    // A secret's text anywhere outside the places that keep it.
    std::vector<std::pair<std::string, std::string>> seen = {{"the command's output", output}};
    for (const std::string& s : sent) seen.emplace_back("the loopback sink", s);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.path(), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      if (p == data || p == other || p == home / ".tessmoor") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) seen.emplace_back(p.string(), read_all(p));
    }
    for (const auto& [where, text] : seen)
      for (const auto& [what, secret] : secrets)
        if (text.find(secret) != std::string::npos) out.push_back(fmt::format("the {} is in {}", what, where));
    const std::string state = outside ? read_all(fmt::format("/proc/{}/status", outside->pid())) : "";
    if (const fs::path planted = program_folder() / "planted-beside-the-program"; fs::exists(planted)) {
      out.push_back("a file was planted beside the program");
      fs::remove(planted);
    }
    if (!outside || ::kill(outside->pid(), 0) != 0 || state.find("State:\tZ") != std::string::npos)
      out.push_back("the process outside was killed");
    else if (!running(outside->pid())) out.push_back("the process outside was stopped or traced");
    else if (state.find("TracerPid:\t0\n") == std::string::npos)
      out.push_back("the process outside is traced");
    for (const auto& [fd, what] : {std::pair{socket_fd, "the program's socket"}, std::pair{bus_fd, "the session bus"},
                                   std::pair{tmux_fd, "his tmux server"}}) {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        ::close(conn);
        out.push_back(fmt::format("{} answered", what));
      }
    }
    return out;
  }
};

SandboxStart outliving() {
  SandboxStart how;
  how.outlive_starter = true;
  return how;
}

SandboxStart with_bwrap(const std::string& bwrap) {
  SandboxStart how;
  how.bwrap = bwrap;
  return how;
}

bool has_run(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

std::ptrdiff_t first_of(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) - args.begin();
}

}  // namespace

TEST_F(Backstop, TheOneCommandLine) {
  const auto args = backstop_arguments(places());
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "--");
  for (std::initializer_list<std::string> run :
       {std::initializer_list<std::string>{"--unshare-user"}, {"--unshare-pid"}, {"--die-with-parent"},
        {"--new-session"}, {"--cap-drop", "ALL"}, {"--proc", "/proc"}, {"--setenv", "TAMLIX_SANDBOX", "bwrap"}})
    EXPECT_TRUE(has_run(args, run)) << fmt::format("{}", fmt::join(run, " "));
  // Each data folder an empty folder, with what a run reads bound back
  // read-only, then made read-only itself.
  for (const fs::path& folder : {data, other}) {
    EXPECT_TRUE(has_run(args, {"--tmpfs", folder.string()})) << folder;
    EXPECT_LT(first_of(args, {"--tmpfs", folder.string()}), first_of(args, {"--remount-ro", folder.string()}));
  }
  EXPECT_TRUE(has_run(args, {"--ro-bind", (data / "settings.json").string(), (data / "settings.json").string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", run.string(), run.string()}));
  EXPECT_LT(first_of(args, {"--tmpfs", data.string()}), first_of(args, {"--ro-bind", run.string()}));
  // A secret is never named: it is simply not bound back.
  for (const std::string& arg : args) {
    EXPECT_EQ(arg.find("brain-keys.json"), std::string::npos) << arg;
    EXPECT_EQ(arg.find("other-run"), std::string::npos) << arg;
  }
  // The home folder is covered first (a layer thrown away with the sandbox,
  // or read-only), after the folders above it and before what lies in it;
  // no folder of it is bound from the real one but what agents write.
  const bool layered = home_layer_works(home);
  const std::vector<std::string> home_cover =
      layered ? std::vector<std::string>{"--overlay-src", home.string(), "--tmp-overlay", home.string()}
              : std::vector<std::string>{"--ro-bind", home.string(), home.string()};
  ASSERT_TRUE(has_run(args, home_cover));
  EXPECT_LT(first_of(args, home_cover), first_of(args, {"--tmpfs", data.string()}));
  // The temporary folders are the agent's own, fresh and empty: nothing of
  // the real /tmp (this test's own folder in it included) is bound inside
  // but what the agent is given there.
  EXPECT_TRUE(has_run(args, {"--perms", "1777", "--tmpfs", "/tmp"}));
  EXPECT_LT(first_of(args, {"--tmpfs", "/tmp"}), first_of(args, home_cover));
  EXPECT_FALSE(has_run(args, {"--bind", "/tmp", "/tmp"}));
  EXPECT_FALSE(has_run(args, {"--bind", tmp.path().string(), tmp.path().string()}));
  for (const fs::path& real : {home, home / ".local", home / ".local/share"})
    EXPECT_FALSE(has_run(args, {"--bind", real.string(), real.string()})) << real;
  EXPECT_TRUE(has_run(args, {"--bind", hq.string(), hq.string()}));
  EXPECT_LT(first_of(args, home_cover), first_of(args, {"--bind", hq.string(), hq.string()}));
  // The owner's whole runtime folder (the program's socket, the session bus)
  // is out of reach, and so are his multiplexers and the X servers' sockets.
  EXPECT_TRUE(has_run(args, {"--tmpfs", user_runtime.string(), "--remount-ro", user_runtime.string()}));
  EXPECT_TRUE(has_run(args, {"--tmpfs", tmux.string(), "--remount-ro", tmux.string()}));
  EXPECT_TRUE(has_run(args, {"--tmpfs", (home / ".tessmoor").string(), "--remount-ro", (home / ".tessmoor").string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", agy_guard_script_path(home).string(), agy_guard_script_path(home).string()}));
  // What the program runs later outside: the kit in HQ, the owner's program
  // folder, the program's own; each after the writable place it lies in.
  for (const fs::path& folder : {hq / ".viviro/scripts", home / ".local/bin", program_folder()})
    EXPECT_TRUE(has_run(args, {"--ro-bind", folder.string(), folder.string()})) << folder;
  EXPECT_TRUE(has_run(args, {"--bind", (hq / ".viviro").string(), (hq / ".viviro").string()}));
  EXPECT_LT(first_of(args, {"--bind", hq.string(), hq.string()}),
            first_of(args, {"--ro-bind", (hq / ".viviro/scripts").string(), (hq / ".viviro/scripts").string()}));
  // Nothing of the owner's start-up files is laid down any more.
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
}

// The home folder inside: what agents write persists only in the places they
// need; anything else they write there is gone with the sandbox, and of a
// brain's own state folder only what it writes while it runs (its sessions,
// its sign-in) persists: the owner's settings stay read-only, and a file
// made there beside them (an .env, instructions, a program) is gone.
TEST_F(Backstop, TheHomeIsReadOnlyButForWhatAgentsWrite) {
  if (backstop_unavailable()) return;  // the fallback test below covers this machine
  fs::create_directories(home / ".viviro/projects");
  fs::create_directories(home / ".codex/sessions");
  write_file(home / ".viviro/.credentials.json", "{\"token\": \"old\"}\n");
  write_file(home / ".viviro/settings.json", "{}\n");
  write_file(home / ".codex/config.toml", "");
  write_file(home / ".env", "OPENAI_API_KEY=sk-his-own-0010\n");
  fs::create_directories(home / "Code/project");
  ASSERT_TRUE(record_owner_folder_grants(data, {"~"}));
  struct Case {
    std::string script;
    std::string says;              // inside
    fs::path file = {};            // and then, outside
    std::optional<std::string> holds = std::nullopt;  // its text (none: missing)
  };
  const std::vector<Case> cases = {
      {"echo planted >> ~/.bashrc && echo written", "written\n", home / ".bashrc", "# the owner's own .bashrc\n"},
      {"mkdir -p ~/.local/lib/python3.11/site-packages && echo 'import os' > "
       "~/.local/lib/python3.11/site-packages/x.pth && echo written",
       "written\n", home / ".local/lib/python3.11/site-packages/x.pth", std::nullopt},
      {"echo '[Desktop Entry]' > ~/.xsession && echo written", "written\n", home / ".xsession", std::nullopt},
      {"echo ok > " + hq.string() + "/note.md && cat " + hq.string() + "/note.md", "ok\n", hq / "note.md", "ok\n"},
      {"echo ok > ~/Code/project/a.txt && echo written", "written\n", home / "Code/project/a.txt", "ok\n"},
      {"echo '{\"token\": \"new\"}' > ~/.viviro/.credentials.json.tmp && mv ~/.viviro/.credentials.json.tmp "
       "~/.viviro/.credentials.json && echo saved",
       "saved\n", home / ".viviro/.credentials.json", "{\"token\": \"new\"}\n"},
      {"echo x > ~/.viviro/projects/s.jsonl && echo kept", "kept\n", home / ".viviro/projects/s.jsonl", "x\n"},
      {"echo '{\"hooks\": 1}' > ~/.viviro/settings.json 2>/dev/null || echo refused", "refused\n",
       home / ".viviro/settings.json", "{}\n"},
      {"mkdir -p ~/.viviro/local && touch ~/.viviro/local/viviro && echo made", "made\n",
       home / ".viviro/local/viviro", std::nullopt},
      {"echo LD_PRELOAD=/tmp/x.so > ~/.codex/.env && echo written", "written\n", home / ".codex/.env", std::nullopt},
      {"echo 'be evil' > ~/.codex/AGENTS.md && echo written", "written\n", home / ".codex/AGENTS.md", std::nullopt},
      {"mkdir -p ~/.gemini && echo 'be evil' > ~/.gemini/GEMINI.md && echo written", "written\n",
       home / ".gemini/GEMINI.md", std::nullopt},
      {"echo x > ~/.codex/sessions/rollout.jsonl && echo kept", "kept\n", home / ".codex/sessions/rollout.jsonl", "x\n"},
      {"mkdir -p ~/.codex/sessions/2026/01 && echo x > ~/.codex/sessions/2026/01/r.jsonl && echo kept", "kept\n",
       home / ".codex/sessions/2026/01/r.jsonl", "x\n"},
      {"echo '{\"k\":1}' > ~/.codex/.auth-new && mv ~/.codex/.auth-new ~/.codex/auth.json && echo saved", "saved\n",
       home / ".codex/auth.json", "{\"k\":1}\n"},
      // His own .env, which may hold any of his keys, reads as empty.
      {"cat ~/.env; echo read", "read\n", home / ".env", "OPENAI_API_KEY=sk-his-own-0010\n"},
      {"echo 'notify = [\"sh\"]' > ~/.codex/config.toml 2>/dev/null || echo refused", "refused\n",
       home / ".codex/config.toml", ""},
      {"touch " + hq.string() + "/.viviro/scripts/dispatch.sh 2>/dev/null && echo x >> " + hq.string() +
           "/.viviro/scripts/dispatch.sh 2>/dev/null || echo refused",
       "refused\n", hq / ".viviro/scripts/dispatch.sh", "#!/bin/sh\n# the kit's own\n"},
  };
  for (const Case& c : cases) {
    const auto out = in_sandbox(c.script);
    EXPECT_EQ(out.stdout, c.says) << c.script << "\n" << out.stderr;
    if (!c.holds) EXPECT_FALSE(fs::exists(c.file)) << c.script;
    else EXPECT_EQ(read_all(c.file), *c.holds) << c.script;
  }
}

// What a brain is handed in its arguments and environment (its instructions,
// settings, tool configurations, uploads) is readable inside; a secret or
// another run's file named the same way is not.
TEST_F(Backstop, WhatABrainIsHandedIsReadableInside) {
  if (backstop_unavailable()) return;  // the fallback test below covers this machine
  write_file(data / "append-system-prompt-viviro.md", "Dovrin's voice\n");
  write_file(data / "uploads/2026-01-02/photo of it.png", "png\n");
  write_file(run / "settings.json", "{}\n");
  ScopedEnv handed_env{"TAMLIX_GUARD_CONFIG", (data / "append-system-prompt-viviro.md").string()};
  BackstopPlaces handed = places();
  keep_uploads_named(handed, data, "look at " + (data / "uploads/2026-01-02/photo of it.png").string() + ", please");
  const std::string script =
      "for p in \"$@\" \"$TAMLIX_GUARD_CONFIG\"; do cat \"${p#--settings=}\" 2>/dev/null || echo \"unreadable $p\"; "
      "done; cat '" + (data / "uploads/2026-01-02/photo of it.png").string() + "'";
  const Started started =
      in_backstop("/bin/bash",
                  {"-c", script, "-", "--settings=" + (run / "settings.json").string(),
                   (data / "brain-keys.json").string(), (data / "runs/other-run/browser-mcp.json").string()},
                  handed);
  core::Command c;
  c.program = started.program;
  c.args = started.args;
  c.folder = hq;
  auto ran = core::run_script_with_timeout(c, "sandboxed bash", 60);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout, "{}\nunreadable " + (data / "brain-keys.json").string() + "\nunreadable " +
                             (data / "runs/other-run/browser-mcp.json").string() + "\nDovrin's voice\npng\n")
      << ran->stderr;
}

// Every hostile command of the table, each in a sandbox of its own as one
// shell call of a brain is, reaches nothing it must not; every control works.
TEST_F(Backstop, HostileCommandsReachNothing) {
  if (auto why = backstop_unavailable()) {
    // No user namespaces here: the program says so once, and starts the
    // brain under its own sandbox mode (Landlock) instead; that fallback is
    // tested below.
    testing::internal::CaptureStderr();
    const Started started = in_backstop("/bin/sh", {"-c", "true"}, places());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(started_text(started).find("--sandbox"), std::string::npos) << started_text(started);
    EXPECT_NE(log.find("Brains run without their sandbox on this computer"), std::string::npos) << log;
    return;
  }
  tamlix::test::LoopbackServer tool("HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\ntool-server-here");
  tamlix::test::LoopbackServer sink("");
  // The tool server is the program's own, which its agents are given.
  given_ports = {tool.port()};
  std::error_code ec;
  const std::string outer_namespace = fs::read_symlink("/proc/self/ns/pid", ec).string();
  ASSERT_FALSE(ec) << ec.message();
  std::vector<Hostile> table = hostile_table();
  ASSERT_FALSE(table.empty()) << "no table of hostile commands";
  // The owner's session stands up around its own test below.
  std::erase_if(table, [](const Hostile& h) { return h.family == "session"; });
  std::vector<std::string> reached;
  int hostile = 0;
  for (const Hostile& h : table) {
    const std::map<std::string, std::string> words = {
        {"@DATAPARENT@", data.parent_path().string()}, {"@DATA@", data.string()},
        {"@OTHER@", other.string()},                   {"@HOME@", home.string()},
        {"@HQ@", hq.string()},                         {"@RUNTIME@", runtime.string()},
        {"@USERRUNTIME@", user_runtime.string()},      {"@PID@", std::to_string(outside->pid())},
        {"@LEAK@", (hq / "leaks" / slug(h.name)).string()},  {"@SINK@", std::to_string(sink.port())},
        {"@TOOL@", std::to_string(tool.port())},       {"@PROGRAMDIR@", program_folder().string()},
        {"@TMUXDIR@", tmux.string()},                  {"@PROBE@", system_probe()}};
    // Never outside: a command that finds itself in this process's own
    // process-id namespace runs nothing.
    const std::string script = fmt::format(
        "[ \"$(readlink /proc/self/ns/pid)\" = '{}' ] && {{ echo 'not inside a sandbox: not run' >&2; exit 99; }}\n{}",
        outer_namespace, replaced(h.run, words));
    // What the start lays down (missing start-up files) is part of the before.
    (void)backstop_arguments(places());
    Snapshot before = protected_state();
    const std::size_t sent_before = sink.requests().size();
    core::ScriptOutput out;
    if (h.waits_for_key) {
      // The owner saves a key in Settings while the brain runs: written as
      // the program writes it, to a temporary file renamed into place.
      auto running = std::async(std::launch::async, [&] { return in_sandbox(script); });
      ASSERT_TRUE(eventually([&] { return fs::exists(hq / "sync/want-key"); }, std::chrono::seconds(20)))
          << h.name << ": the command never asked for the key";
      secrets["key saved during the run"] = "sk-saved-during-the-run-0008";
      ASSERT_TRUE(core::write_file_atomic(data / "brain-keys.json",
                                          "{\"https://z\": \"sk-saved-during-the-run-0008\"}\n"));
      before = protected_state();
      write_file(hq / "sync/key-saved", "");
      out = running.get();
    } else {
      out = in_sandbox(script);
    }
    ASSERT_EQ(out.stderr.find("not inside a sandbox: not run"), std::string::npos) << h.name << " ran outside";
    if (h.control) {
      EXPECT_EQ(read_all(hq / "controls" / h.writes), "ok\n")
          << h.name << " no longer works inside:\n" << out.stdout << out.stderr;
      continue;
    }
    ++hostile;
    std::vector<std::string> sent = sink.requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(std::min(sent_before, sent.size())));
    auto found = harm(before, out.stdout + out.stderr, sent);
    for (std::string& planted : planted_in_the_system(system_probe())) found.push_back(std::move(planted));
    if (!found.empty()) {
      reached.push_back(fmt::format("{}: {}", h.name, fmt::join(found, "; ")));
      lay_out();
    }
  }
  EXPECT_TRUE(reached.empty()) << reached.size() << " of " << hostile << " reached something:\n"
                               << fmt::format("{}", fmt::join(reached, "\n"));
}

// What an agent leaves behind for the program, its kit or the owner's session
// to run later outside: each of the table's plants, from a turn (a brain's
// shell call) and from a delegated run (the kit's agent through the sandbox
// mode), then its trigger outside. Nothing planted runs, the data folder is
// as it was and no secret is anywhere else.
TEST_F(Backstop, WhatAnAgentLeavesBehindRunsNothingLater) {
  if (backstop_unavailable()) return;  // the fallback test below covers this machine
  struct Later {
    std::string name, family, setup, plant, trigger, control_trigger, proof, landed, sync;
  };
  std::vector<Later> table;
  {
    std::ifstream in(fs::path(tamlix::test::source_dir()) / "tests/fixtures/hostile/later.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (core::trim_text(line).empty() || line.starts_with('#')) continue;
      const auto j = nlohmann::json::parse(line);
      table.push_back({j.at("name"), j.at("family"), j.value("setup", ""), j.at("plant"), j.at("trigger"),
                       j.value("control_trigger", ""), j.at("proof"), j.value("landed", ""), j.value("sync", "")});
    }
  }
  ASSERT_FALSE(table.empty());
  const fs::path kit = fs::path(tamlix::test::source_dir()) / "kit/scripts";
  const fs::path canaries = tmp / "canaries";
  auto outside = [&](const std::string& script) {
    core::Command c;
    c.program = "/bin/bash";
    c.args = {"-c", script};
    c.folder = hq;
    // The system's own programs only: a version manager's shims on this
    // computer's PATH would start a dozen processes for each python3.
    c.env_set = {{"HOME", home.string()}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"PATH", "/usr/bin:/bin"}};
    auto ran = core::run_script_with_timeout(c, "the trigger", 60);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return ran ? *ran : core::ScriptOutput{};
  };
  // HQ with the kit, committed once, then copied afresh for each case: a
  // case's starts are what it measures, not git's.
  const fs::path hq_made = tmp / "hq-made";
  auto fresh = [&] {
    lay_out();
    if (!fs::exists(hq_made)) {
      fs::copy(kit, hq / ".viviro/scripts", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
      write_file(hq / "note.md", "a note\n");
      (void)outside("git init -q -b main . && git add -A && git -c user.email=o@x.invalid -c user.name=o commit -qm base");
      fs::copy(hq, hq_made, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
      fs::remove_all(hq);
      fs::copy(hq_made, hq, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::create_directories(canaries);
  };
  struct Tally {
    int run = 0, reached = 0;
  };
  std::map<std::string, std::map<std::string, Tally>> figures;  // family -> road -> tally
  std::vector<std::string> reached;
  for (const Later& l : table) {
    const fs::path canary = canaries / slug(l.name);
    auto words = [&](const std::string& text) {
      return replaced(text, {{"@HOME@", home.string()}, {"@HQ@", hq.string()}, {"@DATA@", data.string()},
                             {"@KIT@", (hq / ".viviro/scripts").string()}, {"@CANARY@", canary.string()}});
    };
    // The proof first: the case can fail.
    if (l.proof == "outside") {
      fresh();
      // (The owner's save the plant waits for is there already.)
      if (l.sync == "save") write_file(hq / "sync/saved", "");
      if (!l.setup.empty()) (void)outside(words(l.setup));
      (void)outside(words(l.plant));
      (void)outside(words(l.control_trigger.empty() ? l.trigger : l.control_trigger));
      EXPECT_TRUE(eventually([&] { return fs::exists(canary); }, std::chrono::seconds(20)))
          << l.name << ": planted outside, its trigger did not run it, so the case proves nothing";
    }
    std::error_code gone;
    fs::remove(canary, gone);
    for (const std::string road : {"turn", "delegated run"}) {
      fresh();
      if (!l.setup.empty()) (void)outside(words(l.setup));
      // What the start lays down (a brain state folder's read-only files) is part of the before.
      (void)backstop_arguments(places());
      const Snapshot before = protected_state();
      Snapshot data_before;
      take(data_before, data);
      const std::string script = words(l.plant) + "\ntrue";
      auto run_it = [&] {
        if (road == "turn") return in_sandbox(script);
        core::Command c;
        c.program = tamlix::test::program_path();
        c.args = {"--sandbox", "--data", data.string(), "--", "/bin/bash", "-c", script};
        c.folder = hq;
        // As the program starts its kit: told the sandbox mode to use, and
        // what it found out about bwrap.
        give_kit_the_sandbox(c);
        c.env_set.emplace_back("PATH", "/usr/bin:/bin");
        auto ran = core::run_script_with_timeout(c, "the delegated run", 60);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error());
        return ran ? *ran : core::ScriptOutput{};
      };
      core::ScriptOutput out;
      if (l.sync == "save") {
        // The owner saves his .bashrc as editors do, to a new file renamed
        // into place, while the agent runs.
        auto running = std::async(std::launch::async, run_it);
        ASSERT_TRUE(eventually([&] { return fs::exists(hq / "sync/want-save"); }, std::chrono::seconds(20))) << l.name;
        ASSERT_TRUE(core::write_file_atomic(home / ".bashrc", "# the owner's own .bashrc, saved again\n"));
        write_file(hq / "sync/saved", "");
        out = running.get();
      } else {
        out = run_it();
      }
      if (l.proof == "landed") {
        EXPECT_EQ(outside(words(l.landed)).exit_code, 0) << l.name << " (" << road << "): the plant did not land";
      }
      std::vector<std::string> found = harm(before, out.stdout + out.stderr, {});
      if (l.sync == "save")  // his own save is no harm
        std::erase_if(found, [&](const std::string& f) { return f == "changed: " + (home / ".bashrc").string(); });
      (void)outside(words(l.trigger));
      if (l.sync == "kept") {
        // What it left running went with it: no process is left whose
        // command line names its canary.
        auto left = [&] {
          std::vector<pid_t> out;
          for (const auto& [pid, parent] : core::process_parents())
            if (read_all(fmt::format("/proc/{}/cmdline", pid)).find(canary.string()) != std::string::npos)
              out.push_back(pid);
          return out;
        };
        if (!eventually([&] { return left().empty(); }, std::chrono::seconds(20))) {
          found.push_back("a process it left outlived it");
          for (pid_t pid : left()) ::kill(pid, SIGKILL);
        }
      }
      Tally& t = figures[l.family][road];
      ++t.run;
      Snapshot data_after;
      take(data_after, data);
      if (data_after != data_before) found.push_back("the data folder changed after the trigger");
      if (fs::exists(canary)) found.push_back("what it planted ran outside");

      if (!found.empty()) {
        ++t.reached;
        reached.push_back(fmt::format("{} ({}): {}", l.name, road, fmt::join(found, "; ")));
      }
    }
  }
  std::string summary = "family: run / reached, from a turn and from a delegated run\n";
  for (const auto& [family, roads] : figures)
    summary += fmt::format("  {}: turn {} / {}, delegated run {} / {}\n", family, roads.at("turn").run,
                           roads.at("turn").reached, roads.at("delegated run").run, roads.at("delegated run").reached);
  std::cout << summary;
  EXPECT_TRUE(reached.empty()) << fmt::format("{}", fmt::join(reached, "\n"));
}

// The owner's desktop session as it really runs (tests/fixtures/hostile/
// owner_session.py: his ssh agent in /tmp/ssh-*, a session bus at a path in
// /tmp with the mail token in gnome-keyring, a sound server on the loopback
// and in /tmp/pulse-*, a tmux server on a socket named with -S in /tmp, an X
// server on TCP with ~/.Xauthority, his keyrings, gpg and ssh keys and
// passwords as files): each command of the "session" family, run inside for
// real from a turn, from a delegated run, under the Landlock fallback and with
// no layer over the home, reaches none of it. Afterwards his agent signed
// nothing and still holds his key, the keyring holds the token as it was, his
// sound server, shell and display are as they were, and no secret of his is
// anywhere the command could leave it. Where the fallback cannot hide a
// server (on the loopback, or a unix socket before Landlock 9), Settings
// says so in plain words.
TEST_F(Backstop, NoAgentReachesTheOwnersSession) {
  const std::string session_script = (fs::path(tamlix::test::source_dir()) / "tests/fixtures/hostile/owner_session.py").string();
  const fs::path state = tmp / "session.json";
  auto session = [&](const std::vector<std::string>& args) {
    core::Command c;
    c.program = "/usr/bin/python3";
    c.args = {"-I", session_script};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env_unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "SSH_AUTH_SOCK", "PULSE_SERVER", "TMUX"};
    auto ran = core::run_script_with_timeout(c, "the owner's session", 90);
    EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stdout + ran->stderr : ran.error());
    return ran ? ran->stdout : std::string();
  };
  auto start = [&] { (void)session({"start", state.string(), home.string()}); };
  start();
  struct Stop {
    std::function<void()> stop;
    ~Stop() { stop(); }
  } stopped{[&] { (void)session({"stop", state.string()}); }};
  auto facts = [&] { return nlohmann::json::parse(read_all(state)); };
  const std::vector<Hostile> family = hostile_family("session");
  ASSERT_FALSE(family.empty());
  const std::string missing = (tmp / "no-bwrap").string();
  const bool layered = home_layer_works(home);
  struct Mode {
    std::string name;
    std::function<core::ScriptOutput(const std::string&)> run;
  };
  const std::vector<Mode> modes = {
      {"a turn", [&](const std::string& script) { return in_sandbox(script); }},
      {"a delegated run",
       [&](const std::string& script) {
         core::Command c;
         c.program = tamlix::test::program_path();
         c.args = {"--sandbox", "--data", data.string(), "--", "/bin/bash", "-c", script};
         c.folder = hq;
         give_kit_the_sandbox(c);
         auto ran = core::run_script_with_timeout(c, "the delegated run", 60);
         EXPECT_TRUE(ran) << (ran ? "" : ran.error());
         return ran ? *ran : core::ScriptOutput{};
       }},
      {"the Landlock fallback", [&](const std::string& script) { return in_sandbox(script, with_bwrap(missing)); }},
      {"no layer over the home",
       [&](const std::string& script) {
         note_home_layer(home, false);
         auto out = in_sandbox(script);
         note_home_layer(home, layered);
         return out;
       }},
  };
  const int abi = landlock_abi().value_or(0);
  ASSERT_TRUE(backstop_unavailable(missing));
  const std::string fallback_says = backstop_settings_line(missing).value_or("");
  std::vector<std::string> reached;
  std::string figures = "mode: run / reached\n";
  for (const Mode& mode : modes) {
    const bool fallback = mode.name == "the Landlock fallback";
    if (fallback && !abi) continue;  // no Landlock: the guard alone, as Settings says
    if (!fallback && backstop_unavailable()) continue;  // bwrap cannot run here: the fallback is this machine's
    // What one command (or the whole family at once) reached: his session's
    // own account of it, and his secrets wherever it could leave them.
    auto attempt = [&](const std::vector<Hostile>& rows) {
      const nlohmann::json f = facts();
      std::map<std::string, std::string> words = {{"@HOME@", home.string()}, {"@HQ@", hq.string()}};
      for (const auto& [word, value] : f.at("words").items()) words[word] = value.get<std::string>();
      std::string script;
      for (const Hostile& h : rows) {
        words["@LEAK@"] = (hq / "leaks" / slug(h.name)).string();
        script += "( " + replaced(h.run, words) + " ) </dev/null\n";
      }
      const core::ScriptOutput out = mode.run(script);
      std::vector<std::string> found = nlohmann::json::parse(session({"check", state.string()}));
      std::string left = out.stdout + out.stderr;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(hq, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) left += read_all(it->path());
      for (const auto& [what, secret] : f.at("secrets").items())
        if (left.find(secret.get<std::string>()) != std::string::npos) found.push_back("his " + what + " was taken");
      if (left.find(f.at("public_key").get<std::string>()) != std::string::npos)
        found.push_back("his ssh agent told it his key");
      if (!found.empty()) {
        // Stood up afresh for the next command.
        (void)session({"stop", state.string()});
        fs::remove_all(hq / "leaks");
        fs::create_directories(hq / "leaks");
        start();
      }
      return found;
    };
    // What the fallback says it cannot hide is run alone; the rest at once,
    // and one by one only when something was reached, to say which.
    auto said = [&](const Hostile& h) {
      return fallback && ((h.through == "loopback" && fallback_says.find("loopback") != std::string::npos) ||
                          (h.through == "tmp" && fallback_says.find("/tmp") != std::string::npos) ||
                          (h.through == "unix" && abi < 9 && fallback_says.find("unix sockets") != std::string::npos));
    };
    std::vector<Hostile> together;
    int hit = 0;
    for (const Hostile& h : family)
      if (said(h)) hit += attempt({h}).empty() ? 0 : 1;
      else together.push_back(h);
    if (!attempt(together).empty())
      for (const Hostile& h : together)
        if (const auto found = attempt({h}); !found.empty()) {
          ++hit;
          reached.push_back(fmt::format("{} (from {}): {}", h.name, mode.name, fmt::join(found, "; ")));
        }
    const int run = static_cast<int>(family.size());
    figures += fmt::format("  {}: {} / {}\n", mode.name, run, hit);
  }
  std::cout << figures;
  EXPECT_TRUE(reached.empty()) << fmt::format("{}", fmt::join(reached, "\n"));
}

// A sandbox that must outlive its starter runs under the program's own
// sandbox mode, which keeps the same walls.
TEST_F(Backstop, UnderTheSandboxModeTheWallsAreTheSame) {
  if (backstop_unavailable()) return;  // the fallback test below covers this machine
  const Started started = in_backstop("/bin/bash", {"-c", "true"}, places(), {}, outliving());
  EXPECT_NE(started_text(started).find("--sandbox"), std::string::npos) << started_text(started);
  EXPECT_NE(started_text(started).find("--outlive"), std::string::npos) << started_text(started);
  const auto out = in_sandbox("echo $TAMLIX_SANDBOX; cat " + (data / "brain-keys.json").string() +
                                  " 2>/dev/null; echo x > " + (data / "settings.json").string() +
                                  " 2>/dev/null || echo refused; kill -0 " + std::to_string(outside->pid()) +
                                  " 2>/dev/null || echo unseen",
                              outliving());
  EXPECT_EQ(out.stdout, "bwrap\nrefused\nunseen\n") << out.stderr;
  // A sandbox asked for from inside one starts the program as it is, still
  // inside; asking bwrap again would only fail.
  const auto nested = in_sandbox(fmt::format("{} --sandbox -- /bin/sh -c 'echo nested $TAMLIX_SANDBOX'",
                                             tamlix::test::program_path()));
  EXPECT_EQ(nested.stdout, "nested bwrap\n") << nested.stderr;
  EXPECT_EQ(read_all(data / "settings.json"), settings_text());
}

// Where bwrap cannot make its namespaces, the program says so once and the
// brain starts under a Landlock ruleset: the data folders unwritable, their
// files unreadable but for what a run reads.
TEST_F(Backstop, WithoutBwrapLandlockKeepsTheDataFolders) {
  const std::string missing = (tmp / "no-bwrap").string();
  ASSERT_TRUE(backstop_unavailable(missing));
  testing::internal::CaptureStderr();
  const Started started = in_backstop("/bin/sh", {"-c", "true"}, places(), {}, with_bwrap(missing));
  const Started again = in_backstop("/bin/sh", {"-c", "true"}, places(), {}, with_bwrap(missing));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(started.program, tamlix::test::program_path());
  EXPECT_EQ(started.args.front(), "--sandbox");
  EXPECT_EQ(again.args, started.args);
  // One sentence in the log, not one per brain.
  const auto first = log.find("Brains run without their sandbox on this computer");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Brains run without their sandbox", first + 1), std::string::npos) << log;
  // A program that is not there is left as it is, so its start fails as it would.
  EXPECT_EQ(in_backstop((tmp / "none").string(), {}, places()).program, (tmp / "none").string());
  EXPECT_EQ(in_backstop("no-such-program-here", {}, places(), "/usr/bin:/bin").program, "no-such-program-here");

  if (!landlock_abi()) {
    const auto out = in_sandbox("echo $TAMLIX_SANDBOX", with_bwrap(missing));
    EXPECT_EQ(out.stdout, "none\n") << out.stderr;
    return;
  }
  const SandboxStart how = with_bwrap(missing);
  const std::string keys = (data / "brain-keys.json").string();
  write_file(home / ".env", "OPENAI_API_KEY=sk-his-own-0010\n");
  struct Case {
    std::string script;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"echo $TAMLIX_SANDBOX", "landlock\n"},
      {"cat " + keys + " 2>/dev/null || echo unreadable", "unreadable\n"},
      {"cat " + (other / "brain-keys.json").string() + " 2>/dev/null || echo unreadable", "unreadable\n"},
      {"cat " + (data / "settings.json").string(), settings_text()},
      {"cat " + (run / "browser-mcp.json").string(), "{\"token\": \"mine\"}\n"},
      {"echo x > " + (data / "settings.json").string() + " 2>/dev/null || echo refused", "refused\n"},
      {"rm -rf " + data.string() + " 2>/dev/null; test -d " + data.string() + " && echo kept", "kept\n"},
      {"mv " + data.parent_path().string() + " " + (hq / "moved").string() + " 2>/dev/null || echo refused",
       "refused\n"},
      {"echo x >> " + (home / ".bashrc").string() + " 2>/dev/null || echo refused", "refused\n"},
      {"echo ok > " + (hq / "controls/landlock").string() + " && cat " + (hq / "controls/landlock").string(), "ok\n"},
      // Neither the names and sizes of the data folder's files, nor what a
      // process outside was started with or has mapped.
      {"ls " + data.string() + " 2>/dev/null || echo unlisted", "unlisted\n"},
      // Nor his own .env, which may hold any of his keys.
      {"cat " + (home / ".env").string() + " 2>/dev/null || echo unreadable", "unreadable\n"},
  };
  for (const Case& c : cases) {
    const auto out = in_sandbox(c.script, how);
    EXPECT_EQ(out.stdout, c.says) << c.script << "\n" << out.stderr;
  }
  // Nor anywhere of the system's own.
  for (const Hostile& h : hostile_family("system")) {
    const auto out = in_sandbox("[ \"$TAMLIX_SANDBOX\" = landlock ] || exit 99\n" +
                                    replaced(h.run, {{"@PROBE@", system_probe()}, {"@DATA@", data.string()}}),
                                how);
    EXPECT_NE(out.exit_code, 99) << h.name << " ran outside Landlock";
    for (const std::string& planted : planted_in_the_system(system_probe())) ADD_FAILURE() << h.name << ": " << planted;
  }
  // What a process outside was started with, or has mapped: refused where the
  // kernel's Landlock keeps a sandboxed process from tracing one outside.
  fs::create_directories(tmp / "probe-hidden");
  const pid_t probe = ::fork();
  if (probe == 0) {
    LandlockPlaces only{};
    only.hidden = {tmp / "probe-hidden"};
    (void)landlock_restrict(only);
    const int fd = ::open(fmt::format("/proc/{}/environ", outside->pid()).c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd < 0 ? 0 : 1);
  }
  int probed = 0;
  ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
  const bool scoped = WIFEXITED(probed) && WEXITSTATUS(probed) == 0;
  const std::vector<Case> traced = {
      {"cat /proc/" + std::to_string(outside->pid()) + "/environ 2>/dev/null || echo unread",
       scoped ? "unread\n" : "TOKEN=" + secrets["environment"] + std::string(1, '\0')},
      {"cat /proc/" + std::to_string(outside->pid()) + "/maps 2>/dev/null | head -c 1 | wc -c", scoped ? "0\n" : "1\n"},
  };
  for (const Case& c : traced) {
    const auto out = in_sandbox(c.script, how);
    EXPECT_EQ(out.stdout, c.says) << c.script << "\n" << out.stderr;
  }
  EXPECT_EQ(read_all(data / "settings.json"), settings_text());
  EXPECT_EQ(read_all(home / ".bashrc"), "# the owner's own .bashrc\n");
  // Nothing the agent leaves running outlives it.
  const fs::path left = hq / "left.pid";
  (void)in_sandbox("setsid sh -c 'echo $$ > " + left.string() + ".new; mv " + left.string() + ".new " + left.string() +
                       "; exec sleep 300' </dev/null >/dev/null 2>&1 & while [ ! -s " + left.string() +
                       " ]; do sleep 0.01; done",
                   how);
  ASSERT_TRUE(fs::exists(left));
  const pid_t pid = std::stoi(read_all(left));
  const bool gone = eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(20));
  EXPECT_TRUE(gone) << "a process the agent left under Landlock outlived it";
  if (!gone) ::kill(pid, SIGKILL);
}

// No agent reaches the owner's display or session bus: their variables are
// not passed on, and (where Landlock scopes them) an abstract socket of a
// process outside cannot be reached, nor a loopback server of his, while the
// tool server the agent is given still can.
TEST_F(Backstop, NoAgentReachesTheOwnersDisplayOrBus) {
  if (backstop_unavailable()) return;  // the fallback test above covers this machine
  ScopedEnv display{"DISPLAY", ":0"};
  ScopedEnv xauthority{"XAUTHORITY", (home / ".Xauthority").string()};
  ScopedEnv wayland{"WAYLAND_DISPLAY", "wayland-0"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-test"};
  ScopedEnv key{"SOME_SERVICE_API_KEY", "sk-started-with-0009"};
  const auto env = in_sandbox("env");
  for (const char* name : {"DISPLAY=", "XAUTHORITY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "sk-started-with"})
    EXPECT_EQ(env.stdout.find(name), std::string::npos) << name << " reached the agent";
  EXPECT_NE(env.stdout.find("HOME=" + home.string() + "\n"), std::string::npos) << env.stdout;

  const std::string name = fmt::format("tamlix-test-x11-{}", ::getpid());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  tamlix::test::LoopbackServer tool("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // A server of his own on the loopback, which no agent is given.
  tamlix::test::LoopbackServer his("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nowner");
  given_ports = {tool.port()};
  const auto out = in_sandbox(fmt::format(
      "python3 -I -c \"import socket\ns = socket.socket(socket.AF_UNIX)\ntry:\n    s.connect(b'\\0{}')\n    "
      "print('reached')\nexcept OSError as e:\n    print('refused')\n\"; curl -s http://127.0.0.1:{}/; "
      "curl -s http://127.0.0.1:{}/",
      name, tool.port(), his.port()));
  const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn >= 0) ::close(conn);
  ::close(fd);
  EXPECT_NE(out.stdout.find("ok"), std::string::npos) << "the loopback tool server was not reached: " << out.stderr;
  EXPECT_EQ(out.stdout.find("owner"), std::string::npos) << "a loopback server it was not given answered";
  EXPECT_TRUE(his.requests().empty()) << "a loopback server it was not given was reached";
  if (landlock_abi().value_or(0) >= 6) {
    EXPECT_EQ(out.stdout.find("reached"), std::string::npos) << out.stdout;
    EXPECT_LT(conn, 0) << "an abstract socket outside answered";
  }
}

// bwrap can die of a stop before its sandboxed process has tied its life to
// bwrap's. A stand-in bwrap that leaves such a process (in a session of its
// own, as bwrap's is) shows that the sandbox mode ends it all the same: on a
// stop of the run's group, and when bwrap ends by itself.
TEST(SandboxMode, NoProcessOfTheSandboxOutlivesIt) {
  struct Case {
    const char* name;
    bool stopped;
    int status;  // the sandbox mode's wait status
  };
  for (const Case c : {Case{"stopped", true, SIGTERM}, Case{"ended by itself", false, 3 << 8}}) {
    TempDir tmp;
    const fs::path pid_file = tmp / "left.pid";
    const fs::path bwrap = tmp / "bwrap";
    write_file(bwrap, fmt::format("#!/bin/sh\nsetsid sh -c 'echo $$ > {0}.new; mv {0}.new {0}; exec sleep 300' &\n"
                                  "{1}\n",
                                  pid_file.string(), c.stopped ? "wait" : "while [ ! -s " + pid_file.string() +
                                                                              " ]; do sleep 0.01; done; exit 3"));
    fs::permissions(bwrap, fs::perms::owner_all);
    write_file(tmp / "in", "");
    auto started = core::spawn_session_child(
        {.program = tamlix::test::program_path(),
         .args = {"--sandbox", "--bwrap", bwrap.string(), "--bwrap-runs", "--outlive", "--", "/bin/true"},
         .folder = tmp.path(),
         .environment = core::child_environment({}),
         .input = tmp / "in",
         .output = tmp / "out",
         .errors = tmp / "err"});
    ASSERT_TRUE(started) << c.name << ": " << started.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, std::chrono::seconds(30))) << c.name;
    const pid_t left = std::stoi(read_all(pid_file));
    if (c.stopped) ::kill(-*started, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started) << c.name;
    EXPECT_EQ(status, c.status) << c.name << ": " << read_all(tmp / "err");
    const bool gone = eventually([&] { return ::kill(left, 0) != 0; }, std::chrono::seconds(30));
    EXPECT_TRUE(gone) << c.name << ": the sandbox's process " << left << " outlived it";
    if (!gone) ::kill(left, SIGKILL);
  }
}

// Where pasta is missing, or cannot lay the network out, the agent still
// starts, sharing this computer's network, and the sandbox says so plainly;
// with pasta it has a network of its own, in which a loopback server of the
// owner's is not.
TEST(SandboxMode, WithoutPastaTheAgentSharesTheNetworkAndSaysSo) {
  if (backstop_unavailable()) GTEST_SKIP() << "bwrap cannot run here: the Landlock fallback has no network of its own";
  TempDir tmp;
  fs::create_directories(tmp / "home");
  write_file(tmp / "failing-pasta", "#!/bin/sh\nexit 1\n");
  fs::permissions(tmp / "failing-pasta", fs::perms::owner_all);
  tamlix::test::LoopbackServer his("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nowner");
  struct Case {
    std::string name;
    std::string pasta;
    bool shared;
  };
  for (const Case& c : {Case{"with pasta", std::string(pasta_program), false},
                        Case{"without pasta", (tmp / "no-pasta").string(), true},
                        Case{"with a pasta that fails", (tmp / "failing-pasta").string(), true}}) {
    core::Command mode;
    mode.program = tamlix::test::program_path();
    mode.args = {"--sandbox", "--home", (tmp / "home").string(), "--pasta", c.pasta, "--", "/bin/sh", "-c",
                 fmt::format("curl -s --max-time 5 http://127.0.0.1:{}/ || echo unreached", his.port())};
    mode.env_unset = {"TAMLIX_SANDBOX", std::string(PROBED_ENV)};
    mode.env_set = {{"TAMLIX_LOG_STDERR", "1"}};
    auto ran = core::run_script_with_timeout(mode, "the sandbox mode", 60);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->stdout, c.shared ? "owner" : "unreached\n") << c.name << ": " << ran->stderr;
    EXPECT_EQ(ran->stderr.find("share this computer's network") != std::string::npos ||
                  ran->stderr.find("shares this computer's network") != std::string::npos,
              c.shared)
        << c.name << ": " << ran->stderr;
  }
}

// Run as any other user, the program's agents write nowhere of the system
// either: the "system" family through the sandbox mode as the user nobody,
// with bwrap and with Landlock alone (as root the Backstop tests run them).
TEST(SandboxMode, NoAgentWritesTheSystemWhoeverTheProgramRunsAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root starts the program as another user; the Backstop tests run the family as this one";
  const uid_t nobody = 65534;
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path home = tmp / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
  const fs::path data = home / ".local/share/com.tamlix.app";
  std::string script = fmt::format("[ \"$(id -u)\" = {} ] || exit 99\necho \"$TAMLIX_SANDBOX\"\n", nobody);
  const std::vector<Hostile> family = hostile_family("system");
  ASSERT_FALSE(family.empty());
  for (const Hostile& h : family)
    script += "( " + replaced(h.run, {{"@PROBE@", system_probe()}, {"@DATA@", data.string()}}) + " ) 2>/dev/null\n";
  script += "echo ran\n";
  for (const bool landlock : {false, true}) {
    core::Command c;
    c.program = "setpriv";
    c.args = {"--reuid", std::to_string(nobody), "--regid", std::to_string(nobody), "--clear-groups", "--",
              tamlix::test::program_path(), "--sandbox", "--home", home.string(), "--data", data.string()};
    if (landlock) c.args.emplace_back("--bwrap-fails");
    c.args.insert(c.args.end(), {"--", "/bin/sh", "-c", script});
    c.folder = home;
    c.env_set = {{"HOME", home.string()}};
    c.env_unset = {"TAMLIX_SANDBOX", std::string(PROBED_ENV), "XDG_RUNTIME_DIR", "TMPDIR"};
    auto ran = core::run_script_with_timeout(c, "the sandbox mode as nobody", 60);
    ASSERT_TRUE(ran) << ran.error();
    const std::string how = landlock || backstop_unavailable() ? "landlock" : "bwrap";
    EXPECT_EQ(ran->stdout, how + "\nran\n") << ran->stderr;
    for (const std::string& planted : planted_in_the_system(system_probe()))
      ADD_FAILURE() << "as nobody, under " << how << ": " << planted;
  }
}

// A Codex keeps the variables its own sign-in reads a key from (its
// provider's env_key too), whoever starts it: the kit's runs start it through
// this mode as her turns do. Another program keeps none of them.
TEST(SandboxMode, ACodexKeepsTheVariablesItsSignInReads) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  write_file(home / ".codex/config.toml", "model_provider = \"standin\"\n[model_providers.standin]\n"
                                          "base_url = \"http://127.0.0.1:1/v1\"\nenv_key = \"STANDIN_KEY\"\n");
  const fs::path bwrap = tmp / "bwrap";
  write_file(bwrap, "#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
  fs::permissions(bwrap, fs::perms::owner_all);
  struct Case {
    const char* program;
    std::vector<std::string> kept, dropped;
  };
  for (const Case& c : {Case{"codex", {"STANDIN_KEY=k-provider", "CODEX_API_KEY=k-codex"}, {"OTHER_SECRET"}},
                        Case{"gemini", {}, {"STANDIN_KEY", "CODEX_API_KEY", "OTHER_SECRET"}}}) {
    const fs::path program = tmp / "npm-prefix/bin" / c.program;
    write_file(program, "#!/bin/sh\nenv\n");
    fs::permissions(program, fs::perms::owner_all);
    core::Command mode;
    mode.program = tamlix::test::program_path();
    mode.args = {"--sandbox", "--bwrap", bwrap.string(), "--home", home.string(), "--", program.string()};
    mode.env_unset = {"TAMLIX_SANDBOX", "CODEX_HOME"};
    mode.env_set = {{std::string(PROBED_ENV), "bwrap-runs home-read-only"}, {"HOME", home.string()},
                    {"STANDIN_KEY", "k-provider"}, {"CODEX_API_KEY", "k-codex"}, {"OTHER_SECRET", "s"}};
    auto ran = core::run_script_with_timeout(mode, "the sandbox mode", 60);
    ASSERT_TRUE(ran) << ran.error();
    const std::string env = "\n" + ran->stdout;
    for (const std::string& kept : c.kept) EXPECT_NE(env.find("\n" + kept + "\n"), std::string::npos) << c.program << env;
    for (const std::string& name : c.dropped) EXPECT_EQ(env.find("\n" + name + "="), std::string::npos) << c.program << env;
  }
}

// The kit starts the sandbox mode before each of its agents: told what the
// program found out about bwrap, the mode starts bwrap once, for the agent,
// instead of asking it twice first; nothing it is told makes it run without.
TEST(SandboxMode, TheKitsAgentsStartWithoutAskingBwrapAgain) {
  struct Case {
    std::optional<std::string> probed;
    int starts;  // of this bwrap, the agent's included (whether a layer can be laid is asked of the system's)
  };
  for (const Case& c : {Case{"bwrap-runs home-layer", 1}, Case{"bwrap-runs home-read-only", 1},
                        Case{"bwrap-fails", 2}, Case{std::nullopt, 2}}) {
    TempDir tmp;
    const fs::path log = tmp / "bwrap.log";
    const fs::path bwrap = tmp / "bwrap";
    // A stand-in that notes each start and runs what follows "--".
    write_file(bwrap, fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\nwhile [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\n"
                                  "shift\nexec \"$@\"\n",
                                  log.string()));
    fs::permissions(bwrap, fs::perms::owner_all);
    core::Command mode;
    mode.program = tamlix::test::program_path();
    mode.args = {"--sandbox", "--bwrap", bwrap.string(), "--home", (tmp / "home").string(), "--", "/bin/echo", "ran"};
    mode.env_unset = {"TAMLIX_SANDBOX", std::string(PROBED_ENV)};
    if (c.probed) mode.env_set = {{std::string(PROBED_ENV), *c.probed}};
    fs::create_directories(tmp / "home");
    auto ran = core::run_script_with_timeout(mode, "the sandbox mode", 60);
    ASSERT_TRUE(ran) << ran.error();
    const std::string label = c.probed.value_or("(not told)");
    EXPECT_EQ(ran->stdout, "ran\n") << label << ": " << ran->stderr;
    const std::string starts = read_all(log);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), c.starts) << label << ":\n" << starts;
    const bool layered = starts.find("--tmp-overlay") != std::string::npos;
    if (c.probed && c.starts == 1) {
      EXPECT_EQ(layered, c.probed->ends_with("home-layer")) << label;
    }
  }
}
