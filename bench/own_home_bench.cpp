// Every benchmark runs in a home of its own: some read the data folder through
// the program's own lookups, which must never find the owner's.
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "bench_home.hpp"

namespace {

struct WholeRunHome {
  std::filesystem::path path = tamlix::bench::bench_home("run");
  pid_t maker = ::getpid();
  ~WholeRunHome() {
    if (path.empty() || ::getpid() != maker) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
const WholeRunHome whole_run_home;

}  // namespace
