#pragma once
// A read that screens poll every few seconds over files that seldom change
// between two polls: its last answer is kept while every file's size and
// change time stay the same and have settled (see stamp_settled).
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "reports/feed.hpp"

namespace tamlix::reports {

template <class T>
class KeptRead {
 public:
  // `read` makes the answer from `files`; a failed read is never kept, and
  // a file that is not there counts as one state of it.
  template <class Read>
  Result<T> get(const std::vector<std::filesystem::path>& files, Read&& read) {
    // Taken before the read: a change during the read is seen by the next call.
    std::vector<std::optional<FileStamp>> stamps;
    stamps.reserve(files.size());
    bool settled = true;
    for (const auto& file : files) {
      stamps.push_back(file_stamp(file));
      if (stamps.back() && !stamp_settled(*stamps.back())) settled = false;
    }
    {
      const std::lock_guard hold(lock_);
      if (value_ && files_ == files && stamps_ == stamps) return *value_;
    }
    Result<T> answer = std::forward<Read>(read)();
    const std::lock_guard hold(lock_);
    if (answer && settled) {
      files_ = files;
      stamps_ = std::move(stamps);
      value_ = *answer;
    } else {
      value_.reset();
    }
    return answer;
  }

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::optional<FileStamp>> stamps_;
  std::optional<T> value_;
};

}  // namespace tamlix::reports
