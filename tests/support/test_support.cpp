#include "support/test_support.hpp"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/data_dir.hpp"

extern char** environ;

namespace tamlix::test {

namespace {

// A turn that hands a run to another brain starts this program's own
// adapter mode, which in a test is the test binary itself: there it plays a
// brain that answers at once (TAMLIX_TEST_ADAPTER_REPLY) instead of running
// the whole suite again.
struct AdapterStandIn {
  AdapterStandIn() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first, second;
    std::getline(in, first, '\0');
    std::getline(in, second, '\0');
    if (second != "--brain-adapter") return;
    const char* reply = std::getenv("TAMLIX_TEST_ADAPTER_REPLY");
    std::string text = reply ? reply : "";
    std::string escaped;
    for (char c : text) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    const std::string line = "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"" +
                             escaped + "\",\"num_turns\":1,\"session_id\":\"adapter\"}\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(1);
    _exit(0);
  }
};
const AdapterStandIn adapter_stand_in;

// The sandbox a run starts in is one of the program's own modes, which a test
// program does not have: its children are started by the built program.
struct SandboxProgram {
  SandboxProgram() { core::use_program_file(program_path()); }
};
const SandboxProgram sandbox_program;

// Every test program starts with a home of its own (and no session bus), so
// that a test that forgets to isolate its home still never reaches the real
// one: the sandbox alone lays its covers over the data folders under $HOME.
// git still knows who commits. Removed at exit by the process that made it (a death test's
// child exits through the same handlers).
struct OwnHome {
  std::string path;
  pid_t maker = ::getpid();
  OwnHome() {
    // A death test's child keeps the environment its starter gave it, whose
    // home that one removes: one of its own would be left behind by the
    // child's quick exit.
    {
      std::ifstream in("/proc/self/cmdline");
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find("--gtest_internal_run_death_test") != std::string::npos) return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-test-home-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    path = tmpl;
    std::ofstream(path + "/.gitconfig") << "[user]\n\tname = Tamlix tests\n\temail = tests@tamlix.invalid\n";
    ::setenv("HOME", path.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
    // Nor the owner's session bus: his keyring and his desktop calendars
    // stay out of reach, unless this run is one inside a private session.
    if (!::getenv("TAMLIX_TEST_SESSION_BUS"))
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path + "/no-session-bus").c_str(), 1);
  }
  ~OwnHome() {
    if (path.empty() || ::getpid() != maker) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
const OwnHome own_home;

// uv's releases are looked for where nothing answers: a test that meets a
// computer without uv never downloads one from the internet.
struct NoUvDownloads {
  NoUvDownloads() { ::setenv("TAMLIX_UV_RELEASES", "https://127.0.0.1:9", 1); }
};
const NoUvDownloads no_uv_downloads;

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t times_in(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void set_mtime(const std::filesystem::path& p, std::int64_t secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  write_all(p, text);
}

namespace {

// The generated locale, made once per test program.
std::string generated_locale_dir(std::string& why) {
  static std::once_flag once;
  static std::string dir, error;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-locale-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error = "mkdtemp failed";
      return;
    }
    std::string target = tmpl + "/de_DE.UTF-8";
    std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // localedef answers 1 for warnings with a usable locale written.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1 || !std::filesystem::exists(target)) {
      error = "localedef could not make de_DE.UTF-8 (is the locales package installed?)";
      return;
    }
    dir = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  });
  why = error;
  return dir;
}

}  // namespace

CommaLocale::CommaLocale() {
  std::string dir = generated_locale_dir(why_);
  if (!why_.empty()) return;
  ScopedEnv path("LOCPATH", dir);
  locale_t made = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (made == static_cast<locale_t>(0)) {
    why_ = "newlocale could not load the generated de_DE.UTF-8";
    return;
  }
  locale_ = made;
  previous_ = uselocale(made);
  if (std::string(localeconv()->decimal_point) != ",") why_ = "de_DE.UTF-8 took hold without a comma decimal point";
}

CommaLocale::~CommaLocale() {
  if (locale_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

WaitingChild::WaitingChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  input_ = fds[1];
  if (rc != 0) {
    ::close(input_);
    throw std::runtime_error("spawn failed");
  }
  pid_ = pid;
  // posix_spawn returns once the child has left this program's memory, which
  // the kernel does before it gives the child its new name and command line:
  // until both are there, /proc still shows the parent's name and no
  // arguments (on a busy machine, long enough for a test to read them).
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid_);
  std::string want_line;
  for (const std::string& a : argv_text) want_line += a + '\0';
  const std::string want_name = program.filename().string().substr(0, 15) + "\n";
  std::string line, name;
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const bool ready = eventually(
      [&] {
        line = read(proc / "cmdline");
        name = read(proc / "comm");
        return line == want_line && name == want_name;
      },
      std::chrono::seconds(60));
  if (!ready) {
    ::close(input_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (char& c : line)
      if (c == '\0') c = ' ';
    throw std::runtime_error("the child " + program.string() + " did not show its own name and command line within 60 s (it showed \"" +
                             name + "\" and \"" + line + "\")");
  }
}

WaitingChild::~WaitingChild() {
  ::close(input_);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

XServer::XServer() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                  const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
  const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!number.empty()) display = ":" + number.substr(0, number.find('\n'));
}

XServer::~XServer() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

std::string captured_stderr_so_far() { return read_all("/proc/self/fd/2"); }

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::optional<long> system_call_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(in >> first)) return std::nullopt;
  return first == "running" ? -1 : std::stol(first);
}

bool napping(pid_t tid) {
  const auto call = system_call_of(tid);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

std::optional<pid_t> thread_named(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm = read_all(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name.substr(0, 15)) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return std::nullopt;
}

}  // namespace tamlix::test
