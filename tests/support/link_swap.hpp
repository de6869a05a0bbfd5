#pragma once
// What an agent who can write HQ or a project does to a reader of the
// program that runs outside her sandbox: a link where a file or folder
// should be, and a folder swapped for a link and back as fast as the kernel
// goes (renameat2 with RENAME_EXCHANGE, from a thread of its own), so that a
// reader that checks a path and then opens it again by name meets the link
// in between, sooner or later.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::test {

// `place` (a real folder, made when missing, or a file) and a link to
// `target` trade places again and again until the value goes; `place` is the
// real one again afterwards.
class FolderSwap {
 public:
  FolderSwap(std::filesystem::path place, const std::filesystem::path& target)
      : place_(std::move(place)), link_(place_.string() + ".swap-link") {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(place_, ec))) std::filesystem::create_directories(place_, ec);
    std::filesystem::remove(link_, ec);
    std::filesystem::create_symlink(target, link_);
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::syscall(SYS_renameat2, AT_FDCWD, place_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        else failed_ = errno;
      }
    });
  }
  ~FolderSwap() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 == 1) (void)::syscall(SYS_renameat2, AT_FDCWD, place_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    std::error_code ec;
    std::filesystem::remove(link_, ec);
  }
  FolderSwap(const FolderSwap&) = delete;
  FolderSwap& operator=(const FolderSwap&) = delete;

  std::uint64_t swaps() const { return swaps_; }
  // The last error of a swap that failed, 0 when none did.
  int failed() const { return failed_; }

 private:
  std::filesystem::path place_;
  std::filesystem::path link_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

// Every file and folder under `dir` with the bytes of each file (a link
// itself, never what it leads to): what must not change while readers run.
inline std::map<std::string, std::string> tree_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    out[rel] = e.is_regular_file() && !e.is_symlink() ? read_all(e.path()) : std::string("(folder)");
  }
  return out;
}

// Runs `read` again and again while `swap` runs, until it has run at least
// `reads` times, the folder has changed places at least as often and
// `enough`, when given, says so (a minute at most, a failure then).
inline void read_while_swapping(const FolderSwap& swap, int reads, const std::function<void()>& read,
                                const std::function<bool()>& enough = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int done = 0;
  while (done < reads || swap.swaps() < static_cast<std::uint64_t>(reads) || (enough && !enough())) {
    read();
    ++done;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "in a minute the reader ran " << done << " times and the swap " << swap.swaps()
                    << " times (last error " << swap.failed() << ")";
      return;
    }
  }
}

}  // namespace tamlix::test
