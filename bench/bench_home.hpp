#pragma once
// A temporary home for one figure: HOME and XDG_DATA_HOME point into it, and
// the program's data folder inside it exists.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamlix::bench {

inline std::filesystem::path bench_home(std::string_view name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("tamlix-" + std::string(name) + "-bench-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path home(tmpl);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::unsetenv("TAMLIX_INSTANCE");
  std::filesystem::create_directories(home / "xdg" / "com.tamlix.app");
  return home;
}

}  // namespace tamlix::bench
