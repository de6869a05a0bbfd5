#pragma once
// A temporary home for one figure: HOME and XDG_DATA_HOME point into it, and
// the program's data folder inside it exists. Removed when the benchmarks end.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tamlix::bench {

struct BenchHomes {
  std::vector<std::filesystem::path> made;
  pid_t maker = ::getpid();
  ~BenchHomes() {
    if (::getpid() != maker) return;
    for (const auto& home : made) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }
};
inline BenchHomes bench_homes;

inline std::filesystem::path bench_home(std::string_view name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("tamlix-" + std::string(name) + "-bench-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path home(tmpl);
  bench_homes.made.push_back(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::unsetenv("TAMLIX_INSTANCE");
  std::filesystem::create_directories(home / "xdg" / "com.tamlix.app");
  return home;
}

// The program beside the benchmark's own folder, unless TAMLIX_BINARY names one.
inline std::string tamlix_binary() {
  if (const char* b = std::getenv("TAMLIX_BINARY")) return b;
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "tamlix").string();
}

}  // namespace tamlix::bench
