#pragma once
// Shared helpers for tests: a temporary folder that is removed afterwards,
// environment variables set for the length of a scope, whole-file reads and
// writes, and waiting for something another thread does.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamlix::test {

// The source tree and the program under test, as this build knows them.
const char* source_dir();
const char* program_path();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A home of its own for one test: HOME and the data folder inside a
// temporary folder, and none of the program's instance or folder overrides
// from the environment that runs the tests.
struct IsolatedHome {
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  // The program's data folder under this home.
  std::filesystem::path data = tmp.path() / "share" / "com.tamlix.app";
};

std::string read_all(const std::filesystem::path& p);
// How many times `part` stands in `text` (overlaps counted).
std::size_t times_in(const std::string& text, const std::string& part);
// The permission bits of `p` itself (a link is not followed); a test
// failure when it cannot be read.
unsigned mode_of(const std::filesystem::path& p);
// Sets the access and modification times of `p` itself to `secs` (Unix time).
void set_mtime(const std::filesystem::path& p, std::int64_t secs);
void write_all(const std::filesystem::path& p, const std::string& text);
// Writes the file, making its folder first.
void write_file(const std::filesystem::path& p, const std::string& text);

// This thread under de_DE.UTF-8 (a comma before the fraction), generated
// with localedef into a temporary folder, for the life of the object. The
// process's own locale is left alone. `ok()` says whether it took hold; the
// reason is in `why()`.
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  void* locale_ = nullptr;
  void* previous_ = nullptr;
  std::string why_;
};

// A real process that waits on its standard input until the object is
// dropped, then is killed and reaped: `program` run with `args` and exactly
// the environment given. Constructed once /proc shows it running `program`.
class WaitingChild {
 public:
  WaitingChild(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env);
  ~WaitingChild();
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int input_ = -1;
};

// An Xvfb server on a free display (its name in `display`, empty when it
// could not start), stopped at the end of the test.
struct XServer {
  pid_t pid = -1;
  std::string display;
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
};

// Polls `done` until it holds; false when `limit` passes first.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What standard error has taken so far while testing::internal::CaptureStderr
// holds it: a debug line another thread writes can be waited for.
std::string captured_stderr_so_far();

// This process's threads as the kernel shows them, so that a test can wait
// until another thread has come to a wait of its own, or has ended.

// The calling thread's id.
pid_t thread_id();
// The system call thread `tid` is blocked in (-1 while it runs); none once it has ended.
std::optional<long> system_call_of(pid_t tid);
// Whether thread `tid` sleeps between the tries of a wait (in nanosleep).
bool napping(pid_t tid);
// The thread whose kernel name is `name` (a thread name's first 15 bytes), if one runs.
std::optional<pid_t> thread_named(std::string_view name);

}  // namespace tamlix::test
