#pragma once
// Short-lived private files for what a child program reads from a file (a
// push's encrypted body), in a folder of the data folder: never in the
// temporary folder, which agents share.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::dispatch {

// A file made fresh (never an existing file or link: the name carries random
// characters and is created exclusively) with mode 0600 from the start,
// holding `text`, named "{prefix}{pid}-{random}{suffix}" in `folder`, which
// must exist. Removed when the value goes.
class PrivateTempFile {
 public:
  static Result<PrivateTempFile> write_in(const std::filesystem::path& folder, std::string_view prefix,
                                          std::string_view suffix, std::string_view text);
  PrivateTempFile(PrivateTempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  PrivateTempFile(const PrivateTempFile&) = delete;
  ~PrivateTempFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tamlix::dispatch
